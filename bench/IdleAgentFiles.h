// The idle agent folders the idle benchmarks watch: `count` Claude Code sessions over
// ten projects and as many Codex rollouts, one line each, none of them growing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "QuorvanEngineLive/AgentFiles.h"

namespace quorvan::bench {

inline void writeIdleAgentFiles(const live::AgentFiles& agents, int count) {
  namespace fs = std::filesystem;
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "0a1b2c3d-0000-4000-8000-%012d", i);
    fs::path claude = fs::path(agents.claudeProjects()) / ("-p" + std::to_string(i % 10)) / (std::string(id) + ".jsonl");
    fs::create_directories(claude.parent_path());
    std::ofstream(claude) << R"({"type":"user","sessionId":"x","message":{"content":"hi"}})" "\n";
    fs::path codex = fs::path(agents.codexSessions()) / "2025" / "01" / "07" / ("rollout-" + std::string(id) + ".jsonl");
    fs::create_directories(codex.parent_path());
    std::ofstream(codex) << R"({"type":"session_meta","payload":{"id":"t"}})" "\n";
  }
}

}  // namespace quorvan::bench
