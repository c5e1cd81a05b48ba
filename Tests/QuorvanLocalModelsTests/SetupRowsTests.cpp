#include <gtest/gtest.h>

#include "QuorvanLocalModels/LocalModelSetup.h"
#include "SetupFixtures.h"

namespace quorvan::localmodels {
namespace {

using testing::SetupHome;

TEST(LocalModelSetup, FreshRowsAndTheirSnapshot) {
  SetupHome home;
  LocalModelSetup setup(home.env, [] { return 1000.0; });
  std::vector<std::string> ids;
  for (const auto& row : setup.rows()) {
    ids.push_back(row.id);
    EXPECT_EQ(row.state, RowState::pending());
    EXPECT_FALSE(row.present);
    EXPECT_FALSE(row.bytes);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"runtime", "host", "model", "asr", "vad"}));
  const auto snap = setup.snapshot(5);
  EXPECT_FALSE(snap.running);
  EXPECT_FALSE(snap.migrating);
  for (const auto& row : snap.rows) EXPECT_EQ(row.state, "pending");
  EXPECT_EQ(snap.encode().find("migrating"), std::string::npos);

  setup.set("nonesuch", RowState::done("x"));
  EXPECT_EQ(home.log().find("nonesuch"), std::string::npos);
}

TEST(LocalModelSetup, PublishesEveryChangeAndByteProgressAtMostOnceASecond) {
  SetupHome home;
  double now = 1000;
  LocalModelSetup setup(home.env, [&] { return now; });
  std::vector<kit::LocalModelsProgress> seen;
  setup.setProgressSink([&](const kit::LocalModelsProgress& p) { seen.push_back(p); });

  setup.transfer("runtime", {100, 1000});
  now += 0.3;
  setup.transfer("runtime", {200, 1000});
  ASSERT_EQ(seen.size(), 1u) << "two transfers 0.3 s apart reach the sink once";
  EXPECT_EQ(seen[0].rows[0].state, "active");
  EXPECT_EQ(seen[0].rows[0].bytes, 100);
  setup.set("runtime", RowState::done("downloaded"));
  ASSERT_EQ(seen.size(), 2u) << "a change reaches it at once";
  EXPECT_EQ(seen[1].rows[0].state, "done");
  EXPECT_EQ(seen[1].downloadedBytes(), 1000) << "a done row counts its whole total";

  for (int i = 0; i < 121; ++i) {
    now += 1.5;
    setup.transfer("model", {i, 5000});
  }
  EXPECT_EQ(seen.back().samples.size(), LocalModelSetup::maxSamples);
  EXPECT_DOUBLE_EQ(seen.back().samples.back().at, now);

  for (const char* id : {"runtime", "host", "model", "asr", "vad"}) setup.set(id, RowState::done("x"));
  EXPECT_TRUE(setup.finished());
  setup.set("model", RowState::active());
  EXPECT_FALSE(setup.finished());
}

TEST(LocalModelLaunch, ClaimsOncePerProcess) {
  LocalModelLaunch refused;
  EXPECT_FALSE(refused.claim(true, false));
  EXPECT_FALSE(refused.hasStarted());
  LocalModelLaunch once;
  EXPECT_TRUE(once.claim(false, false));
  EXPECT_FALSE(once.claim(false, false));
  LocalModelLaunch due;
  EXPECT_TRUE(due.claim(true, true));
  EXPECT_TRUE(due.hasStarted());
}

TEST(SetupTelemetry, ThroughputLine) {
  EXPECT_EQ(SetupTelemetry::throughput("model", 1048576, std::nullopt, 0),
            "telemetry model throughput bytes=1048576 elapsed=0.00s rate=1024000KB/s");
  EXPECT_EQ(SetupTelemetry::throughput("runtime", 2048, 4096, 2), "telemetry runtime throughput bytes=2048 total=4096 elapsed=2.00s rate=1KB/s");
}

}  // namespace
}  // namespace quorvan::localmodels
