#pragma once
// Tells at once when a name is removed from or moved out of a folder (inotify):
// the database's log given its name back within microseconds of its removal,
// not at the next look at the files, so that no other program opening the
// database in between makes a fresh, empty log in its place. A thread of its
// own, asleep in poll() until something happens; nothing on the save path.
#include <functional>
#include <string>
#include <thread>

class TSqliteFolderWatch {
public:
    // onGone runs on the watch's thread with the name that went. Without inotify
    // (a file system or a system that has none) nothing is watched.
    TSqliteFolderWatch(const std::string& folder, std::function<void(const std::string& name)> onGone);
    ~TSqliteFolderWatch();
    TSqliteFolderWatch(const TSqliteFolderWatch&) = delete;
    TSqliteFolderWatch& operator=(const TSqliteFolderWatch&) = delete;

private:
    void Run();

    std::function<void(const std::string&)> FOnGone;
    int FNotify = -1;
    int FStop = -1; // an eventfd: written once to end the thread
    std::thread FThread;
};
