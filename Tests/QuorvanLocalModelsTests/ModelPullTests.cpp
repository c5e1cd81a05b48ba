#include <gtest/gtest.h>

#include "QuorvanLocalModels/ModelPrefetch.h"
#include "QuorvanLocalModels/ModelPull.h"
#include "SetupFixtures.h"

namespace quorvan::localmodels {
namespace {

using testing::LoopbackServer;
using testing::SetupHome;

TEST(ModelPull, StreamLinesBecomeGrowingProgress) {
  ModelHost::PullStream s;
  EXPECT_FALSE(s.line(R"({"status":"pulling","digest":"a","total":100})")) << "0 is not above 0";
  EXPECT_EQ(s.line(R"({"digest":"a","total":100,"completed":50})"), (Transfer{50, 100}));
  EXPECT_FALSE(s.line(R"({"digest":"b","total":100,"completed":10})")) << "a new layer lowers the fraction";
  EXPECT_FALSE(s.line(R"({"digest":"a","total":100})")) << "a missing count resets that layer";
  EXPECT_EQ(s.line(R"({"digest":"a","total":100,"completed":100})"), (Transfer{110, 200}));
  EXPECT_EQ(s.line(R"({"digest":"b","total":100,"completed":100})"), (Transfer{200, 200}));
  EXPECT_FALSE(s.line("not json"));
  EXPECT_FALSE(s.succeeded());
  s.line(R"({"status":"success"})");
  EXPECT_TRUE(s.succeeded());
  EXPECT_THROW(s.line(R"({"error":"pull model manifest: file does not exist"})"), SetupError);
}

TEST(ModelPull, MirrorFallback) {
  struct Case {
    std::vector<std::optional<std::string>> pulls;
    bool copy, ping;
    ModelPull::Kind kind;
    PullFailure failure;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {{std::nullopt}, true, true, ModelPull::Kind::pulled, PullFailure::registry, {}},
      {{"Post \"https://r/\": dial tcp: lookup r"}, true, true, ModelPull::Kind::failed, PullFailure::network, {}},
      {{"file does not exist", std::nullopt}, true, true, ModelPull::Kind::mirrored, PullFailure::registry, {ModelPull::mirror}},
      {{"file does not exist", "denied"}, true, true, ModelPull::Kind::failed, PullFailure::registry, {}},
      {{"file does not exist", std::nullopt}, false, true, ModelPull::Kind::failed, PullFailure::registry, {}},
      {{"file does not exist", std::nullopt}, true, false, ModelPull::Kind::failed, PullFailure::registry, {}},
  };
  for (const auto& c : cases) {
    std::size_t n = 0;
    std::vector<std::string> deleted, pulled;
    ModelPull pull({[&](const std::string& name) {
                      pulled.push_back(name);
                      return c.pulls.at(n++);
                    },
                    [&](const std::string&, const std::string&) { return c.copy; },
                    [&](const std::string&) { return c.ping; },
                    [&](const std::string& name) {
                      deleted.push_back(name);
                      return true;
                    },
                    [](const std::string&) {}});
    const auto outcome = pull.run();
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == ModelPull::Kind::failed) {
      EXPECT_EQ(outcome.failure, c.failure);
    }
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(pulled.size(), c.pulls.size());
  }
}

TEST(ModelPull, AgainstALoopbackHost) {
  SetupHome home;
  LoopbackServer host;
  host.server.Post("/api/pull", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("refuse") != std::string::npos) {
      res.status = 500;
      return;
    }
    if (req.body.find("broken") != std::string::npos) {
      res.set_content("{\"status\":\"pulling\"}\n{\"error\":\"disk full\"}\n", "application/x-ndjson");
      return;
    }
    res.set_content(
        "{\"status\":\"pulling\",\"digest\":\"sha256:1\",\"total\":1000}\n"
        "{\"digest\":\"sha256:1\",\"total\":1000,\"completed\":400}\n"
        "{\"digest\":\"sha256:1\",\"total\":1000,\"completed\":1000}\n{\"status\":\"success\"}\n",
        "application/x-ndjson");
  });
  host.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"gemma3:4b"},{"size":3}]})", "application/json");
  });
  host.server.Post("/api/generate", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body.find("\"num_predict\":1") != std::string::npos ? R"({"response":"p"})" : R"({"error":"x"})",
                    "application/json");
  });
  host.start();
  home.env.endpoint = host.base();
  std::vector<Transfer> seen;
  ModelHost::pullOnce(home.env, "plumewick/gemma3-4b-text", [&](const Transfer& t) { seen.push_back(t); });
  EXPECT_EQ(seen, (std::vector<Transfer>{{400, 1000}, {1000, 1000}}));
  try {
    ModelHost::pullOnce(home.env, "refuse", [](const Transfer&) {});
    FAIL();
  } catch (const SetupError& e) {
    EXPECT_EQ(e.message(), "the model host refused the download request");
  }
  try {
    ModelHost::pullOnce(home.env, "broken", [](const Transfer&) {});
    FAIL();
  } catch (const SetupError& e) {
    EXPECT_EQ(e.message(), "the model download failed: disk full");
  }
  EXPECT_EQ(ModelHost::hostTags(home.env), (std::vector<std::string>{"gemma3:4b"}));
  EXPECT_TRUE(ModelHost::pingModel(home.env, "gemma3:4b"));

  const auto inv = ModelHost::takeInventory(home.env, 7);
  EXPECT_EQ(inv.folder, home.env.defaultStore()) << "no unit and a host that answers: the host's own default store";
  EXPECT_EQ(inv.models, (std::vector<std::string>{"gemma3:4b"}));
  EXPECT_NE(home.log().find("telemetry model pull-done bytes=1000"), std::string::npos);
}

