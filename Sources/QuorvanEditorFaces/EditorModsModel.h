// The words the mods face shows the board in: each item's identity, a run's lane,
// length and report tests, what a behaviour may do, an outcome's words and tone, the
// time and turn formats, and which runs belong to no installed mod. Pure functions over
// the board's plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEditor/EditorModsBoard.h"

namespace quorvan::editor::EditorMods {

inline constexpr std::string_view truncationMark = "\n\n\xE2\x80\xA6[report truncated by Quorvan]";

enum class Tone { good, neutral, needsYou, fault };

bool isEmpty(const EditorModsBoard& board);
std::vector<EditorModRun> runsOf(const EditorModsBoard& board, std::string_view slug);
std::vector<std::pair<std::string, std::int64_t>> filesWithRevs(const EditorInstalledMod& mod);
std::string powers(const EditorModBehavior& behavior);
std::string label(const EditorModRejection& rejection);
std::string id(const EditorModRejection& rejection);
std::string lane(const EditorModRun& run);
std::string id(const EditorModRun& run);
std::int64_t seconds(const EditorModRun& run);
bool hasReport(const EditorModRun& run);
bool reportTruncated(const EditorModRun& run);
// A run opens on click when it has something to say: the agent's report, or the words
// of what happened to it (why it failed, was skipped or refused).
bool opens(const EditorModRun& run);
// What the run's sheet shows: what happened (when the run did not go well), then the
// agent's report; the no-report line when there is neither.
std::string story(const EditorModRun& run);

std::string words(const EditorRunOutcome& outcome);
Tone tone(const EditorRunOutcome& outcome);
bool wentWell(const EditorRunOutcome& outcome);
bool isSkip(const EditorRunOutcome& outcome);
bool needsYou(const EditorRunOutcome& outcome);

// The face's state line; none when the board is drawn.
std::optional<std::string> emptyLine(const std::optional<EditorModsBoard>& board, bool loaded,
                                     const std::optional<std::string>& error);
// The board's line on what a run's agent is given of the daemon's environment; none
// when the daemon did not say.
std::optional<std::string> environmentLine(const EditorModsBoard& board);
// What the mod's card says of its sandbox where none can be made: that it runs without
// one (its data.md allows it), or that a behavior granting less than every memory tool
// does not run and what would let it. None where a sandbox can be made.
std::optional<std::string> sandboxLine(const EditorModsBoard& board, const EditorInstalledMod& mod);
// What a mod's run log says while it holds no run: nothing fired yet, or nothing can
// (every behavior it has was refused, or it has none).
std::string noRunsLine(const EditorModsBoard& board, const EditorInstalledMod& mod);
// Runs of mods that are no longer installed, in board order.
std::vector<EditorModRun> orphanRuns(const EditorModsBoard& board);

namespace Format {
inline constexpr std::string_view noRuns = "No runs banked yet \xE2\x80\x94 nothing has fired on this computer.";
inline constexpr std::string_view noReport = "no report \xE2\x80\x94 this run never got as far as a final message";
// Abbreviated month, day, hour and minute in the user's locale; no year, no seconds.
std::string when(engine::Instant at);
std::string turns(const std::optional<std::int64_t>& turns);
std::string duration(std::int64_t seconds);
}  // namespace Format

}  // namespace quorvan::editor::EditorMods
