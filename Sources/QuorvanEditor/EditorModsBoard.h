// The mods board as the editor shows it: installed mods with their behaviours, the mods
// the compiler rejected, and recent runs (each with a preview of its report), and one
// run's whole report. Plain values the live store makes from the
// daemon's board; the demo worlds never have one. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::editor {

struct EditorModBehavior {
  std::string name;
  std::string trigger;
  bool wake = false;
  std::optional<std::vector<std::string>> tools;
  std::optional<std::int64_t> maxMutations;
  std::optional<std::string> laneState;
  friend bool operator==(const EditorModBehavior&, const EditorModBehavior&) = default;
};

struct EditorInstalledMod {
  std::string slug;
  std::string scope;
  std::int64_t rev = 0;
  std::string hint;
  std::vector<std::string> files;
  std::vector<EditorModBehavior> behaviors;
  bool unsandboxed = false;  // its data.md allows its runs to start without a sandbox
  friend bool operator==(const EditorInstalledMod&, const EditorInstalledMod&) = default;
};

struct EditorModRejection {
  std::string slug;
  std::string scope;
  std::optional<std::string> behavior;
  std::string reason;
  friend bool operator==(const EditorModRejection&, const EditorModRejection&) = default;
};

// The outcome of one run: a known word, or the text as given.
struct EditorRunOutcome {
  enum class Case {
    other, ok, failed, maxTurns, circuitBroken, timedOut, binaryNotFound, refusedNoBackup, refusedTools,
    authFailure, skippedNoHarness, skippedNoHarnessConsent
  };
  Case kind = Case::other;
  std::string otherText;  // only for `other`
  static EditorRunOutcome from(std::string_view word);
  friend bool operator==(const EditorRunOutcome&, const EditorRunOutcome&) = default;
};

struct EditorModRun {
  std::string mod;
  std::string behavior;
  std::string scope;
  std::string trigger;
  engine::Instant startedAt;
  engine::Instant endedAt;
  std::optional<std::int64_t> exit;
  std::optional<std::int64_t> turns;
  EditorRunOutcome outcome;
  std::optional<std::string> outputPath;
  std::optional<std::string> report;
  std::optional<std::int64_t> mutations;
  std::optional<std::string> detail;  // what happened, in words, when the run did not go well
  // The run's number in the daemon's ledger, by which its whole report is read; absent
  // from an older daemon (the board's preview is then all there is).
  std::optional<std::int64_t> id;
  friend bool operator==(const EditorModRun&, const EditorModRun&) = default;
};

// One run's whole report as read from the daemon: the report, or the sentence the user
// reads in its place.
struct EditorRunReport {
  std::optional<std::string> report;
  std::optional<std::string> error;
  friend bool operator==(const EditorRunReport&, const EditorRunReport&) = default;
};

struct EditorModsBoard {
  std::vector<EditorInstalledMod> mods;
  std::vector<EditorModRejection> rejected;
  std::vector<EditorModRun> runs;
  std::vector<std::string> runEnvironment;  // the daemon's variables a run receives; empty when not said
  // What a run reaches, from what its sandbox gives it; empty when the daemon does not say.
  std::vector<std::string> runReach;
  // Why no sandbox can be made for a run's agent; empty when one can (or not said).
  std::string runSandboxTrouble;
  friend bool operator==(const EditorModsBoard&, const EditorModsBoard&) = default;
};

}  // namespace quorvan::editor
