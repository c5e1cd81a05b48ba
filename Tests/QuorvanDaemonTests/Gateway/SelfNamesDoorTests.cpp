// The names the user goes by, through the assembled gateway over a real encrypted
// store: a save is tidied and refused when nothing is left, the list survives the
// store being closed and opened again (a daemon restart), and a save names again only
// the meeting that last asked, once, and only when the runner can name speakers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/Json.h"

using namespace quorvan;
using namespace quorvan::daemon;

namespace {

StoreHandle openStore(const quorvan::testing::TempDir& dir) {
  return std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                     std::string("self names"));
}

struct Gate {
  quorvan::testing::TempDir& dir;
  StoreHandle store;
  std::shared_ptr<AssembledGateway> gateway;
  Gate(quorvan::testing::TempDir& d, GatewayWiring wiring = {}) : dir(d), store(openStore(d)) {
    wiring.dotRoot = (d / ".quorvan").string();
    wiring.dotAnchor = d.path().string();
    gateway = makeGateway(store, [] { return Health::healthy(); }, wiring);
  }
  ~Gate() { gateway->settle(10); }
  std::string names(std::optional<std::vector<std::string>> list) {
    const auto reply = gateway->handle(wire::NotesRequest{wire::NotesRequest::SelfNames{std::move(list)}});
    // Through the wire coding, as a client receives it.
    return wire::GatewayResponse::payload(wire::GatewayResponse::fromPayload(wire::GatewayResponse::payload(reply)));
  }
};

std::string text(const std::string& t) { return R"({"text":{"_0":)" + json::encodeText(t) + "}}"; }
const std::string needed = R"({"failure":{"message":"At least one name is needed."}})";

// A runner whose speaker naming is there (or not yet), recording what it is asked to name.
class NamingRunner final : public BootRunner {
 public:
  explicit NamingRunner(bool canName) : canName_(canName) {}
  void startBeat() override {}
  void stop() override {}
  std::optional<double> lastWriteAt() override { return std::nullopt; }
  std::optional<std::function<void(const std::string&)>> nameAgainSeam() override {
    if (!canName_) return std::nullopt;
    return [this](const std::string& key) { named.push_back(key); };
  }
  std::vector<std::string> named;

 private:
  bool canName_;
};

}  // namespace

TEST(SelfNamesDoor, SavesTidiedNamesThatSurviveARestart) {
  quorvan::testing::TempDir dir;
  {
    Gate g(dir);
    EXPECT_EQ(g.names(std::nullopt), text("")) << "a fresh store holds no names";
    const struct {
      std::vector<std::string> given;
      std::string reply;
    } cases[] = {
        {{"Ada, Ada Lovelace", "  ada  "}, text("Ada, Ada Lovelace")},
        {{}, needed},
        {{" , ,", "\n"}, needed},
        {{"Ulric Quade", "UQ2222", "ulric quade"}, text("Ulric Quade, UQ2222")},
    };
    for (const auto& c : cases) EXPECT_EQ(g.names(c.given), c.reply) << json::encodeText(c.reply);
    EXPECT_EQ(g.names(std::nullopt), text("Ulric Quade, UQ2222")) << "a refused save changes nothing";
    EXPECT_EQ(g.store->selfNames(), (std::vector<std::string>{"Ulric Quade", "UQ2222"}))
        << "the meeting layer reads the same list";
  }
  Gate again(dir);
  EXPECT_EQ(again.names(std::nullopt), text("Ulric Quade, UQ2222"));
}

TEST(SelfNamesDoor, ASaveNamesAgainOnlyTheMeetingThatLastAsked) {
  quorvan::testing::TempDir dir;
  auto runner = std::make_shared<NamingRunner>(true);
  GatewayWiring wiring;
  wiring.runner = [runner] { return runner; };
  auto asked = wiring.askedSelfName;
  Gate g(dir, wiring);

  EXPECT_EQ(g.names(std::vector<std::string>{"Kim"}), text("Kim"));
  EXPECT_TRUE(runner->named.empty()) << "no ask pending, nothing re-named";

  asked->set("meeting:1");
  asked->set("meeting:2");
  EXPECT_EQ(g.names(std::vector<std::string>{}), needed);
  EXPECT_TRUE(runner->named.empty()) << "a refused save keeps the ask";
  EXPECT_EQ(g.names(std::vector<std::string>{"Kim", "Kim Lee"}), text("Kim, Kim Lee"));
  EXPECT_EQ(runner->named, (std::vector<std::string>{"meeting:2"}));
  EXPECT_EQ(g.names(std::vector<std::string>{"Kim"}), text("Kim"));
  EXPECT_EQ(runner->named.size(), 1u) << "the ask is consumed once";
}

TEST(SelfNamesDoor, WithoutSpeakerNamingTheAskWaitsForALaterSave) {
  quorvan::testing::TempDir dir;
  for (bool withRunner : {false, true}) {
    auto runner = std::make_shared<NamingRunner>(false);
    GatewayWiring wiring;
    if (withRunner) wiring.runner = [runner] { return runner; };
    auto asked = wiring.askedSelfName;
    Gate g(dir, wiring);
    asked->set("meeting:7");
    EXPECT_EQ(g.names(std::vector<std::string>{"Kim"}), text("Kim"));
    EXPECT_EQ(asked->take(), std::optional<std::string>("meeting:7")) << withRunner;
  }
}
