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

// Whether an environment entry ("NAME=value") sets one of them, even to nothing.
bool isLoaderEntry(std::string_view entry);

// First thing in main, before any thread or any read of standard input: when one of
// them is set, replaces this process with its own program (/proc/self/exe), the same
// arguments and the environment without them. Returns when none is set, when the
// program already started again this way (whatever set them again is then the daemon's
// to judge), or when the program cannot be started again.
void startAgainWithoutThem(char** argv);

}  // namespace quorvan::engine::LoaderVariables
