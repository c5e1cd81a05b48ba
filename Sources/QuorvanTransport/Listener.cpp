#include "QuorvanTransport/Listener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanTransport/TransportError.h"

namespace quorvan::transport {

namespace {

[[noreturn]] void listenerFailure(const std::string& what) {
  throw TransportError(TransportError::Kind::system, what + ": " + std::strerror(errno));
}

// A name beside `path` for this process's socket until it listens; empty where `path`
// has no folder.
std::string sideName(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  static std::atomic<unsigned> next{0};
  return path.substr(0, slash + 1) + ".l" + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

// A socket bound at `path` (private to the user) and listening; -1 with errno set when
// it cannot be had.
int listeningSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const mode_t old = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::umask(old);
  if (bound && ::listen(fd, 256) == 0) return fd;
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace

Listener::Listener(Options options)
    : options_(std::move(options)), budget_(ByteBudget::make(options_.bufferedBytesCap)) {}

Listener::~Listener() { stop(); }

void Listener::start() {
  sockaddr_un addr{};
  if (options_.path.size() >= sizeof(addr.sun_path)) {
    throw TransportError(TransportError::Kind::system, "socket path too long: " + options_.path);
  }
  struct stat st {};
  if (::lstat(options_.path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw TransportError(TransportError::Kind::system, "not a socket, left in place: " + options_.path);
    }
    try {
      auto probe = Connection::dial(options_.path, std::chrono::seconds(1));
      probe->close();
      throw TransportError(TransportError::Kind::alreadyServed, "another process already serves " + options_.path);
    } catch (const TransportError& e) {
      if (e.kind() == TransportError::Kind::alreadyServed) throw;
      // A backlog that stays full has a live listener behind it.
      if (e.kind() == TransportError::Kind::timedOut)
        throw TransportError(TransportError::Kind::alreadyServed, "another process already serves " + options_.path);
      ::unlink(options_.path.c_str());  // nobody answers: a socket left by a process that died
    }
  }
  // Between bind and listen a connect to the socket's name is refused, and a client that
  // watched for the name would take that for a refusal of its own. So the socket is bound
  // under a name of its own beside the path, listens, and only then is linked at the path
  // (a link, unlike a rename, fails where another daemon took the path meanwhile). Where
  // the side name does not fit or the folder takes no link, it is bound at the path.
  const std::string side = sideName(options_.path);
  int fd = -1;
  bool taken = false;  // another daemon bound the path meanwhile
  if (!side.empty() && side.size() < sizeof(addr.sun_path)) {
    ::unlink(side.c_str());
    fd = listeningSocket(side);
    if (fd >= 0 && ::link(side.c_str(), options_.path.c_str()) != 0) {
      taken = errno == EEXIST;
      ::close(fd);
      fd = -1;
    }
    ::unlink(side.c_str());
  }
  if (fd < 0 && !taken) fd = listeningSocket(options_.path);
  if (fd < 0) {
    if (taken) errno = EADDRINUSE;
    listenerFailure("listen at " + options_.path);
  }
  listenFd_ = fd;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) listenerFailure("eventfd");
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  stopping_ = false;
  for (std::size_t i = 0; i < kAdmitters; ++i) admitters_.emplace_back([this] { admitLoop(); });
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void Listener::acceptWhenOutOfDescriptors() {
  // The waiting peer cannot be served now; taking it off the queue with the spare
  // descriptor keeps poll from reporting it again at once.
  if (spareFd_ >= 0) {
    ::close(spareFd_);
    spareFd_ = -1;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (spareFd_ < 0) {
    // Not even the spare could be had back: wait a little for descriptors to free up.
    pollfd wake{wakeFd_, POLLIN, 0};
    ::poll(&wake, 1, 100);
  }
}

void Listener::acceptLoop() {
  for (;;) {
    {
      // A full admission queue leaves the next peers waiting in the kernel's backlog.
      std::unique_lock<std::mutex> lock(lock_);
      roomToAdmit_.wait(lock, [this] { return stopping_ || waiting_.size() < kAdmitQueue; });
      if (stopping_) return;
    }
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) acceptWhenOutOfDescriptors();
      continue;
    }
    if ((options_.prescreen && !prescreened(fd)) || condemned(fd)) {
      ::close(fd);  // refused before a single byte is read
      continue;
    }
    // The peer's credentials and pidfd are taken here, as the connection is taken.
    auto connection = Connection::adopt(fd, true, budget_);
    const std::string program = programOf(connection->peer().pid);
    reap();
    std::unique_lock<std::mutex> lock(lock_);
    programs_[connection.get()] = program;
    const Room room = roomFor(*connection);
    if (room == Room::refuse) programs_.erase(connection.get());
    switch (room) {
      case Room::refuse:
        lock.unlock();
        if (options_.tooMany) options_.tooMany(*connection);
        connection->close();  // no room: closed before a single byte is read
        break;
      case Room::holdBack:
        heldBack_.push_back(std::move(connection));
        break;
      case Room::queue:
        waiting_.push_back(std::move(connection));
        admitWork_.notify_one();
        break;
    }
  }
}

bool Listener::prescreened(int fd) const {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) return false;
  char target[4096];
  const std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0) return false;
  return options_.prescreen(std::string(target, static_cast<std::size_t>(n)));
}

