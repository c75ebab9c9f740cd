/*
 * Turns inotify events on one folder into calls of a callback, on a thread of its own. The
 * constructor sets up the descriptors before starting the thread, which sleeps until a name goes
 * or the destructor writes to the eventfd.
 */
#include "appserver/storage/sqlite/SqliteFolderWatch.h"

#include <array>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

TSqliteFolderWatch::TSqliteFolderWatch(const std::string& folder, std::function<void(const std::string&)> onGone)
    : FOnGone(std::move(onGone))
{
    FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FStop = ::eventfd(0, EFD_CLOEXEC);
    if (FNotify < 0 || FStop < 0 || ::inotify_add_watch(FNotify, folder.c_str(), IN_DELETE | IN_MOVED_FROM) < 0)
        return;
    FThread = std::thread([this] { Run(); });
}

TSqliteFolderWatch::~TSqliteFolderWatch()
{
    // Not joinable when the set-up failed, since the thread was never started.
    if (FThread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(FStop, &one, sizeof one);
        // Joined before the descriptors are closed, as the thread still polls them.
        FThread.join();
    }
    if (FNotify >= 0)
        ::close(FNotify);
    if (FStop >= 0)
        ::close(FStop);
}

void TSqliteFolderWatch::Run()
{
    pthread_setname_np(pthread_self(), "qvr-folderwatch");
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        std::array<pollfd, 2> fds{{{FNotify, POLLIN, 0}, {FStop, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Looked at before the events, so names still queued at the stop are not reported.
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(FNotify, buffer.data(), buffer.size());
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if (e->len > 0)
                FOnGone(std::string(e->name));
            // Records vary in length: a 16-byte header with a name padded to 16 bytes moves 32
            // bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}
