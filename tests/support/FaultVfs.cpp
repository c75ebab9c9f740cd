// Preloaded into a qvr-appserver under test (LD_PRELOAD): SQLite's default file
// system, with one fault on demand. While the file QVR_FAULT_SYNC_FILE names
// exists, every sync of a database log ("-wal") fails as a disk refusing it would
// (EIO), after the data was written: exactly the commit whose outcome nobody can
// tell. Everything else goes to the real file system unchanged.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The default VFS found by Install, which the functions below forward to. They run only once it is
// set, since without it nothing is registered.
sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gFault;
// Points into the environment; null when the variable is unset, and then no sync is refused.
const char* gTrigger = nullptr;

// One open file as SQLite sees it. SQLite allocates szOsFile bytes for it: this header first, then
// the real VFS's own file object in the same block. Base must stay the first member, because
// SQLite passes its address and Of casts that back.
struct TFaultFile {
    sqlite3_file Base;
    bool Log;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

TFaultFile* Of(sqlite3_file* f)
{
    return reinterpret_cast<TFaultFile*>(f);
}

// Looks at the disk on each call, so a test can turn the fault on and off while the server runs.
bool Refusing()
{
    return gTrigger && ::access(gTrigger, F_OK) == 0;
}

int Close(sqlite3_file* f)
{
    return Of(f)->Real()->pMethods->xClose(Of(f)->Real());
}
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at)
{
    return Of(f)->Real()->pMethods->xRead(Of(f)->Real(), p, n, at);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at)
{
    return Of(f)->Real()->pMethods->xWrite(Of(f)->Real(), p, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return Of(f)->Real()->pMethods->xTruncate(Of(f)->Real(), size);
}
int Sync(sqlite3_file* f, int flags)
{
    // The real sync is skipped while writes still go through, so the data can be in the log
    // although the commit reports an error. Syncs of the database file itself are forwarded.
    if (Of(f)->Log && Refusing())
        return SQLITE_IOERR_FSYNC;
    return Of(f)->Real()->pMethods->xSync(Of(f)->Real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return Of(f)->Real()->pMethods->xFileSize(Of(f)->Real(), size);
}
int Lock(sqlite3_file* f, int level)
{
    return Of(f)->Real()->pMethods->xLock(Of(f)->Real(), level);
}
int Unlock(sqlite3_file* f, int level)
{
    return Of(f)->Real()->pMethods->xUnlock(Of(f)->Real(), level);
}
int CheckReservedLock(sqlite3_file* f, int* out)
{
    return Of(f)->Real()->pMethods->xCheckReservedLock(Of(f)->Real(), out);
}
int FileControl(sqlite3_file* f, int op, void* arg)
{
    return Of(f)->Real()->pMethods->xFileControl(Of(f)->Real(), op, arg);
}
int SectorSize(sqlite3_file* f)
{
    return Of(f)->Real()->pMethods->xSectorSize(Of(f)->Real());
}
int DeviceCharacteristics(sqlite3_file* f)
{
    return Of(f)->Real()->pMethods->xDeviceCharacteristics(Of(f)->Real());
}
// The shared memory calls carry SQLite's WAL index. They go to the real file, so its locks and
// mapped regions work between connections as usual.
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return Of(f)->Real()->pMethods->xShmMap(Of(f)->Real(), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return Of(f)->Real()->pMethods->xShmLock(Of(f)->Real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f)
{
    Of(f)->Real()->pMethods->xShmBarrier(Of(f)->Real());
}
int ShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return Of(f)->Real()->pMethods->xShmUnmap(Of(f)->Real(), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out)
{
    return Of(f)->Real()->pMethods->xFetch(Of(f)->Real(), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p)
{
    return Of(f)->Real()->pMethods->xUnfetch(Of(f)->Real(), at, p);
}

// The initialisers go by position, so their order must be that of sqlite3_io_methods. Version 3
// announces the shared memory and the fetch methods, which the real file must have too.
const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    TFaultFile* file = Of(f);
    // SQLite calls xClose only on a file whose pMethods is set, so a failed open is left with
    // none.
    file->Base.pMethods = nullptr;
    const int rc = gReal->xOpen(gReal, name, file->Real(), flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    file->Log = (flags & SQLITE_OPEN_WAL) != 0;
    file->Base.pMethods = &kMethods;
    return SQLITE_OK;
}

// Like the other VFS functions it passes gReal instead of the VFS it was called with: the real
// functions may read their own pAppData, which gFault does not carry.
int Delete(sqlite3_vfs*, const char* name, int syncDir)
{
    return gReal->xDelete(gReal, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return gReal->xAccess(gReal, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return gReal->xFullPathname(gReal, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name)
{
    return gReal->xDlOpen(gReal, name);
}
void DlError(sqlite3_vfs*, int n, char* out)
{
    gReal->xDlError(gReal, n, out);
}
void (*DlSym(sqlite3_vfs*, void* lib, const char* name))(void)
{
    return gReal->xDlSym(gReal, lib, name);
}
void DlClose(sqlite3_vfs*, void* lib)
{
    gReal->xDlClose(gReal, lib);
}
int Randomness(sqlite3_vfs*, int n, char* out)
{
    return gReal->xRandomness(gReal, n, out);
}
int Sleep(sqlite3_vfs*, int us)
{
    return gReal->xSleep(gReal, us);
}
int CurrentTime(sqlite3_vfs*, double* out)
{
    return gReal->xCurrentTime(gReal, out);
}
int GetLastError(sqlite3_vfs*, int n, char* out)
{
    return gReal->xGetLastError(gReal, n, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return gReal->xCurrentTimeInt64(gReal, out);
}

// Runs when the library is loaded, before main, so databases opened from there on without naming a
// VFS go through gFault.
__attribute__((constructor)) void Install()
{
    gTrigger = std::getenv("QVR_FAULT_SYNC_FILE");
    gReal = sqlite3_vfs_find(nullptr);
    if (!gReal)
        return;
    // The copy takes over the fields not set below, such as the longest path name allowed.
    gFault = *gReal;
    // Version 2 ends with xCurrentTimeInt64; the system call methods of version 3 are not
    // announced.
    gFault.iVersion = 2;
    // Has to count both parts of the block, or Real would point past its end. With a header of 16
    // bytes and a real size of 120, SQLite allocates 136.
    gFault.szOsFile = static_cast<int>(sizeof(TFaultFile)) + gReal->szOsFile;
    gFault.zName = "qvr-falha";
    gFault.pAppData = nullptr;
    gFault.xOpen = Open;
    gFault.xDelete = Delete;
    gFault.xAccess = Access;
    gFault.xFullPathname = FullPathname;
    gFault.xDlOpen = DlOpen;
    gFault.xDlError = DlError;
    gFault.xDlSym = DlSym;
    gFault.xDlClose = DlClose;
    gFault.xRandomness = Randomness;
    gFault.xSleep = Sleep;
    gFault.xCurrentTime = CurrentTime;
    gFault.xGetLastError = GetLastError;
    gFault.xCurrentTimeInt64 = CurrentTimeInt64;
    // SQLite keeps the pointer, hence the static object; the 1 makes it the default.
    sqlite3_vfs_register(&gFault, 1);
}

} // namespace
