// LoaderVariables: the environment variables that tell the dynamic loader to bring code
// into a program (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH). The daemon refuses a peer
// started with any of them; the programs an agent starts (the MCP server, the prompt
// hook) start themselves again without them before they dial, so that a shell that sets
// them (CUDA, conda) costs the user nothing, and nothing a preload brought is kept.
#pragma once

#include <string_view>

namespace quorvan::engine::LoaderVariables {

inline constexpr std::string_view names[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};
// Set in the environment of the program started again: it starts again once at most.
inline constexpr std::string_view restartedMark = "QUORVAN_STARTED_WITHOUT_LOADER_VARIABLES";
// Set in the environment of a trial start without them: the program ends at once, so
// that its exit says whether the loader finds its libraries without them.
inline constexpr std::string_view trialMark = "QUORVAN_LOADER_TRIAL";

// Whether an environment entry ("NAME=value") sets one of them, even to nothing.
bool isLoaderEntry(std::string_view entry);

// First thing in main, before any thread or any read of standard input: when one of
// them is set, replaces this process with its own program (/proc/self/exe), the same
// arguments and the environment without them, once a trial start without them (ended
// at once, within a few seconds) shows the program then loads: a program whose own
// libraries are found only through LD_LIBRARY_PATH (a user-local prefix) would end in
// the loader with no answer at all. Returns when none is set, when the program already
// started again this way (whatever set them again is then the daemon's to judge), or
// when it cannot or would not load again, having said why on standard error.
void startAgainWithoutThem(char** argv);

}  // namespace quorvan::engine::LoaderVariables
