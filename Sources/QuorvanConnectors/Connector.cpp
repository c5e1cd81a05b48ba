#include "QuorvanConnectors/Connector.h"

#include <algorithm>
#include <sys/stat.h>

#include "QuorvanFoundations/FileSeam.h"

namespace quorvan::connectors {

std::string toText(ConnectorState s) {
  switch (s) {
    case ConnectorState::notFound: return "notFound";
    case ConnectorState::found: return "found";
    case ConnectorState::connected: return "connected";
    case ConnectorState::drifted: return "drifted";
  }
  return {};
}

std::optional<ConnectorState> connectorStateNamed(const std::string& text) {
  for (auto s : {ConnectorState::notFound, ConnectorState::found, ConnectorState::connected, ConnectorState::drifted})
    if (toText(s) == text) return s;
  return std::nullopt;
}

std::string toText(ConnectorOutcome::Result r) {
  switch (r) {
    case ConnectorOutcome::Result::changed: return "changed";
    case ConnectorOutcome::Result::unchanged: return "unchanged";
    case ConnectorOutcome::Result::refused: return "refused";
  }
  return {};
}

std::optional<ConnectorOutcome::Result> outcomeResultNamed(const std::string& text) {
  for (auto r : {ConnectorOutcome::Result::changed, ConnectorOutcome::Result::unchanged,
                 ConnectorOutcome::Result::refused})
    if (toText(r) == text) return r;
  return std::nullopt;
}

std::string toText(Profile p) { return p == Profile::dev ? "dev" : "production"; }

std::vector<Observation> Observations::folded(const std::vector<Observation>& observations) {
  std::vector<std::pair<Observation, int>> counted;
  for (const auto& o : observations) {
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == o; });
    if (it == counted.end())
      counted.emplace_back(o, 1);
    else
      ++it->second;
  }
  std::vector<Observation> out;
  out.reserve(counted.size());
  for (auto& [o, n] : counted) {
    if (n > 1) o.text += " (" + std::to_string(n) + " entries)";
    out.push_back(o);
  }
  return out;
}

ConnectorState ScanJoin::state(const std::vector<BlockFinding>& findings) {
  using K = BlockFinding::Kind;
  if (std::all_of(findings.begin(), findings.end(), [](const auto& f) { return f.kind == K::connected; }))
    return ConnectorState::connected;
  if (std::any_of(findings.begin(), findings.end(),
                  [](const auto& f) { return f.kind == K::drifted || f.kind == K::connected; }))
    return ConnectorState::drifted;
  return ConnectorState::found;
}

std::optional<ConnectorMemoryFile> ConnectorMemoryFile::stat(const std::string& path) {
  struct stat st {};
  if (engine::FileSeam::current().inspect(path, &st, true) != 0) {
    struct stat link {};
    // Something exists (a dangling link) whose attributes cannot be read.
    if (::lstat(path.c_str(), &link) == 0) return ConnectorMemoryFile{path, std::nullopt, std::nullopt};
    return std::nullopt;
  }
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return ConnectorMemoryFile{path, static_cast<std::int64_t>(st.st_size),
                             TimePoint(std::chrono::duration_cast<Clock::duration>(since))};
}

std::vector<ConnectorMemoryFile> ConnectorMemoryFile::markdown(const std::string& folder) {
  auto names = engine::FileSeam::current().listFolder(folder);
  if (!names) return {};
  std::sort(names->begin(), names->end());
  std::vector<ConnectorMemoryFile> out;
  for (const auto& n : *names) {
    const auto dot = n.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = n.substr(dot + 1);
    if (ext != "md" && ext != "mdc") continue;
    if (auto f = stat(folder + "/" + n)) out.push_back(*f);
  }
  return out;
}

}  // namespace quorvan::connectors
