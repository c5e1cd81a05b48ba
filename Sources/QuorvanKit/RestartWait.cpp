#include "QuorvanKit/RestartWait.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/InstallManifest.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

namespace {

// A live process this user may signal: kill(0) answers EPERM for another user's.
bool runs(std::int32_t pid) { return pid > 1 && ::kill(pid, 0) == 0; }

// The process behind `pid` is the one that wrote the wait: started when it says, and
// running the program it names (its executable's file name; " (deleted)" once an update
// replaced the file under a process that still runs it).
bool wroteIt(const RestartWait& wait, std::string_view program) {
  if (!runs(wait.supervisor)) return false;
  const auto started = engine::processStartTicks(wait.supervisor);
  if (!started || static_cast<std::int64_t>(*started) != wait.supervisorStart) return false;
  char exe[4096];
  const std::string link = "/proc/" + std::to_string(wait.supervisor) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return false;
  std::string_view target(exe, static_cast<std::size_t>(n));
  if (target.ends_with(" (deleted)")) target.remove_suffix(std::string_view(" (deleted)").size());
  // A path: this installation's own supervisor, not any program of that name.
  if (program.find('/') != std::string_view::npos) return target == program;
  const auto slash = target.rfind('/');
  return (slash == std::string_view::npos ? target : target.substr(slash + 1)) == program;
}

}  // namespace

std::string RestartWait::supervisorOfThisInstallation() noexcept {
  try {
    if (const auto root = engine::InstallManifestFile::currentRoot()) {
      if (const auto manifest = engine::InstallManifestFile::load(*root); manifest && manifest->listedPaths()) {
        for (const auto& listed : *manifest->listedPaths())
          if (std::string_view(listed).ends_with("/" + std::string(supervisorProgram))) return listed;
      }
      // An installation whose manifest lists no paths keeps the supervisor in its place.
      std::error_code ec;
      const auto placed = std::filesystem::canonical(*root + "/libexec/quorvan/" + std::string(supervisorProgram), ec);
      if (!ec) return placed.string();
    }
  } catch (...) {
  }
  return std::string(supervisorProgram);
}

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
  json::put(out, "supervisorStart", supervisorStart);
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
    wait.supervisorStart = in.req<std::int64_t>("supervisorStart");
    if (wait.supervisor <= 1 || !wait.notice.valid() || !std::isfinite(wait.restartAt) || wait.restartAt <= 0 ||
        wait.supervisorStart <= 0)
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

RestartWait RestartWait::by(std::int32_t pid, wire::RestartNotice notice, double restartAt) {
  const auto started = engine::processStartTicks(pid);
  return {pid, notice, restartAt, started ? static_cast<std::int64_t>(*started) : 0};
}

std::optional<RestartWait> RestartWait::read(const std::string& at, double now, std::string_view program) noexcept {
  if (at.empty()) return std::nullopt;
  try {
    const auto bytes = engine::PrivateFiles::readOwnerOnly(at, maxFileBytes);
    if (!bytes) return std::nullopt;
    auto wait = decode(*bytes);
    if (!wait || !wait->currentAt(now) || !wroteIt(*wait, program)) return std::nullopt;
    return wait;
  } catch (...) {
    return std::nullopt;
  }
}

void RestartWait::clearFor(const std::string& at, std::int32_t supervisor) noexcept {
  if (at.empty() || supervisor <= 1) return;
  try {
    const auto bytes = engine::PrivateFiles::readOwnerOnly(at, maxFileBytes);
    if (!bytes) return;
    const auto wait = decode(*bytes);
    if (wait && wait->supervisor == supervisor) ::unlink(at.c_str());
  } catch (...) {
  }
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
