#include "QuorvanRules/Runtime/MemoryConfigScan.h"

#include <chrono>
#include <cstdio>

namespace quorvan::rules {

std::string MemoryConfigScan::day(connectors::TimePoint at) {
  // The UTC day, so the same file reads the same day wherever the machine is.
  const auto days = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{std::chrono::sys_days(days.time_since_epoch())};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string MemoryConfigScan::statSuffix(const connectors::ConnectorMemoryFile& f) {
  std::string out;
  if (f.bytes) out += " \xC2\xB7 " + std::to_string(*f.bytes) + " bytes";
  if (f.modified) out += " \xC2\xB7 modified " + day(*f.modified);
  return out;
}

std::string MemoryConfigScan::filesSection(const connectors::MemoryFileReport& r) {
  if (r.files.empty()) return "- memory files: none at the canonical spots\n";
  std::string out = "- memory files:\n";
  for (const auto& f : r.files) out += "  - " + f.path + statSuffix(f) + "\n";
  return out;
}

std::string MemoryConfigScan::projectsSection(const connectors::ProjectReport& r) {
  if (r.projects.empty()) return "- projects: " + r.note.value_or("no session store found") + "\n";
  std::string out = "- projects (from " + r.source.value_or("the harness's own store") +
                    ", newest first, capped at " + std::to_string(projectCap);
  if (r.projects.size() > projectCap)
    out += "; showing " + std::to_string(projectCap) + " of " + std::to_string(r.projects.size());
  out += "):\n";
  for (std::size_t i = 0; i < r.projects.size() && i < projectCap; ++i) {
    const auto& p = r.projects[i];
    out += "  - " + p.path + " \xC2\xB7 last activity " + day(p.lastActivity);
    if (p.memory) out += " \xC2\xB7 memory: " + p.memory->path + statSuffix(*p.memory);
    out += "\n";
  }
  if (r.note) out += "  - " + *r.note + "\n";
  return out;
}

std::string MemoryConfigScan::report() const {
  std::string out =
      "# memory config scan \xE2\x80\x94 the AI harness inventory (read-only; no memory file contents are read)\n";
  if (!connectors_) return out;
  for (const auto& c : connectors_()) {
    const auto scan = c->scan();
    const std::string heading = scan.identity.id == "opencode" ? "opencode" : scan.identity.name;
    std::string state;
    switch (scan.state) {
      case connectors::ConnectorState::notFound: state = "not installed"; break;
      case connectors::ConnectorState::found: state = "installed \xC2\xB7 not connected to Quorvan"; break;
      case connectors::ConnectorState::connected: state = "installed \xC2\xB7 connected to Quorvan"; break;
      case connectors::ConnectorState::drifted:
        state = "installed \xC2\xB7 wiring drifted (present, not this build's connected shape)";
        break;
    }
    out += "\n## " + heading + " \xE2\x80\x94 " + state + "\n";
    out += filesSection(c->memoryFiles());
    out += projectsSection(c->projects());
  }
  return out;
}

}  // namespace quorvan::rules
