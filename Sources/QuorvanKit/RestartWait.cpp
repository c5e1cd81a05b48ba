#include "QuorvanKit/RestartWait.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

namespace {

// The whole file when it is a regular file of this user that no one else may read or
// write, of at most maxBytes; none otherwise. Never follows a link, never blocks on a
// planted FIFO.
std::optional<std::string> readOwnPrivate(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       (st.st_mode & 077) == 0 && static_cast<std::uint64_t>(st.st_size) <= maxBytes;
  std::string out;
  if (trusted) {
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || out.size() + static_cast<std::size_t>(n) > maxBytes) {
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!trusted) return std::nullopt;
  return out;
}

// A live process this user may signal: kill(0) answers EPERM for another user's.
bool runs(std::int32_t pid) { return pid > 1 && ::kill(pid, 0) == 0; }

}  // namespace

std::string RestartWait::path(std::string_view runtimeFolder) {
  return transport::GatewayWire::socketFolder(runtimeFolder) + "/" + std::string(wire::ClientInstance::gatewayID) +
         std::string(fileSuffix);
}

std::string RestartWait::defaultPath() noexcept {
  try {
    return path(engine::UserFolders::current().temporaryFolder());
  } catch (...) {
    return {};
  }
}

std::string RestartWait::encode() const {
  Json out = Json::object();
  json::put(out, "supervisor", supervisor);
  json::put(out, "failures", notice.failures);
  json::put(out, "pauseSeconds", notice.pauseSeconds);
  json::put(out, "restartAt", restartAt);
  return json::dump(out);
}

std::optional<RestartWait> RestartWait::decode(std::string_view bytes) noexcept {
  try {
    const Json j = json::parse(bytes);
    const JsonIn in(j);
    in.expectObject();
    RestartWait wait;
    wait.supervisor = in.req<std::int32_t>("supervisor");
    wait.notice.failures = in.req<std::int64_t>("failures");
    wait.notice.pauseSeconds = in.req<std::int64_t>("pauseSeconds");
    wait.restartAt = in.req<double>("restartAt");
    if (wait.supervisor <= 1 || !wait.notice.valid() || !std::isfinite(wait.restartAt) || wait.restartAt <= 0)
      return std::nullopt;
    return wait;
  } catch (...) {
    return std::nullopt;
  }
}

bool RestartWait::currentAt(double now) const {
  // A restart further ahead than the pause it names is a file no supervisor wrote (or
  // a clock that jumped back); one long past is a wait that ended.
  return restartAt - now <= static_cast<double>(notice.pauseSeconds) + clockSlack && now - restartAt <= startGrace;
}

std::optional<RestartWait> RestartWait::read(const std::string& at, double now) noexcept {
  if (at.empty()) return std::nullopt;
  const auto bytes = readOwnPrivate(at, maxFileBytes);
  if (!bytes) return std::nullopt;
  auto wait = decode(*bytes);
  if (!wait || !wait->currentAt(now) || !runs(wait->supervisor)) return std::nullopt;
  return wait;
}

bool RestartWait::write(const std::string& to) const noexcept {
  try {
    engine::PrivateFiles::writePrivate(to, encode());
    return true;
  } catch (...) {
    return false;
  }
}

void RestartWait::remove(const std::string& at) noexcept {
  if (!at.empty()) ::unlink(at.c_str());
}

std::int64_t RestartWait::secondsLeft(double now) const {
  const double left = restartAt - now;
  return left > 0 ? static_cast<std::int64_t>(std::ceil(left)) : 0;
}

}  // namespace quorvan::kit
