// The loader trial's peer: starts as an agent's MCP server does (again without the
// loader's variables, where it would then load), then says whether it runs started
// again and that its library answered.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QuorvanFoundations/LoaderVariables.h"

extern "C" int quorvanLoaderTrialAnswer();

int main(int, char** argv) {
  quorvan::engine::LoaderVariables::startAgainWithoutThem(argv);
  const char* path = std::getenv("LD_LIBRARY_PATH");
  std::printf("answer=%d loader-path=%s\n", quorvanLoaderTrialAnswer(), path ? "set" : "unset");
  return 0;
}