TEST(Prefetch, LinesBecomeRowStates) {
  PrefetchProgress p;
  const double half = static_cast<double>(PrefetchProgress::expectedBytes / 2) / PrefetchProgress::expectedBytes;
  p.applyRaw(R"({"component":"asr","event":"start","dir":"/d/en-us"})");
  EXPECT_EQ(p.asr, RowState::active());
  EXPECT_EQ(p.asrDir, "/d/en-us");
  p.applyRaw(R"({"component":"asr","event":"phase","fraction":0.5,"op":1,"phase":"x"})");
  EXPECT_EQ(p.asr, RowState::active()) << "a phase after the start changes nothing";
  p.applyRaw(R"({"component":"asr","event":"bytes","done":)" + std::to_string(PrefetchProgress::expectedBytes / 2) + "}");
  EXPECT_EQ(p.asr, RowState::active(half));
  p.applyRaw(R"({"component":"asr","event":"bytes","done":10})");
  EXPECT_EQ(p.asr, RowState::active(half)) << "never backwards";
  p.applyRaw(R"({"component":"asr","event":"bytes","done":999999999999})");
  EXPECT_EQ(p.asr, RowState::active(0.99));
  p.applyRaw(R"({"component":"asr","event":"bytes","done":1.5})");  // a fractional count is no line
  EXPECT_EQ(p.asrBytes, 999999999999);
  p.applyRaw("");
  p.applyRaw(R"({"event":"done","ok":true})");
  EXPECT_EQ(p.asr, RowState::active(0.99));
  p.applyRaw(R"({"component":"asr","event":"done"})");
  EXPECT_EQ(p.asr, RowState::done("downloaded"));
  p.applyRaw(R"({"component":"vad","event":"done"})");
  EXPECT_EQ(p.vad, RowState::skipped());

  PrefetchBox box;
  const auto change = box.apply(R"({"component":"asr","done":5,"event":"bytes"})");
  EXPECT_FALSE(change.log);
  EXPECT_EQ(change.bytes, 5);
  EXPECT_TRUE(box.apply(R"({"cached":true,"component":"asr","event":"done"})").log);
  const auto [asr, vad] = box.finish();
  EXPECT_EQ(asr, RowState::done("already downloaded"));
  EXPECT_EQ(vad, RowState::skipped()) << "a pending row ends skipped";

  const PrefetchLine line{"asr", "phase", 1, "downloading", 0.25, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(PrefetchLine::decode(line.encode()), line);
  EXPECT_EQ(ModelPrefetch::seedDiraz("/home/u/build/quorvan-transcribe", "/tmp/x"),
            "no install around /home/u/build/quorvan-transcribe — nothing to seed from (dev run)");
}

}  // namespace
}  // namespace quorvan::localmodels
