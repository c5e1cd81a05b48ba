#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "QuorvanFoundations/LoaderVariables.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::daemon {

namespace {

// Where the system's shared libraries live; only root writes there, in the daemon's own
// mount namespace. A program of the same user can make a namespace of its own (an
// unprivileged user namespace) and mount anything at these paths there, so a path names
// the system's file only where it is judged in the daemon's namespace.
constexpr std::string_view kSystemLibraryFolders[] = {"/usr/lib/", "/usr/lib64/", "/usr/lib32/",
                                                      "/lib/",     "/lib64/",     "/lib32/"};

// The target of a namespace link ("mnt:[4026531841]"); empty when it cannot be read.
std::string namespaceLink(const std::string& path) {
  char target[64];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(n));
}
constexpr std::size_t kMaxEnvironmentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxMapLines = 65536;
constexpr std::size_t kMaxDescriptors = 65536;
// /proc/<pid>/status is under 2 KiB; TracerPid is among its first lines.
constexpr std::size_t kMaxStatusBytes = 8192;

}  // namespace

PeerFactsReader::PeerFactsReader(std::optional<InstallManifest> manifest, std::string procRoot, uid_t ownUid)
    : manifest_(std::move(manifest)), procRoot_(std::move(procRoot)), ownUid_(ownUid) {}

std::optional<std::string> PeerFactsReader::edgeDigest(int fd, std::int64_t size) {
  // The first and the last page: where an ELF file keeps its headers and its section
  // table, so no rewrite of the program that keeps them both leaves it a working program
  // of another build. Two reads, whatever the file's size.
  constexpr std::int64_t kPage = 4096;
  engine::Sha256 sha;
  char buffer[kPage];
  for (std::int64_t at : {std::int64_t{0}, std::max<std::int64_t>(size - kPage, 0)}) {
    std::int64_t want = std::min(kPage, size - at), have = 0;
    while (have < want) {
      ssize_t n = ::pread(fd, buffer + have, static_cast<std::size_t>(want - have), at + have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;  // shrank while being read
      have += n;
    }
    sha.update(buffer, static_cast<std::size_t>(have));
  }
  return sha.finishHex();
}

std::optional<std::string> PeerFactsReader::fileHash(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size > kMaxExecutableBytes) return std::nullopt;  // refused before a byte is read
  // What names the content on disk: the file and its size. The change time moves with
  // every write, but a touch of the file's times moves it too, and anyone who owns the
  // file may touch it each millisecond; so a changed time costs a read of the first and
  // last pages, and only a file changed there (or resized) is hashed whole again.
  const auto key = std::make_tuple(st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size));
  const std::int64_t changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  std::optional<std::string> edges;
  {
    std::unique_lock<std::mutex> lock(cacheLock_);
    if (auto it = hashCache_.find(key); it != hashCache_.end()) {
      if (it->second.changed == changed) return it->second.sha256;
      lock.unlock();
      edges = edgeDigest(fd, st.st_size);
      if (!edges) return std::nullopt;
      lock.lock();
      it = hashCache_.find(key);
      if (it != hashCache_.end() && it->second.edges == *edges) {
        it->second.changed = changed;
        return it->second.sha256;
      }
    }
  }
  if (!edges) edges = edgeDigest(fd, st.st_size);
  if (!edges) return std::nullopt;
  engine::Sha256 sha;
  char buffer[1 << 16];
  std::int64_t total = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += n;
    if (total > kMaxExecutableBytes) return std::nullopt;  // grew while being read
    sha.update(buffer, static_cast<std::size_t>(n));
  }
  std::string hex = sha.finishHex();
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (hashCache_.size() >= kHashCacheEntries) hashCache_.clear();
  hashCache_[key] = CachedHash{hex, *edges, changed};
  return hex;
}

