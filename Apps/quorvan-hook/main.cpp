// quorvan-hook: run by an AI agent on each prompt and before some tool calls. Always
// exits 0; a broken or absent memory never blocks the agent.
#include <csignal>
#include <string>
#include <vector>

#include "QuorvanFoundations/LoaderVariables.h"
#include "QuorvanHook/Hook.h"

int main(int argc, char** argv) {
  // The daemon refuses a program started with the loader's variables: the hook starts
  // again without them before anything else.
  quorvan::engine::LoaderVariables::startAgainWithoutThem(argv);
  // A closed reader makes writes fail instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return quorvan::hook::Hook::run(arguments);
}
