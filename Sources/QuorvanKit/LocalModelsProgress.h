// LocalModelsProgress: the local-model setup's published state, one JSON document
// "local-models-progress.json" in the support root. The menu-bar app's setup pass is
// the only writer; the menu line, the onboarding journey and the undo read it.
//
// The writer replaces the file whole through a temporary file and a rename, so a
// reader sees the old record or the new one. Reading never throws: a missing, short,
// broken or hostile file is no record. Derived values are pure functions of the
// record; sums saturate instead of overflowing on a damaged file. Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::kit {

struct LocalModelsProgress {
  struct Row {
    static constexpr std::string_view pending = "pending", active = "active", done = "done", skipped = "skipped";
    std::string id;
    std::string label;
    std::string state;
    bool download = false;
    std::optional<std::int64_t> bytes;
    std::optional<std::int64_t> totalBytes;
    bool expected = false;
    bool present = false;
    bool operator==(const Row&) const = default;
    bool isDone() const { return state == done; }
  };
  struct Sample {
    double at = 0;
    std::int64_t bytes = 0;
    bool operator==(const Sample&) const = default;
  };
  struct OllamaInventory {
    std::string folder;
    bool folderExisted = false;
    std::vector<std::string> models;
    double takenAt = 0;
    bool operator==(const OllamaInventory&) const = default;
  };
  struct Receipts {
    std::optional<std::string> runtimeDir;
    std::optional<std::string> agentPlist;
    std::optional<std::string> pulledModel;
    std::optional<std::string> asrCacheDir;
    std::optional<std::string> dirazDir;
    std::optional<OllamaInventory> ollama;
    std::optional<double> pullBeganAt;
    std::optional<bool> oldModelWasOurs;
    bool operator==(const Receipts&) const = default;
    // No path or model receipt: the inventory and times do not count.
    bool isEmpty() const { return !runtimeDir && !agentPlist && !pulledModel && !asrCacheDir && !dirazDir; }
  };
  struct Counts {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool operator==(const Counts&) const = default;
  };

  std::int32_t pid = 0;
  double writtenAt = 0;
  bool running = false;
  std::vector<Row> rows;
  std::vector<Sample> samples;
  Receipts installed;
  std::optional<bool> migrating;
  bool operator==(const LocalModelsProgress&) const = default;

  static constexpr std::string_view progressFileName = "local-models-progress.json";
  static constexpr std::int64_t expectedTotalBytes = 3116633524;
  static constexpr double staleSeconds = 20;
  // A real record is a few kilobytes; anything far larger is not read.
  static constexpr std::size_t maxFileBytes = 1 << 20;

  // <support>/Quorvan/local-models-progress.json
  static std::string path(std::string_view support);
  // The same for the current user's data folder.
  static std::string defaultPath();

  static std::optional<LocalModelsProgress> read(const std::string& at);
  static std::optional<LocalModelsProgress> decode(std::string_view bytes);
  // Never fails outward. Writes nothing where the folder is not there: no folder is made.
  void write(const std::string& to) const;
  std::string encode() const;

  // Signal 0: false for pid <= 0 and for ESRCH, true otherwise (EPERM included).
  static bool isAlive(std::int32_t pid);
  bool writerAlive() const { return isAlive(pid); }

  std::vector<Row> downloadRows() const;
  std::vector<Row> movedRows() const;
  std::optional<std::int64_t> knownTotalBytes() const;
  std::int64_t downloadedBytes() const;
  std::optional<std::int64_t> footprintBytes() const;
  bool allDownloadsDone() const;
  Counts downloadsDone() const;
  bool allStepsDone() const;
  static bool stepsDone(const std::optional<LocalModelsProgress>& record) { return record && record->allStepsDone(); }
};

void toJson(Json& out, const LocalModelsProgress::Row& v);
void fromJson(const JsonIn& in, LocalModelsProgress::Row& v);
void toJson(Json& out, const LocalModelsProgress::Sample& v);
void fromJson(const JsonIn& in, LocalModelsProgress::Sample& v);
void toJson(Json& out, const LocalModelsProgress::OllamaInventory& v);
void fromJson(const JsonIn& in, LocalModelsProgress::OllamaInventory& v);
void toJson(Json& out, const LocalModelsProgress::Receipts& v);
void fromJson(const JsonIn& in, LocalModelsProgress::Receipts& v);
void toJson(Json& out, const LocalModelsProgress& v);
void fromJson(const JsonIn& in, LocalModelsProgress& v);

// The menu-bar app's progress line while the setup runs.
namespace LocalModelsMenuLine {
inline constexpr std::string_view title = "Setting up local models";
inline constexpr std::string_view migrationTitle = "Updating the naming model";
inline constexpr std::string_view unknownTotalTitle = "Setting up local models\u2026";

struct Line {
  std::string title;
  std::optional<double> fraction;  // none: the total is unknown, the bar shows activity
  bool operator==(const Line&) const = default;
};
std::optional<Line> line(const std::optional<LocalModelsProgress>& record, bool writerAlive);
std::optional<Line> line(const std::optional<LocalModelsProgress>& record);
}  // namespace LocalModelsMenuLine

}  // namespace quorvan::kit
