#include "QuorvanDaemon/Lifecycle.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::daemon {

std::int32_t exitCode(ExitDisposition disposition) { return disposition == ExitDisposition::restart ? 1 : 0; }

ExitDisposition disposition(StopReason reason) {
  return reason == StopReason::wipeRestart ? ExitDisposition::restart : ExitDisposition::giveUp;
}

std::int32_t exitCode(StopReason reason) { return exitCode(disposition(reason)); }

ExitDisposition GiveUpPolicy::onBootFailure(const std::vector<double>& recentFailures, double now) const {
  int kept = 0;
  for (double t : recentFailures) {
    if (std::isnan(t)) continue;
    if (now - t <= window) ++kept;
  }
  return kept >= threshold ? ExitDisposition::giveUp : ExitDisposition::restart;
}

ExitDisposition dispositionAfterBootFailure(double at, GiveUpJournal& journal, const GiveUpPolicy& policy) {
  journal.recordFailure(at);
  return policy.onBootFailure(journal.failures(), at);
}

std::vector<double> FileGiveUpJournal::failures() {
  auto text = engine::PrivateFiles::read(path_);
  if (!text) return {};
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_array()) return {};
  std::vector<double> out;
  out.reserve(json.size());
  for (const auto& item : json) {
    if (!item.is_number()) return {};
    out.push_back(item.get<double>());
  }
  return out;
}

void FileGiveUpJournal::recordFailure(double at) {
  auto times = failures();
  times.push_back(at);
  try {
    engine::PrivateFiles::writePrivate(path_, nlohmann::json(times).dump());
  } catch (...) {
    // A journal that cannot be written makes every failure look like the first one.
  }
}

void FileGiveUpJournal::clear() { std::remove(path_.c_str()); }

}  // namespace quorvan::daemon