std::optional<PeerFactsReader::Executable> PeerFactsReader::executable(pid_t pid) const {
  std::string link = procRoot_ + "/" + std::to_string(pid) + "/exe";
  int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> hash;
  if (::fstat(fd, &st) == 0) hash = fileHash(fd);
  ::close(fd);
  if (!hash) return std::nullopt;
  Executable out;
  out.sha256 = *hash;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  char target[4096];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0) out.path.assign(target, static_cast<std::size_t>(n));
  return out;
}

std::optional<bool> PeerFactsReader::beingDebugged(pid_t pid) const {
  // Read whole with one call: this runs before every request, and the kernel writes the
  // file afresh for each read.
  int fd = ::open((procRoot_ + "/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[kMaxStatusBytes];
  std::size_t have = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have == sizeof buffer) break;
  }
  ::close(fd);
  std::string_view text(buffer, have);
  constexpr std::string_view tag = "TracerPid:";
  std::size_t at = text.substr(0, tag.size()) == tag ? 0 : text.find("\nTracerPid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + (at == 0 ? 0 : 1) + tag.size());
  rest = rest.substr(0, rest.find('\n'));
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  rest = rest.substr(start);
  if (rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return rest.find_first_not_of('0') != std::string_view::npos;
}

std::optional<bool> PeerFactsReader::loaderVariablesSet(pid_t pid) const {
  // The environment the process was started with: what the loader obeyed.
  std::ifstream in(procRoot_ + "/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string entry;
  std::size_t read = 0;
  while (std::getline(in, entry, '\0')) {
    read += entry.size() + 1;
    if (read > kMaxEnvironmentBytes) return std::nullopt;
    if (engine::LoaderVariables::isLoaderEntry(entry)) return true;
  }
  return false;
}

bool PeerFactsReader::listedPath(const std::string& path) const {
  if (!manifest_) return false;
  const auto& paths = manifest_->listedPaths();
  return !paths || paths->count(path) != 0;
}

bool PeerFactsReader::isListed(const std::string& path, dev_t device, ino_t inode) const {
  if (!listedPath(path)) return false;  // no listed program lies there: nothing to read
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::optional<std::string> hash;
  // The file at the path must be the one mapped, not a later replacement.
  if (::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode) hash = fileHash(fd);
  ::close(fd);
  return hash && manifest_->identifierFor(*hash).has_value();
}

std::optional<bool> PeerFactsReader::mapsForeignCode(pid_t pid, const std::string& exePath) const {
  // smaps, not maps: a page's mode says what it may do now, not what it holds. A page of
  // a mapped library that was made writable, written and made executable again reads
  // "r-xp <the library>" in maps; smaps counts it under "Anonymous", since writing gave
  // the mapping a private copy of the page.
  std::ifstream in(procRoot_ + "/" + std::to_string(pid) + "/smaps");
  if (!in) return std::nullopt;
  struct Mapping {
    std::string perms, dev, inodeText, path;
    bool written = false;
  };
  std::optional<Mapping> current;
  std::set<std::string> vouched{exePath};
  // Whether the peer sees the daemon's mounts: then a system folder's path is the
  // system's file. Unknown counts as not.
  const std::string ownMounts = namespaceLink(procRoot_ + "/self/ns/mnt");
  const bool sameMounts =
      !ownMounts.empty() && namespaceLink(procRoot_ + "/" + std::to_string(pid) + "/ns/mnt") == ownMounts;
  // Whether the mapped file is the very file the daemon finds at that path.
  const auto isSystemFile = [](const std::string& path, dev_t device, ino_t inode) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode;
  };
  // Whether one mapping brings in foreign code; absent when it cannot be told.
  auto judge = [&](const Mapping& m) -> std::optional<bool> {
    if (m.perms.size() < 3 || m.perms[2] != 'x') return false;
    // Pages that are writable and executable at once hold code written at run time,
    // whatever file they name: a private copy of a system library's pages made writable
    // is as much the loader's work undone as an anonymous page.
    if (m.perms[1] == 'w') return true;
    // The kernel's own code pages come from no file and are every process's. Any other
    // executable page that no file backs (anonymous, or the heap or a stack made
    // executable) is code written at run time: none of the product's programs has a JIT,
    // so it is code put there from outside (a preload that copied itself there and hid).
    if (m.path == "[vdso]" || m.path == "[vsyscall]" || m.path == "[vectors]") return false;
    if (m.path.empty() || m.path.front() == '[') return true;
    if (m.path.front() != '/' || m.path.find(" (deleted)") != std::string::npos) return true;
    // Executable pages of a file that were written since they were mapped are no longer
    // the file's, whichever file it is: the executable's own or a system library.
    if (m.written) return true;
    if (vouched.count(m.path) != 0) return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(m.dev.c_str(), "%x:%x", &major, &minor) != 2) return std::nullopt;
    const dev_t device = makedev(major, minor);
    const auto inode = static_cast<ino_t>(std::strtoull(m.inodeText.c_str(), nullptr, 10));
    for (std::string_view folder : kSystemLibraryFolders)
      if (std::string_view(m.path).substr(0, folder.size()) == folder) {
        // In a namespace of the peer's own, only the file's identity tells: the file the
        // daemon finds at that path, or nothing of the system's.
        if (!sameMounts && !isSystemFile(m.path, device, inode)) break;
        vouched.insert(m.path);
        return false;
      }
    if (!isListed(m.path, device, inode)) return true;
    vouched.insert(m.path);
    return false;
  };
  std::string line;
  std::size_t mappings = 0, lines = 0;
  while (std::getline(in, line)) {
    if (++lines > kMaxMapLines * 32) return std::nullopt;
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) continue;
    if (first.back() == ':') {
      // An attribute of the mapping above: "Anonymous:  4 kB" counts its written pages.
      if (current && (first == "Anonymous:" || first == "AnonHugePages:")) {
        unsigned long long kb = 0;
        if (!(fields >> kb)) return std::nullopt;
        if (kb > 0) current->written = true;
      }
      continue;
    }
    // address perms offset dev inode [path]
    if (current) {
      auto verdict = judge(*current);
      if (!verdict || *verdict) return verdict;
    }
    if (++mappings > kMaxMapLines) return std::nullopt;
    Mapping next;
    std::string offset;
    if (!(fields >> next.perms >> offset >> next.dev >> next.inodeText)) return std::nullopt;
    std::getline(fields >> std::ws, next.path);
    current = std::move(next);
  }
  if (current) return judge(*current);
  return false;
}

