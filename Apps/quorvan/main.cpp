// quorvan: the daemon. Decides from the command line whether this process is a self
// test, the grant probe or the daemon; refuses any other argument before anything is
// touched; makes its early checks; runs the boot and then either stays up or exits with
// the status that tells the supervisor what to do (0 stay down, 1 start again, 2 another
// instance holds the lock, 64 bad command line).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Platforms/Linux/DaemonStartLinux/DaemonStart.h"
#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"
#include "Platforms/Linux/MeetingAudioLinux/LivePulseMeetingCapture.h"
#include "QuorvanDaemon/AECSelfTest.h"
#include "QuorvanDaemon/DaemonArguments.h"
#include "QuorvanDaemon/StoreSelfTest.h"

namespace {

using namespace quorvan;
using namespace quorvan::daemon;

std::vector<std::pair<int, std::string>> processTable() {
  std::vector<std::pair<int, std::string>> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec) out.emplace_back(std::stoi(name), exe.string());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto launched = std::chrono::steady_clock::now();
  // The daemon runs all day with a score of mostly idle threads, each touching
  // multi-megabyte screen and text-recognition buffers now and then. With glibc's
  // defaults every such thread keeps its own arena and the freed buffers stay mapped,
  // so the resident size only grows (about 90 MB more in the first five minutes).
  // Two arenas and a fixed mmap threshold hand big buffers back to the system at once.
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> arguments(argv, argv + argc);

  grants::linux_live::LiveGrantReading reading;
  grants::linux_live::LiveGrantAsking asking(reading);

  if (arguments.size() >= 2 && arguments[1] == "aec-selftest") {
    AECSelfTest::Seams seams{reading, asking,
                             [] { return std::make_unique<platform::LivePulseMeetingCapture>(); }, processTable,
                             [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }};
    return AECSelfTest::run(arguments, std::move(seams), std::cout);
  }
  if (arguments.size() >= 2 && arguments[1] == "store-selftest") {
    return StoreSelfTest::run(arguments, std::cout);
  }
  const auto verdict = DaemonArguments::verdict(arguments);
  if (auto* unknown = std::get_if<DaemonArguments::Unknown>(&verdict)) {
    std::fprintf(stderr, "%s\n", DaemonArguments::refusal(unknown->argument).c_str());
    return DaemonArguments::usageExitCode;
  }
  if (std::holds_alternative<DaemonArguments::GrantProbe>(verdict)) {
    return reading.holds(grants::GrantKind::screenRecording) ? 0 : 1;
  }

  return daemon::linux_live::DaemonStart::run(reading, asking, launched);
}
