#include "QuorvanKit/StopRecord.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

namespace {
// A live process this user may signal: kill(0) answers EPERM for another user's.
bool daemonRuns(std::int32_t pid) { return pid > 1 && ::kill(pid, 0) == 0; }
}  // namespace

std::string StopRecord::path(std::string_view runtimeFolder) {
  return transport::GatewayWire::socketFolder(runtimeFolder) + "/" + std::string(wire::ClientInstance::gatewayID) +
         std::string(fileSuffix);
}

std::string StopRecord::defaultPath() noexcept {
  try {
    return path(engine::UserFolders::current().temporaryFolder());
  } catch (...) {
    return {};
  }
}

std::string StopRecord::encode() const {
  Json out = Json::object();
  json::put(out, "daemon", daemon);
  json::put(out, "at", at);
  json::put(out, "cause", cause.substr(0, maxCauseBytes));
  return json::dump(out);
}

std::optional<StopRecord> StopRecord::decode(std::string_view bytes) noexcept {
  try {
    const Json j = json::parse(bytes);
    const JsonIn in(j);
    in.expectObject();
    StopRecord record;
    record.daemon = in.req<std::int32_t>("daemon");
    record.at = in.req<double>("at");
    record.cause = in.req<std::string>("cause");
    if (record.daemon <= 1 || !std::isfinite(record.at) || record.at <= 0 || record.cause.empty() ||
        record.cause.size() > maxCauseBytes)
      return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<StopRecord> StopRecord::read(const std::string& at) noexcept {
  if (at.empty()) return std::nullopt;
  try {
    const auto bytes = engine::PrivateFiles::readOwnerOnly(at, maxFileBytes);
    if (!bytes) return std::nullopt;
    auto record = decode(*bytes);
    if (!record || daemonRuns(record->daemon)) return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

bool StopRecord::write(const std::string& to) const noexcept {
  if (to.empty()) return false;
  try {
    engine::PrivateFiles::writePrivate(to, encode());
    return true;
  } catch (...) {
    return false;
  }
}

void StopRecord::remove(const std::string& at) noexcept {
  if (!at.empty()) ::unlink(at.c_str());
}

std::string StopRecord::sentence() const {
  const std::time_t when = static_cast<std::time_t>(std::floor(at));
  std::tm local{};
  ::localtime_r(&when, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  // Built in place: g++ 12 at -O2 warns (array-bounds) where none is, on a temporary
  // std::string(...) with more appended to it.
  std::string said(wire::ClientInstance::productName);
  said += " was stopped at ";
  said += clock;
  said += " and stays stopped until it is started again (no crash: nothing restarts it by itself). Why: " + cause + ".";
  return said;
}

std::string StartFailure::path(std::string_view runtimeFolder) {
  return transport::GatewayWire::socketFolder(runtimeFolder) + "/" + std::string(wire::ClientInstance::gatewayID) +
         std::string(fileSuffix);
}

std::string StartFailure::defaultPath() noexcept {
  try {
    return path(engine::UserFolders::current().temporaryFolder());
  } catch (...) {
    return {};
  }
}

std::optional<StartFailure> StartFailure::read(const std::string& at, double now) noexcept {
  if (at.empty()) return std::nullopt;
  try {
    const auto bytes = engine::PrivateFiles::readOwnerOnly(at, StopRecord::maxFileBytes);
    if (!bytes) return std::nullopt;
    const Json j = json::parse(*bytes);
    const JsonIn in(j);
    in.expectObject();
    StartFailure out;
    out.at = in.req<double>("at");
    out.cause = in.req<std::string>("cause");
    out.log = in.req<std::string>("log");
    out.store = in.get<std::string>("store", {});
    out.waiting = in.get<bool>("waiting", false);
    out.daemon = in.get<std::int32_t>("daemon", 0);
    if (!std::isfinite(out.at) || out.cause.empty() || out.cause.size() > maxFieldBytes || out.log.empty() ||
        out.log.size() > maxFieldBytes || now - out.at > freshFor || out.at - now > 5)
      return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

bool StartFailure::write(const std::string& to) const noexcept {
  if (to.empty()) return false;
  try {
    Json out = Json::object();
    json::put(out, "at", at);
    json::put(out, "cause", cause.substr(0, maxFieldBytes));
    json::put(out, "log", log.substr(0, maxFieldBytes));
    if (!store.empty()) json::put(out, "store", store.substr(0, maxFieldBytes));
    if (waiting) json::put(out, "waiting", true);
    if (daemon > 0) json::put(out, "daemon", daemon);
    engine::PrivateFiles::writePrivate(to, json::dump(out));
    return true;
  } catch (...) {
    return false;
  }
}

void StartFailure::remove(const std::string& at) noexcept {
  if (!at.empty()) ::unlink(at.c_str());
}

std::string StartFailure::sentence() const { return "Its last start failed: " + cause + ". Its log: " + log + "."; }

std::optional<StartFailure> StartFailure::waitingNow(const std::string& at, double now) noexcept {
  auto record = read(at, now);
  if (!record || !record->waiting || !daemonRuns(record->daemon)) return std::nullopt;
  return record;
}

std::optional<StartFailure> StartFailure::waitingNow() noexcept {
  const double now = static_cast<double>(std::time(nullptr));
  return waitingNow(defaultPath(), now);
}

}  // namespace quorvan::kit