bool Listener::condemned(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0) return false;
  std::uint64_t startTicks = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = refusals_.find(cred.pid);
    if (it == refusals_.end() || std::chrono::steady_clock::now() >= it->second.condemnedUntil) return false;
    startTicks = it->second.startTicks;
  }
  // The same process, not another that has its pid since.
  return engine::processStartTicks(cred.pid).value_or(0) == startTicks;
}

void Listener::noteRefusal(const PeerCredentials& peer) {
  if (peer.pid <= 0 || peer.startTicks == 0) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(lock_);
  if (refusals_.size() >= kMaxConnections) {
    for (auto it = refusals_.begin(); it != refusals_.end();)
      it = now - it->second.since >= kCondemnedFor && now >= it->second.condemnedUntil ? refusals_.erase(it) : std::next(it);
  }
  Refusals& r = refusals_[peer.pid];
  if (r.startTicks != peer.startTicks || now - r.since >= kCondemnedFor) r = Refusals{peer.startTicks, 0, now, {}};
  if (++r.count >= kRefusalsToCondemn) r.condemnedUntil = now + kCondemnedFor;
}

std::string Listener::programOf(pid_t pid) {
  if (pid <= 0) return {};
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

Listener::Room Listener::roomFor(const Connection& connection) const {
  const pid_t pid = connection.peer().pid;
  const auto found = programs_.find(&connection);
  const std::string* program = found != programs_.end() ? &found->second : nullptr;
  std::size_t waiting = 0, heldBack = 0, open = 0, openAll = 0, ofProgram = 0;
  auto sameProgram = [&](const std::shared_ptr<Connection>& c) {
    if (!program) return false;
    auto it = programs_.find(c.get());
    return it != programs_.end() && it->second == *program;
  };
  for (const auto& c : waiting_) {
    waiting += c->peer().pid == pid ? 1 : 0;
    ofProgram += sameProgram(c) ? 1 : 0;
  }
  for (const auto& c : heldBack_) {
    heldBack += c->peer().pid == pid ? 1 : 0;
    ofProgram += sameProgram(c) ? 1 : 0;
  }
  std::size_t judging = 0;
  for (const auto& c : judging_) {
    judging += c->peer().pid == pid ? 1 : 0;
    ofProgram += sameProgram(c) ? 1 : 0;
  }
  for (const auto& c : connections_) {
    if (!c->isOpen()) continue;
    ++openAll;
    open += c->peer().pid == pid ? 1 : 0;
    ofProgram += sameProgram(c) ? 1 : 0;
  }
  const std::size_t taken = openAll + waiting_.size() + judging_.size() + heldBack_.size();
  const std::size_t mine = waiting + judging + heldBack + open;
  if (taken >= kMaxConnections || mine >= options_.connectionsPerProcess) return Room::refuse;
  // The table's last slots: for programs holding few, and before them for processes
  // holding few.
  const std::size_t forPrograms = std::min(options_.reservedForFewPrograms, kMaxConnections);
  const std::size_t forProcesses = std::min(options_.reservedForFew, kMaxConnections - forPrograms);
  if (ofProgram >= kFewConnections && taken >= kMaxConnections - forPrograms) return Room::refuse;
  if (mine >= kFewConnections && taken >= kMaxConnections - forPrograms - forProcesses) return Room::refuse;
  return waiting < options_.waitingPerProcess ? Room::queue : Room::holdBack;
}

void Listener::admitLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    admitWork_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    auto connection = std::move(waiting_.front());
    waiting_.pop_front();
    judging_.push_back(connection);
    // Its process has room in the queue again: the oldest of its held-back connections
    // takes it.
    const pid_t pid = connection->peer().pid;
    for (auto it = heldBack_.begin(); it != heldBack_.end(); ++it) {
      if ((*it)->peer().pid != pid) continue;
      waiting_.push_back(std::move(*it));
      heldBack_.erase(it);
      admitWork_.notify_one();
      break;
    }
    roomToAdmit_.notify_one();
    lock.unlock();
    admit(connection);
    lock.lock();
  }
}

