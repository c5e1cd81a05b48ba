#include "QuorvanEngineStoreTests/Core/FaultyVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace quorvan::testing {

namespace {

std::atomic<bool> armed{false};
std::atomic<int> countdown{0};
std::atomic<int> failCode{SQLITE_FULL};
std::atomic<int> refusedCount{0};
std::atomic<bool> everything{false};
sqlite3_vfs* base = nullptr;
sqlite3_vfs faulty;

struct FaultyFile {
  sqlite3_file file;
  sqlite3_file* real;  // the base VFS's file, right after this struct
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real; }

// True when this write or sync must fail.
bool fault() {
  if (!armed.load()) return false;
  if (countdown.fetch_sub(1) > 1) return false;
  ++refusedCount;
  return true;
}

// True when every call fails (failEverything).
bool failing() {
  if (!armed.load() || !everything.load()) return false;
  ++refusedCount;
  return true;
}

int xClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  if (failing()) return SQLITE_IOERR_READ;
  return real(f)->pMethods->xRead(real(f), b, n, o);
}
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (failing()) return SQLITE_IOERR_WRITE;
  if (fault()) return failCode.load() == SQLITE_FULL ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int xSync(sqlite3_file* f, int flags) {
  if (failing() || fault()) return SQLITE_IOERR_FSYNC;
  return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (failing()) return SQLITE_IOERR_FSTAT;
  return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
  if (failing()) return SQLITE_IOERR_SHMMAP;
  return real(f)->pMethods->xShmMap(real(f), i, sz, ext, p);
}
int xShmLock(sqlite3_file* f, int off, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), off, n, flags); }
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

const sqlite3_io_methods kMethods = {3,         xClose,     xRead,       xWrite,         xTruncate,
                                     xSync,     xFileSize,  xLock,       xUnlock,        xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap, xFetch,     xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* ff = reinterpret_cast<FaultyFile*>(f);
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  std::memset(ff->real, 0, static_cast<std::size_t>(base->szOsFile));
  const int rc = base->xOpen(base, name, ff->real, flags, outFlags);
  // The engine closes a file only when it has methods; without real ones there is
  // nothing to close.
  f->pMethods = ff->real->pMethods ? &kMethods : nullptr;
  return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return base->xDelete(base, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return base->xAccess(base, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return base->xFullPathname(base, name, n, out); }
void* xDlOpen(sqlite3_vfs*, const char* name) { return base->xDlOpen(base, name); }
void xDlError(sqlite3_vfs*, int n, char* msg) { base->xDlError(base, n, msg); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return base->xDlSym(base, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { base->xDlClose(base, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return base->xRandomness(base, n, out); }
int xSleep(sqlite3_vfs*, int us) { return base->xSleep(base, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return base->xCurrentTime(base, t); }
int xGetLastError(sqlite3_vfs*, int n, char* msg) { return base->xGetLastError(base, n, msg); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return base->xCurrentTimeInt64(base, t); }

}  // namespace

FaultyVfs::FaultyVfs() {
  sqlite3_initialize();
  base = sqlite3_vfs_find(nullptr);
  if (!base) throw std::runtime_error("no default VFS");
  std::memset(&faulty, 0, sizeof faulty);
  faulty.iVersion = 2;
  faulty.szOsFile = static_cast<int>(sizeof(FaultyFile)) + base->szOsFile;
  faulty.mxPathname = base->mxPathname;
  faulty.zName = "quorvan-faulty";
  faulty.xOpen = xOpen;
  faulty.xDelete = xDelete;
  faulty.xAccess = xAccess;
  faulty.xFullPathname = xFullPathname;
  faulty.xDlOpen = xDlOpen;
  faulty.xDlError = xDlError;
  faulty.xDlSym = xDlSym;
  faulty.xDlClose = xDlClose;
  faulty.xRandomness = xRandomness;
  faulty.xSleep = xSleep;
  faulty.xCurrentTime = xCurrentTime;
  faulty.xGetLastError = xGetLastError;
  faulty.xCurrentTimeInt64 = xCurrentTimeInt64;
  heal();
  refusedCount = 0;
  sqlite3_vfs_register(&faulty, 1);
}

FaultyVfs::~FaultyVfs() {
  heal();
  sqlite3_vfs_unregister(&faulty);
  sqlite3_vfs_register(base, 1);
}

void FaultyVfs::failFrom(int nth, int code) {
  failCode = code;
  countdown = nth;
  armed = true;
}

void FaultyVfs::failEverything() {
  everything = true;
  armed = true;
}

void FaultyVfs::heal() {
  armed = false;
  everything = false;
}

int FaultyVfs::refused() const { return refusedCount.load(); }

}  // namespace quorvan::testing
