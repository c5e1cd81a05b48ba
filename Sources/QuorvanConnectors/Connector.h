// Connector: the contract every agent connector fulfils, and the small records its
// verbs return. A connector wires one AI coding agent to the product (its hook
// settings at quorvan-hook, its MCP settings at quorvan-mcp), reports how the agent is
// wired right now, lists the agent's projects and memory files, and takes the
// product's wiring away again, touching only what the product added.
//
// No verb throws: every failure is a state, a refusal or an observation. Connectors
// hold no mutable state and read the disk afresh on every call, so a connector value
// may be used from any thread; the verbs block on file work and belong off any
// interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::connectors {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

struct ConnectorIdentity {
  std::string id;      // stable; also the receipt's file name
  std::string name;    // shown to the user
  std::string detail;  // one sentence under the name
  std::string symbol;  // the icon the settings app shows
  friend bool operator==(const ConnectorIdentity&, const ConnectorIdentity&) = default;
};

enum class ConnectorState { notFound, found, connected, drifted };
std::string toText(ConnectorState s);
std::optional<ConnectorState> connectorStateNamed(const std::string& text);

// One remark: what it is about (a path as the user knows it) and one plain lower-case
// sentence without a final full stop.
struct Observation {
  std::string subject;
  std::string text;
  friend bool operator==(const Observation&, const Observation&) = default;
};

namespace Observations {
// Repeated observations merged, in the order of first occurrence; a value seen n > 1
// times gains " (n entries)".
std::vector<Observation> folded(const std::vector<Observation>& observations);
}  // namespace Observations

struct ScanReport {
  ConnectorIdentity identity;
  ConnectorState state = ConnectorState::notFound;
  std::vector<Observation> observations;  // always folded

  ScanReport() = default;
  ScanReport(ConnectorIdentity id, ConnectorState st, const std::vector<Observation>& obs)
      : identity(std::move(id)), state(st), observations(Observations::folded(obs)) {}
  friend bool operator==(const ScanReport&, const ScanReport&) = default;
};

struct ConnectorOutcome {
  enum class Result { changed, unchanged, refused };
  Result result = Result::unchanged;
  std::vector<Observation> observations;  // in the order they arose
  std::vector<std::string> backups;       // copies made by this verb, in order
  friend bool operator==(const ConnectorOutcome&, const ConnectorOutcome&) = default;
};
std::string toText(ConnectorOutcome::Result r);
std::optional<ConnectorOutcome::Result> outcomeResultNamed(const std::string& text);

struct ConnectorMemoryFile {
  std::string path;
  std::optional<std::int64_t> bytes;
  std::optional<TimePoint> modified;
  friend bool operator==(const ConnectorMemoryFile&, const ConnectorMemoryFile&) = default;

  // The file's size and time; absent when nothing exists at the path.
  static std::optional<ConnectorMemoryFile> stat(const std::string& path);
  // The files ending exactly in .md or .mdc in a folder, by name; empty when unlistable.
  static std::vector<ConnectorMemoryFile> markdown(const std::string& folder);
};

struct ConnectorProject {
  std::string path;
  TimePoint lastActivity;
  std::optional<ConnectorMemoryFile> memory;
  friend bool operator==(const ConnectorProject&, const ConnectorProject&) = default;
};

struct ProjectReport {
  std::optional<std::string> source;
  std::vector<ConnectorProject> projects;
  std::optional<std::string> note;
  friend bool operator==(const ProjectReport&, const ProjectReport&) = default;
};

struct MemoryFileReport {
  std::vector<ConnectorMemoryFile> files;
  friend bool operator==(const MemoryFileReport&, const MemoryFileReport&) = default;
};

// The build profile; only the desktop-chat retirement takes it.
enum class Profile { dev, production };
std::string toText(Profile p);

// The verdict a connector's finder gives for one block it owns in one file.
struct BlockFinding {
  enum class Kind { unreadable, drifted, foreign, fileAbsent, absent, connected };
  Kind kind = Kind::absent;
  std::vector<std::string> reasons;  // unreadable: one; drifted and foreign: one or more

  static BlockFinding unreadable(std::string reason) { return {Kind::unreadable, {std::move(reason)}}; }
  static BlockFinding drifted(std::vector<std::string> r) { return {Kind::drifted, std::move(r)}; }
  static BlockFinding foreign(std::vector<std::string> r) { return {Kind::foreign, std::move(r)}; }
  static BlockFinding fileAbsent() { return {Kind::fileAbsent, {}}; }
  static BlockFinding absent() { return {Kind::absent, {}}; }
  static BlockFinding connected() { return {Kind::connected, {}}; }
  friend bool operator==(const BlockFinding&, const BlockFinding&) = default;
};

namespace ScanJoin {
// All connected (or none) → connected; any drifted or connected → drifted; else found.
ConnectorState state(const std::vector<BlockFinding>& findings);
}  // namespace ScanJoin

class Connector {
 public:
  virtual ~Connector() = default;
  virtual const ConnectorIdentity& identity() const = 0;
  virtual ScanReport scan() const = 0;
  virtual ProjectReport projects() const = 0;
  virtual MemoryFileReport memoryFiles() const = 0;
  virtual ConnectorOutcome install() const = 0;
  virtual ConnectorOutcome remove() const = 0;
  // Whether this installation's own wiring is there in an out-of-date shape that
  // install() repairs.
  virtual bool staleOwnWiring() const { return false; }
};

}  // namespace quorvan::connectors
