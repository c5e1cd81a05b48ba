// PeerFacts: what the daemon knows, from the kernel and the signed install manifest,
// about the program at the other end of a gateway connection. Never what the peer says.
//
// A peer is read from its SO_PEERCRED credentials: its uid must be ours; its
// executable (/proc/<pid>/exe) is hashed and looked up in the verified manifest, which
// gives its identifier, and the manifest's signing key gives its team; a non-zero
// TracerPid in /proc/<pid>/status (a debugger attached) makes it not validly signed,
// and so does foreign code: a loader variable in /proc/<pid>/environ, or an executable
// mapping in /proc/<pid>/maps that is neither a listed program nor a system library,
// or that no file backs at all (the product's programs make no code at run time). A
// mapping under a system library folder is the system's only where the peer shares the
// daemon's mount namespace, or where its device and inode are those of the file the
// daemon finds at that path: a same-user program can mount anything over /usr/lib in a
// namespace of its own.
// Any fact that cannot be read is absent; nothing here throws to the caller. The cheap
// facts are read first: under a manifest that names its paths, a traced peer, or one
// with foreign code, is refused before any file is hashed, named by the listed path it
// runs from. A mapping that is writable and executable is foreign whatever file it names.
//
// A pid alone can name another process by the time it is read, so the facts are pinned
// to the process that connected: the pidfd the kernel gave at connect where it has one,
// and the start time read at accept. Facts read from any other process are unreadable,
// and stillSame() tells, before each request, whether the admitted process still runs,
// untraced, the executable it was admitted with.
//
// The pid and the pidfd still name a process that replaced its program after it
// connected (an exec keeps both), and the program it runs now may be listed while the
// connection sits in a child of the program that made it. So a connection is admitted
// only when the process holds its end through a descriptor marked close-on-exec: no such
// descriptor survives an exec, so the program running now made (or marked) it itself.
// The descriptors are read after the maps, which the kernel lets no one read while an
// exec is halfway, so a half-done exec cannot show the new program with the old table.
//
// The admitted process must also go on holding its end: one that passed its only copy
// to another process (over SCM_RIGHTS) and closed its own is no longer the one asking.
// The descriptor it held the end by at admission is looked at first, the whole table
// only when the end has moved. A copy passed on while the admitted process keeps its
// own cannot be told apart: the kernel names no holder of a socket, nor a descriptor
// still in flight in another socket's queue.
//
// What this cannot tell: a program of the same user can still change what the admitted
// one does in ways the kernel does not show here (ptrace where the system allows it,
// writes to /proc/<pid>/mem, code copied over a listed library's own pages), and reads
// the same keyring and files. The check stops casual injection, not such a program.
//
// A manifest that names its programs' paths makes a peer running from any other path
// unsigned at once, before its executable (or anything else of it) is read; only a
// listed path is ever hashed.
//
// PeerFactsReader keeps a bounded cache of executable hashes keyed by device, inode and
// size. A moved change time (every write moves it, and so does a touch, which the file's
// owner can repeat each millisecond) costs a read of the file's first and last pages: the
// whole file is hashed again only when those changed too. Guarded by its own lock; safe
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <sys/types.h>
#include <unistd.h>

#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"
#include "QuorvanFoundations/InstallManifest.h"
#include "QuorvanTransport/Connection.h"

namespace quorvan::daemon {


// The signed install manifest moved to the foundations, where the apps read it too.
using engine::InstallManifest;

// What admission pinned of a peer: the process and the executable it ran.
struct PeerPin {
  pid_t pid = 0;
  std::uint64_t startTicks = 0;
  dev_t exeDevice = 0;
  ino_t exeInode = 0;
  // The peer's end of the connection and the descriptor it held it through at admission;
  // 0 and -1 when admission did not look.
  std::uint64_t endInode = 0;
  int endDescriptor = -1;
  std::shared_ptr<transport::OwnedFd> pidfd;  // the reader's own copy; null where the kernel gave none
};

struct PinnedFacts {
  PeerFacts facts;
  std::optional<PeerPin> pin;  // absent when the facts are unreadable
};

// A peer as admission read it: its facts, and a check of whether it is still the
// process admitted, asked before each of its messages (empty: never re-checked).
struct AdmittedPeer {
  PeerFacts facts;
  std::function<bool()> stillSame;
};

class PeerFactsReader {
 public:
  // Executables larger than this are refused without being read: no shipped program is
  // near it, and hashing one would hold an admission thread for seconds.
  static constexpr std::int64_t kMaxExecutableBytes = 512LL * 1024 * 1024;
  // Distinct executables whose hashes are remembered; past it the cache starts afresh.
  static constexpr std::size_t kHashCacheEntries = 256;

