// The shared pieces of the connector contract: folding repeated observations, joining
// block findings into a state, the memory-file helpers and the scripted connector.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/MockConnector.h"

namespace quorvan::connectors {
namespace {

using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

TEST(ConnectorContract, FoldsObservationsAndJoinsFindings) {
  const Observation a{"/f", "x"}, b{"/g", "y"};
  EXPECT_EQ(Observations::folded({a, b, a, a}), (std::vector<Observation>{{"/f", "x (3 entries)"}, b}));
  EXPECT_TRUE(ScanReport({}, ConnectorState::found, {}).observations.empty());
  using F = BlockFinding;
  struct Case {
    std::vector<BlockFinding> findings;
    ConnectorState state;
  };
  for (const auto& c : std::vector<Case>{{{}, ConnectorState::connected},
                                         {{F::connected(), F::absent()}, ConnectorState::drifted},
                                         {{F::absent(), F::fileAbsent()}, ConnectorState::found},
                                         {{F::foreign({"r"})}, ConnectorState::found},
                                         {{F::drifted({"r"})}, ConnectorState::drifted},
                                         {{F::unreadable("r"), F::absent()}, ConnectorState::found}})
    EXPECT_EQ(ScanJoin::state(c.findings), c.state);
  EXPECT_EQ(connectorStateNamed("drifted"), ConnectorState::drifted);
  EXPECT_EQ(connectorStateNamed("Drifted"), std::nullopt);
}

TEST(ConnectorContract, MemoryFilesByExactExtension) {
  TempDir dir;
  EXPECT_TRUE(ConnectorMemoryFile::markdown((dir / "missing").string()).empty());
  for (const std::string n : {"b.md", "A.MD", "a.mdc", "c.txt"}) writeFile(dir / n, "12");
  const auto files = ConnectorMemoryFile::markdown(dir.path().string());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, (dir / "a.mdc").string());
  EXPECT_EQ(files[1].path, (dir / "b.md").string());
  EXPECT_EQ(files[1].bytes, 2);
  EXPECT_EQ(ConnectorMemoryFile::stat((dir / "none.md").string()), std::nullopt);
}

TEST(ConnectorContract, MockConnectorFollowsItsScript) {
  int scans = 0;
  MockConnector::Script script;
  script.state = ConnectorState::connected;
  script.afterScan = [&] { ++scans; };
  script.backups = {"/b"};
  MockConnector mock({"mock", "Mock", "A mock.", "terminal"}, script);
  EXPECT_EQ(mock.install().result, ConnectorOutcome::Result::unchanged);
  EXPECT_EQ(mock.remove(), (ConnectorOutcome{ConnectorOutcome::Result::changed, {}, {"/b"}}));
  EXPECT_EQ(mock.scan().state, ConnectorState::found);
  EXPECT_EQ(scans, 1);
  mock.becomes(ConnectorState::found, std::nullopt, true);
  EXPECT_EQ(mock.install().result, ConnectorOutcome::Result::refused);
  EXPECT_EQ(mock.log(), (std::vector<std::string>{"install", "remove", "scan", "install"}));
  EXPECT_FALSE(mock.staleOwnWiring());
}

}  // namespace
}  // namespace quorvan::connectors
