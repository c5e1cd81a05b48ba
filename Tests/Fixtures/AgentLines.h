// Lines as the coding agents write them into their session files, for the tests that
// write sessions on disk, and a bounded wait for what the live queues make true.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quorvan::testing {

// "2027-01-15T08:00:00Z" for seconds since the epoch.
inline std::string isoUTC(double at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A Claude Code user turn; `cwd` empty leaves the field out.
inline std::string claudeUserLine(double at, const std::string& text, const std::string& cwd = "/w") {
  const std::string where = cwd.empty() ? "" : R"(","cwd":")" + cwd;
  return R"({"type":"user","timestamp":")" + isoUTC(at) + where + R"(","message":{"content":")" + text + "\"}}\n";
}

// A Codex user message event.
inline std::string codexUserLine(double at, const std::string& text) {
  return R"({"type":"event_msg","timestamp":")" + isoUTC(at) + R"(","payload":{"type":"user_message","message":")" +
         text + "\"}}\n";
}

// Appends bytes to a file as an agent does, making its folder first.
inline void appendBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// Polls `pred` every `step` until it holds or `limit` has passed; the last answer counts.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(15),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace quorvan::testing