  // `manifest` nothing: no executable is known, so every readable peer is unsigned.
  // `procRoot` is "/proc" in the daemon and a fixture folder in tests.
  explicit PeerFactsReader(std::optional<InstallManifest> manifest, std::string procRoot = "/proc",
                           uid_t ownUid = ::geteuid());

  // The facts of the peer of a new connection, pinned to the process that connected:
  // `peer.startTicks` as read at accept and `pidfd` (-1 when none) the kernel's handle.
  // With `peerEnd` (the inode of the peer's end of the socket; 0 when unknown), the
  // process must hold that end as made since its last exec, or it is unreadable.
  PinnedFacts admit(const transport::PeerCredentials& peer, int pidfd,
                    std::optional<std::uint64_t> peerEnd = std::nullopt) const;
  // Whether the pinned process is still alive behind its pid, untraced, running the
  // executable it was admitted with, and still holds its end of the connection.
  bool stillSame(const PeerPin& pin) const;

  // admit() on a new connection, with stillSame() of the pin as the check; a peer
  // without a pin never passes the check.
  static AdmittedPeer admitted(const std::shared_ptr<const PeerFactsReader>& reader,
                               const transport::Connection& connection);

  // admit() without a pidfd.
  PeerFacts facts(const transport::PeerCredentials& peer) const;
  // The facts of a process by its id alone, with our own uid assumed and its start read now.
  PeerFacts facts(pid_t pid) const;
  // Whether a program running from `path` may be a listed one (always, when the
  // manifest names no paths): the listener's prescreen. Reads nothing.
  bool mayBeListed(const std::string& path) const { return listedPath(path); }
  // A prescreen for the listener over a shared reader; empty without a reader.
  static std::function<bool(const std::string&)> prescreen(const std::shared_ptr<const PeerFactsReader>& reader);
  // The daemon's own team: the manifest's team when our own executable is listed.
  std::optional<std::string> ownTeamID() const;

 private:
  struct Executable {
    std::string path;
    std::string sha256;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::optional<Executable> executable(pid_t pid) const;
  std::optional<std::string> fileHash(int fd) const;
  // A digest of the first and last pages of a file of `size` bytes; none when unreadable.
  static std::optional<std::string> edgeDigest(int fd, std::int64_t size);
  std::optional<bool> beingDebugged(pid_t pid) const;
  std::optional<bool> loaderVariablesSet(pid_t pid) const;
  std::optional<bool> mapsForeignCode(pid_t pid, const std::string& exePath) const;
  bool isListed(const std::string& path, dev_t device, ino_t inode) const;
  // Whether a listed program may lie at `path`: one of the manifest's paths, or any path
  // when the manifest names none.
  bool listedPath(const std::string& path) const;
  // The descriptor through which `pid` holds the socket as made (or marked close-on-exec)
  // since its last exec: -1 when none does; nothing when its table cannot be read.
  std::optional<int> descriptorSinceLastExec(pid_t pid, std::uint64_t socketInode) const;
  bool stillHolds(const PeerPin& pin) const;
  static std::string socketLink(std::uint64_t socketInode);
  bool alive(const PeerPin& pin) const;
  bool sameProcessAndExecutable(const PeerPin& pin) const;

  std::optional<InstallManifest> manifest_;
  std::string procRoot_;
  uid_t ownUid_;
  struct CachedHash {
    std::string sha256;
    std::string edges;         // edgeDigest() when it was hashed
    std::int64_t changed = 0;  // the change time in nanoseconds when last seen
  };
  mutable std::mutex cacheLock_;  // guards hashCache_
  // By device, inode and size.
  mutable std::map<std::tuple<dev_t, ino_t, std::int64_t>, CachedHash> hashCache_;
};

}  // namespace quorvan::daemon