std::string PeerFactsReader::socketLink(std::uint64_t socketInode) { return "socket:[" + std::to_string(socketInode) + "]"; }

std::optional<int> PeerFactsReader::descriptorSinceLastExec(pid_t pid, std::uint64_t socketInode) const {
  const std::string folder = procRoot_ + "/" + std::to_string(pid);
  DIR* fds = ::opendir((folder + "/fd").c_str());
  if (fds == nullptr) return std::nullopt;
  const std::string wanted = socketLink(socketInode);
  std::optional<int> held = -1;
  std::size_t seen = 0;
  while (dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (++seen > kMaxDescriptors) {
      held.reset();
      break;
    }
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) != wanted.size() || std::string_view(target, static_cast<std::size_t>(n)) != wanted)
      continue;
    // "flags:" in fdinfo is the descriptor's open flags in octal, close-on-exec among them.
    std::ifstream info(folder + "/fdinfo/" + entry->d_name);
    std::string line;
    std::optional<unsigned long> flags;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) != 0) continue;
      char* end = nullptr;
      unsigned long value = std::strtoul(line.c_str() + 6, &end, 8);
      if (end != line.c_str() + 6) flags = value;
      break;
    }
    if (!flags) {
      held.reset();  // a copy whose flags cannot be read decides nothing either way
      break;
    }
    if ((*flags & O_CLOEXEC) != 0 && *held < 0) held = std::atoi(entry->d_name);
  }
  ::closedir(fds);
  return held;
}