void Listener::admit(const std::shared_ptr<Connection>& connection) {
  // Judged outside the lock; the connection holds its slot in judging_ until it is
  // refused or moves to the table, under one lock, so no count ever misses it.
  Connection::MessageHandler onMessage = options_.onMessage;
  auto judged = [&](bool admitted) {
    std::lock_guard<std::mutex> lock(lock_);
    judging_.erase(std::find(judging_.begin(), judging_.end(), connection));
    if (!admitted || stopping_) return false;
    connections_.push_back(connection);
    connection->start(std::move(onMessage), options_.onClose);
    return true;
  };
  bool admitted = true;
  try {
    if (options_.accept) {
      auto handler = options_.accept(connection);
      admitted = handler.has_value();
      if (handler) onMessage = std::move(*handler);
    } else if (options_.admit) {
      admitted = options_.admit(connection->peer());
    }
  } catch (...) {
    admitted = false;  // a judge that failed admits nothing, and the slot is given back
  }
  if (!admitted) noteRefusal(connection->peer());
  if (!judged(admitted)) connection->close();  // refused (or stopping) before a single byte is read
}

void Listener::reap() {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->isOpen()) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    // The programs of connections no longer waiting, held back or open go too.
    std::set<const Connection*> live;
    for (const auto& c : waiting_) live.insert(c.get());
    for (const auto& c : judging_) live.insert(c.get());
    for (const auto& c : heldBack_) live.insert(c.get());
    for (const auto& c : connections_) live.insert(c.get());
    for (auto it = programs_.begin(); it != programs_.end();) it = live.count(it->first) ? std::next(it) : programs_.erase(it);
  }
  for (auto& c : finished) c->close();  // joins each finished reader outside the lock
}

std::size_t Listener::openConnections() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::size_t n = 0;
  for (const auto& c : connections_) n += c->isOpen() ? 1 : 0;
  return n;
}

void Listener::stop() {
  std::vector<std::shared_ptr<Connection>> all;
  std::deque<std::shared_ptr<Connection>> unjudged;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    admitWork_.notify_all();
    roomToAdmit_.notify_all();
  }
  if (acceptor_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof(one));
    acceptor_.join();
  }
  for (auto& t : admitters_) t.join();
  admitters_.clear();
  {
    std::lock_guard<std::mutex> lock(lock_);
    all.swap(connections_);
    unjudged.swap(waiting_);
    for (auto& c : heldBack_) unjudged.push_back(std::move(c));
    heldBack_.clear();
  }
  for (auto& c : unjudged) c->close();
  for (auto& c : all) c->close();
  if (spareFd_ >= 0) {
    ::close(spareFd_);
    spareFd_ = -1;
  }
  if (listenFd_ >= 0) {
    // The name goes first: a client never finds it on a socket that no longer listens.
    ::unlink(options_.path.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

void preparePrivateSocketFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) listenerFailure("create " + folder);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) listenerFailure("inspect " + folder);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw TransportError(TransportError::Kind::system, "refusing a socket folder this user does not own: " + folder);
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) listenerFailure("make private " + folder);
}

}  // namespace quorvan::transport
