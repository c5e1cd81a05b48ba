#include "QuorvanSettingsApp/SettingsDoor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "QuorvanUpdate/BoundedDoorCall.h"

namespace quorvan::settings {

SettingsDoor::SettingsDoor(SettingsSeams seams) : seams_(std::move(seams)) {}

void SettingsDoor::ask(const wire::GatewayRequest& request, const std::weak_ptr<void>& life, Done done) const {
  auto client = seams_.client;
  update::BoundedDoorCall::run<wire::GatewayResponse>(
      seams_.main, *seams_.work, seams_.silence, wire::GatewayResponse::failure(std::string(silentDaemon)),
      [client, request] {
        if (!client) return wire::GatewayResponse::failure("no connection to Quorvan");
        return client->send(request);
      },
      [life, done = std::move(done)](wire::GatewayResponse reply, bool) {
        if (life.expired()) return;
        done(reply);
      });
}

void SettingsDoor::note(const std::string& line) const {
  if (seams_.note) seams_.note(line);
}

std::optional<std::string> switchRefusal(const wire::GatewayResponse& reply) {
  if (reply.as<wire::reply::Ok>()) return std::nullopt;
  if (const auto* f = reply.as<wire::reply::Failure>()) return f->message;
  if (const auto* u = reply.as<wire::reply::Unimplemented>()) {
    return "This Quorvan daemon does not accept " + u->verb + " yet — quitting and " +
           "reopening Quorvan picks up the new one.";
  }
  return std::string("Quorvan answered that with something this app does not understand.");
}

std::string storageLabel(std::int64_t bytes) {
  constexpr double mib = 1024.0 * 1024.0;
  constexpr double gib = mib * 1024.0;
  // Whole MiB, halves away from zero; the unit changes once that rounds past 999.
  const double n = std::round(static_cast<double>(bytes) / mib);
  char buf[32];
  if (n < 1 && bytes > 0) {
    // Some, but under half a megabyte: said in kilobytes, never as "0 MB".
    const double k = std::max(1.0, std::round(static_cast<double>(bytes) / 1024.0));
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(k));
  } else if (n > 999) {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / gib);
  } else {
    std::snprintf(buf, sizeof buf, "%lld MB", static_cast<long long>(n));
  }
  return buf;
}

}  // namespace quorvan::settings