bool PeerFactsReader::alive(const PeerPin& pin) const {
  // A process the kernel's handle can still signal has not been reaped, so its pid has
  // named it all along: one call answers. Without a handle, the pid and start time do.
  if (pin.pidfd) return ::syscall(SYS_pidfd_send_signal, pin.pidfd->get(), 0, nullptr, 0) == 0;
  auto started = engine::processStartTicks(pin.pid, procRoot_);
  return started && *started == pin.startTicks;
}

PinnedFacts PeerFactsReader::admit(const transport::PeerCredentials& peer, int pidfd,
                                   std::optional<std::uint64_t> peerEnd) const {
  PinnedFacts out;
  if (peer.uid != ownUid_ || peer.pid <= 0 || peer.startTicks == 0) return out;
  PeerPin pin;
  pin.pid = peer.pid;
  pin.startTicks = peer.startTicks;
  if (pidfd >= 0) {
    pin.pidfd = transport::duplicateFd(pidfd);
    if (!pin.pidfd) return out;
  }
  if (!alive(pin)) return out;  // already another process behind that pid
  if (manifest_ && manifest_->listedPaths()) {
    // A program that does not run from a listed path is refused before its executable
    // is read: what an unlisted program dialling in a loop costs is one link read.
    char target[4096];
    const std::string link = procRoot_ + "/" + std::to_string(peer.pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || !listedPath(std::string(target, static_cast<std::size_t>(n)))) {
      out.facts.uid = static_cast<unsigned>(peer.uid);
      return out;
    }
  }
  // The cheap facts first: a process that is traced, or told its loader to bring in
  // foreign code, or maps code no file vouches for, is refused without its executable
  // (or any listed library) being hashed, so a copy of a listed program that dials in a
  // loop with a preload costs a few small reads, never a hash.
  auto debugged = beingDebugged(peer.pid);
  if (!debugged) return out;
  auto loader = loaderVariablesSet(peer.pid);
  if (!loader) return out;
  char exeTarget[4096];
  const std::string exeLink = procRoot_ + "/" + std::to_string(peer.pid) + "/exe";
  ssize_t exeLength = ::readlink(exeLink.c_str(), exeTarget, sizeof exeTarget - 1);
  const std::string exePath(exeTarget, static_cast<std::size_t>(std::max<ssize_t>(exeLength, 0)));
  std::optional<bool> maps = false;
  if (!*debugged && !*loader) maps = mapsForeignCode(peer.pid, exePath);
  if (!maps) return out;
  if ((*debugged || *loader || *maps) && manifest_ && manifest_->listedPaths()) {
    // Judged and refused without a hash: named, for the refusal's line, by the listed
    // path it runs from (the prescreen let only such a path through).
    if (!alive(pin)) return out;
    out.facts.uid = static_cast<unsigned>(peer.uid);
    out.facts.traced = *debugged;
    out.facts.foreignCode = *loader || *maps;
    out.facts.loaderVariables = *loader;
    out.facts.identifier = manifest_->identifierAt(exePath);
    if (out.facts.identifier) out.facts.teamID = manifest_->team();
    return out;
  }
  auto exe = executable(peer.pid);
  if (!exe) return out;
  if (peerEnd) {
    // Read after the maps: an exec that had already shown the new program has finished
    // closing the old program's close-on-exec descriptors by now.
    if (*peerEnd == 0) return out;
    auto heldAt = descriptorSinceLastExec(peer.pid, *peerEnd);
    if (!heldAt || *heldAt < 0) return out;
    pin.endInode = *peerEnd;
    pin.endDescriptor = *heldAt;
  }
  pin.exeDevice = exe->device;
  pin.exeInode = exe->inode;
  // Everything above was read by pid: it counts only if that pid still named the
  // process that connected once it had all been read.
  if (!sameProcessAndExecutable(pin)) return out;
  // A readable executable that the manifest does not list is an unsigned program.
  PeerFacts& facts = out.facts;
  facts.uid = static_cast<unsigned>(peer.uid);
  facts.traced = *debugged;
  facts.foreignCode = *loader || *maps;
  facts.loaderVariables = *loader;
  out.pin = std::move(pin);
  if (!manifest_) return out;
  auto identifier = manifest_->identifierFor(exe->sha256);
  if (!identifier) return out;
  facts.validlySigned = !facts.traced && !facts.foreignCode;
  facts.identifier = identifier;
  facts.teamID = manifest_->team();
  return out;
}

