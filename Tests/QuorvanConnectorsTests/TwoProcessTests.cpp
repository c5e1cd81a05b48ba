// Two processes of ours changing the same agents at once (the settings app's Connect
// beside the menu's launch repair): real processes started together, each connecting
// all four agents, one in the registry's order and one in reverse. Neither may refuse
// (no backup name "could not be written: file exists", no file gone under a put-back),
// and every agent ends connected with its backups and receipt in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "AgentHome.h"
#include "QuorvanConnectors/ConnectorReceipt.h"
#include "QuorvanConnectors/Connectors.h"

namespace quorvan::connectors {
namespace {

namespace fs = std::filesystem;
using quorvan::connectors::testing::AgentHome;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using R = ConnectorOutcome::Result;

Connectors::Places twoProcessPlaces(const AgentHome& h) {
  return Connectors::Places{h.home(), h.home() + "/.config", h.data(), h.root(), {}};
}

// Waits at the gate, connects every agent, and exits with the number of refusals
// (their texts on stderr).
[[noreturn]] void connectAll(const AgentHome& h, int gate, bool reverse) {
  char go = 0;
  if (::read(gate, &go, 1) != 1) ::_exit(100);
  auto all = Connectors::all(twoProcessPlaces(h));
  if (reverse) std::reverse(all.begin(), all.end());
  int refused = 0;
  for (const auto& c : all) {
    const auto out = c->install();
    if (out.result != R::refused) continue;
    ++refused;
    for (const auto& o : out.observations) std::fprintf(stderr, "%s: %s\n", o.subject.c_str(), o.text.c_str());
  }
  ::_exit(refused);
}

TEST(TwoProcessTest, ConnectingAtOnceNeverRefusesSpuriously) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    AgentHome h;
    writeFile(h.home() + "/.claude/settings.json", "{\n  \"theme\": \"dark\"\n}\n");
    writeFile(h.home() + "/.claude.json", "{}\n");
    writeFile(h.home() + "/.codex/config.toml", "model = \"gpt-5-codex\"\n");
    writeFile(h.home() + "/.cursor/mcp.json", "{}\n");
    writeFile(h.home() + "/.config/opencode/opencode.json", "{\n  // mine\n}\n");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      pids[i] = ::fork();
      if (pids[i] == 0) {
        ::close(gate[1]);
        connectAll(h, gate[0], i == 1);
      }
    }
    ::close(gate[0]);
    ASSERT_EQ(::write(gate[1], "gg", 2), 2);  // both start at once
    ::close(gate[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "refusals in one process (texts above)";
    }
    for (const auto& c : Connectors::all(twoProcessPlaces(h))) {
      EXPECT_EQ(c->scan().state, ConnectorState::connected) << c->identity().id;
      const std::string receipt = h.data() + "/Quorvan/Connectors/" + c->identity().id + ".json";
      ASSERT_TRUE(ConnectorReceipt::read(receipt)) << receipt;
      EXPECT_FALSE(ConnectorReceipt::read(receipt)->pending) << receipt;
    }
    // Nothing half-made is left: no temporary file, at most one backup per file (one
    // connect wrote, the other found nothing to change).
    for (const auto& e : fs::recursive_directory_iterator(h.home())) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << e.path();
      // A second copy of the same second carries "-02" after the stamp; the stamp
      // itself ("yyyyMMdd-HHmmss") may hold "-02" at two in the morning.
      constexpr std::string_view kMarker = ".quorvan-backup-", kStamp = "yyyyMMdd-HHmmss";
      const auto marker = name.find(kMarker);
      if (marker != std::string::npos) {
        EXPECT_EQ(name.size() - marker - kMarker.size(), kStamp.size()) << e.path();
      }
    }
  }
}

}  // namespace
}  // namespace quorvan::connectors
