// The memory editor's value records: which world is shown, memories and ranked hits,
// moments, meetings and transcripts, the scope tree with its rules and apps, moment
// tiles, and the fixed day the demo worlds are dated around. Both editor stores build
// them and the views only read them. Plain values: copy them freely, on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::editor {

using engine::Instant;

enum class EditorWorld { dayZero, someData, powerUser, realData };
inline constexpr EditorWorld kAllEditorWorlds[] = {EditorWorld::dayZero, EditorWorld::someData,
                                                   EditorWorld::powerUser, EditorWorld::realData};
// "Day zero", "Some data", "Power user", "My real data".
std::string_view rawValue(EditorWorld w);
std::optional<EditorWorld> editorWorldFrom(std::string_view raw);
inline bool isSeed(EditorWorld w) { return w != EditorWorld::realData; }

enum class SeedWorld { dayZero, someData, powerUser };
inline constexpr SeedWorld kAllSeedWorlds[] = {SeedWorld::dayZero, SeedWorld::someData, SeedWorld::powerUser};
std::string_view rawValue(SeedWorld w);  // the case names
std::optional<SeedWorld> seedWorldFrom(std::string_view raw);
std::optional<SeedWorld> seedWorldFrom(EditorWorld w);
EditorWorld worldOf(SeedWorld w);

struct EditorMemory {
  std::string id;
  std::string type;
  std::string title;
  std::string why;
  std::string body;
  std::map<std::string, std::string> filters;
  Instant day;
  friend bool operator==(const EditorMemory&, const EditorMemory&) = default;
};

struct EditorMemoryHit {
  EditorMemory memory;
  std::string scopeID;
  double score = 0;
  const std::string& id() const { return memory.id; }
  friend bool operator==(const EditorMemoryHit&, const EditorMemoryHit&) = default;
};

struct EditorMoment {
  std::string id;
  Instant at;
  double shade = 0;
  std::string title;
  std::optional<std::string> bundle;
  std::optional<std::string> abstract;
  double score = 0;
  std::optional<std::string> passage;
  std::vector<std::string> files;
  std::int64_t fileCount = 0;
  bool framed = false;
  std::optional<std::string> sessionTool;

  // The product's reverse-DNS prefix and ".transcript.", as the daemon names the
  // pseudo bundle of an agent-session moment.
  static std::string transcriptBundlePrefix();
  std::optional<std::string> transcriptTool() const;
  bool isTranscript() const { return transcriptTool().has_value(); }
  std::optional<std::string> agentTool() const;
  bool drawsTextCard() const;
  std::optional<std::int64_t> thumbnailKey() const;
  friend bool operator==(const EditorMoment&, const EditorMoment&) = default;
};

struct EditorMeeting {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> titleSource;
  std::string day;
  std::string from;
  std::string to;
  std::string duration;
  std::vector<std::string> speakers;
  std::int64_t lines = 0;
  // The app part of "meeting:<app>:<rest>"; the whole id for any other shape.
  std::string app() const;
  friend bool operator==(const EditorMeeting&, const EditorMeeting&) = default;
};

struct EditorTranscript {
  struct Line {
    std::int64_t id = 0;
    std::string speaker;
    std::string text;
    std::string witness;
    double at = 0;
    friend bool operator==(const Line&, const Line&) = default;
  };
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> titleSource;
  std::vector<std::string> who;
  std::vector<Line> lines;
  EditorTranscript removing(std::int64_t lineID) const;
  friend bool operator==(const EditorTranscript&, const EditorTranscript&) = default;
};

struct EditorTranscriptWords {
  EditorTranscript transcript;
  friend bool operator==(const EditorTranscriptWords&, const EditorTranscriptWords&) = default;
};
struct EditorFailed {
  std::string message;
  friend bool operator==(const EditorFailed&, const EditorFailed&) = default;
};
using EditorTranscriptResult = std::variant<EditorTranscriptWords, EditorFailed>;

struct EditorLineDeleted {
  std::optional<EditorTranscript> transcript;
  friend bool operator==(const EditorLineDeleted&, const EditorLineDeleted&) = default;
};
struct EditorLineRefused {
  friend bool operator==(const EditorLineRefused&, const EditorLineRefused&) = default;
};
using EditorLineDelete = std::variant<EditorLineDeleted, EditorFailed, EditorLineRefused>;

using EditorMeetingsResult = std::variant<std::vector<EditorMeeting>, EditorFailed>;

struct EditorTileImage {
  std::string bytes;  // the encoded picture as received
  friend bool operator==(const EditorTileImage&, const EditorTileImage&) = default;
};
struct EditorTileNone {
  friend bool operator==(const EditorTileNone&, const EditorTileNone&) = default;
};
using EditorTile = std::variant<EditorTileImage, EditorTileNone>;

struct EditorRule {
  std::string id;
  std::string text;
  bool enabled = true;
  friend bool operator==(const EditorRule&, const EditorRule&) = default;
};

struct EditorApp {
  std::string id;
  std::string name;
  friend bool operator==(const EditorApp&, const EditorApp&) = default;
};

struct EditorScope {
  std::string id = "/";
  std::string title = "/";
  std::vector<EditorRule> rules;
  std::vector<EditorApp> apps;
  std::vector<EditorMemory> memories;
  std::vector<std::string> folderPaths;
  std::vector<EditorScope> children;

  std::size_t ruleCount() const { return rules.size(); }
  std::size_t appCount() const { return apps.size(); }
  std::size_t cardCount() const { return memories.size(); }
  bool isRoot() const { return id == "/"; }
  // Pre-order depth-first search; null when no node has the id.
  const EditorScope* find(std::string_view scopeID) const;
  EditorScope updating(std::string_view scopeID, const std::function<void(EditorScope&)>& change) const;
  EditorScope removing(std::string_view scopeID) const;
  // Every path of the tree in pre-order, root included.
  std::vector<std::string> paths() const;
  friend bool operator==(const EditorScope&, const EditorScope&) = default;
};

// The day the demo worlds are dated around, so they look the same on every run.
namespace EditorSeedDay {
// The start of 25 July 2026 in the local calendar, computed once per process.
Instant reference();
// `reference` moved back by n calendar days.
Instant daysAgo(int n);
}  // namespace EditorSeedDay

}  // namespace quorvan::editor