bool PeerFactsReader::sameProcessAndExecutable(const PeerPin& pin) const {
  if (!alive(pin)) return false;
  struct stat st {};
  std::string link = procRoot_ + "/" + std::to_string(pin.pid) + "/exe";
  if (::stat(link.c_str(), &st) != 0 || st.st_dev != pin.exeDevice || st.st_ino != pin.exeInode) return false;
  return alive(pin);
}

bool PeerFactsReader::stillHolds(const PeerPin& pin) const {
  if (pin.endInode == 0) return true;
  const std::string folder = procRoot_ + "/" + std::to_string(pin.pid) + "/fd";
  const std::string wanted = socketLink(pin.endInode);
  char target[64];
  ssize_t n = ::readlink((folder + "/" + std::to_string(pin.endDescriptor)).c_str(), target, sizeof target);
  if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) return true;
  // Moved to another descriptor (a program that ran itself again keeping its connection):
  // the whole table is read, which only such a peer pays for.
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool held = false;
  std::size_t seen = 0;
  while (dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (++seen > kMaxDescriptors) break;
    n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
      held = true;
      break;
    }
  }
  ::closedir(fds);
  return held;
}

bool PeerFactsReader::stillSame(const PeerPin& pin) const {
  // Every fact here is read by pid: they count because the pinned process is still
  // found alive once all of them were read (a process still there was never replaced).
  struct stat st {};
  const std::string link = procRoot_ + "/" + std::to_string(pin.pid) + "/exe";
  if (::stat(link.c_str(), &st) != 0 || st.st_dev != pin.exeDevice || st.st_ino != pin.exeInode) return false;
  auto debugged = beingDebugged(pin.pid);
  return debugged && !*debugged && stillHolds(pin) && alive(pin);
}

AdmittedPeer PeerFactsReader::admitted(const std::shared_ptr<const PeerFactsReader>& reader,
                                       const transport::Connection& connection) {
  if (!reader) return AdmittedPeer{PeerFacts::unreadable(), nullptr};
  auto pinned = reader->admit(connection.peer(), connection.peerPidfd(), connection.peerSocketInode());
  if (!pinned.pin) return AdmittedPeer{pinned.facts, [] { return false; }};
  return AdmittedPeer{pinned.facts, [reader, pin = std::move(*pinned.pin)] { return reader->stillSame(pin); }};
}

std::function<bool(const std::string&)> PeerFactsReader::prescreen(const std::shared_ptr<const PeerFactsReader>& reader) {
  if (!reader) return {};
  return [reader](const std::string& path) { return reader->mayBeListed(path); };
}

PeerFacts PeerFactsReader::facts(const transport::PeerCredentials& peer) const { return admit(peer, -1).facts; }

PeerFacts PeerFactsReader::facts(pid_t pid) const {
  return facts(transport::PeerCredentials{pid, ownUid_, 0, engine::processStartTicks(pid, procRoot_).value_or(0)});
}

std::optional<std::string> PeerFactsReader::ownTeamID() const {
  if (!manifest_) return std::nullopt;
  auto self = executable(::getpid());
  if (!self || !manifest_->identifierFor(self->sha256)) return std::nullopt;
  return manifest_->team();
}

}  // namespace quorvan::daemon
