// The live layer's readers of the agents' own files: Codex's session_meta first line,
// its session index and the scan for a forked thread's own history, and the Claude
// source's name rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platforms/Linux/AgentTranscriptsLinux/CodexSessionIndex.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveCodexTranscriptSource.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveTranscriptSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvan::live::LiveCodexTranscriptSource;
  std::string input(reinterpret_cast<const char*>(data), size);
  (void)LiveCodexTranscriptSource::sessionMeta(input);
  (void)quorvan::live::CodexSessionIndex::parse(input);
  (void)quorvan::live::LiveTranscriptSource::isUUIDShaped(input);
  (void)quorvan::live::LiveTranscriptSource::isAgentStem(input);
  int fd = memfd_create("fuzz-rollout", 0);
  if (fd < 0) return 0;
  if (write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size())) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    (void)LiveCodexTranscriptSource::firstLine(path, 4096, 64);
    (void)LiveCodexTranscriptSource::ownHistoryStart(path, "t-5", 64);
  }
  close(fd);
  return 0;
}
