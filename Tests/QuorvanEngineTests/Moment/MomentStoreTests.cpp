#include <gtest/gtest.h>

#include <stdexcept>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Moment/MomentStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineTests/Data/FakeStore.h"

namespace quorvan::engine {
namespace {

// Records every write-through; throws on the operations named in `failing`.
class ScriptedStore : public testing::FakeDataStore {
 public:
  using FakeDataStore::append;
  using FakeDataStore::close;
  using FakeDataStore::stampDwell;
  std::vector<std::string> writes;
  std::set<std::string> failing;

  void note(const std::string& what) {
    writes.push_back(what);
    auto op = what.substr(0, what.find(' '));
    if (failing.count(op)) throw std::runtime_error("database is locked");
  }
  void append(const Moment& m, const std::optional<std::string>& text, const std::optional<std::vector<TextLine>>&,
              const std::vector<std::string>& refs, const std::vector<MomentSighting>&,
              const std::optional<std::string>& session) override {
    note("append " + std::to_string(m.id) + " text=" + text.value_or("-") + " refs=" + std::to_string(refs.size()) +
         " session=" + session.value_or("-"));
  }
  void close(std::int64_t id, std::int64_t d, std::int64_t ai, std::int64_t act, bool proc) override {
    note("close " + std::to_string(id) + " " + std::to_string(d) + "/" + std::to_string(ai) + "/" +
         std::to_string(act) + "/" + (proc ? "1" : "0"));
  }
  void stampDwell(std::int64_t id, std::int64_t d, std::int64_t, std::int64_t, bool) override {
    note("stamp " + std::to_string(id) + " " + std::to_string(d));
  }
  void deleteMoment(std::int64_t id) override { note("delete " + std::to_string(id)); }
  void prune(Instant h, const LedgerInvalidation&) override { note("prune " + std::to_string(h.seconds)); }
  void putSessionFacts(const std::string& tool, const std::string& session, const AgentSessionFacts&,
                       const std::optional<std::string>&, Instant) override {
    note("facts " + tool + ":" + session);
  }
  void fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title) override {
    note("title " + tool + ":" + session + " " + title);
  }
};

Moment storedMoment(std::int64_t id, double at, FocusState state = FocusState::live) {
  return Moment{.id = id, .at = Instant(at), .window = WindowID{"com.example.app", 9}, .app = "App",
                .focusState = state};
}

class MomentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::redirect((dir_ / "trace.log").string(), (dir_ / "quorvan.log").string());
    Trace::setEnabled(true);
  }
  void TearDown() override { Trace::setEnabled(false); }
  std::string trace() const { return quorvan::testing::readFile(dir_ / "trace.log"); }

  quorvan::testing::TempDir dir_;
  std::shared_ptr<ScriptedStore> store_ = std::make_shared<ScriptedStore>();
};

TEST_F(MomentStoreTest, WithoutAStoreEverythingStaysInMemory) {
  MomentStore w;
  w.append(storedMoment(1, 10), "text", std::nullopt, {"cwd:/x"}, {MomentSighting{"Ann", std::nullopt, "from"}}, "s");
  w.close(1, 5, 0, 0, false);
  w.deleteMoment(7);
  EXPECT_EQ(w.persistFailures(), 0);
  ASSERT_TRUE(w.moment(1));
  EXPECT_EQ(w.moment(1)->focusState, FocusState::focused);
  EXPECT_EQ(w.text(1), "text");
  EXPECT_EQ(w.people(1), std::vector<std::string>{"Ann"});
}

TEST_F(MomentStoreTest, AppendHoldsOnlyWhatHasContentAndWritesThrough) {
  MomentStore w(store_);
  w.append(storedMoment(2, 10), std::nullopt, std::nullopt, {}, {}, std::nullopt);
  EXPECT_TRUE(w.moment(2));
  EXPECT_TRUE(w.texts().empty());
  EXPECT_TRUE(w.refsByID().empty());
  EXPECT_TRUE(w.sessionByID().empty());
  EXPECT_TRUE(w.peopleByID().empty());
  w.append(storedMoment(1, 5), "ocr", std::nullopt, {"session:codex:a1"}, {{"Ann", "a@x", "from"}, {"Bo", {}, "to"}}, "b2");
  EXPECT_EQ(w.session(1), "a1");
  EXPECT_EQ(w.people(1), (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(w.all().front().id, 1);
  EXPECT_EQ(store_->writes,
            (std::vector<std::string>{"append 2 text=- refs=0 session=-", "append 1 text=ocr refs=1 session=b2"}));
}

TEST_F(MomentStoreTest, SessionFallsBackToTheGivenOne) {
  MomentStore w;
  w.append(storedMoment(1, 1), std::nullopt, std::nullopt, {"session:codex"}, {}, "b2");
  EXPECT_EQ(w.session(1), "b2");
  w.append(storedMoment(2, 1));
  EXPECT_FALSE(w.session(2));
}

TEST_F(MomentStoreTest, CloseBelowTheFloorDropsTheMomentUnlessAIWorked) {
  MomentStore w(store_, 10);
  w.append(storedMoment(1, 1), "t");
  w.append(storedMoment(2, 2, FocusState::background));
  w.close(1, 9, 0, 0, false);
  EXPECT_FALSE(w.moment(1));
  EXPECT_FALSE(w.text(1));
  w.close(2, 9, 1, 4, true);
  ASSERT_TRUE(w.moment(2));
  EXPECT_EQ(w.moment(2)->focusState, FocusState::focused);
  EXPECT_EQ(w.moment(2)->dwellActive, 4);
  w.close(99, 50, 0, 0, false);  // not held: nothing written
  EXPECT_EQ(store_->writes, (std::vector<std::string>{"append 1 text=t refs=0 session=-", "append 2 text=- refs=0 session=-",
                                                      "delete 1", "close 2 9/1/4/1"}));
  EXPECT_NE(trace().find("dwell-floor DROP moment 1 [App] dwell=9s ai=0s < floor 10s — window win:com.example.app:9"),
            std::string::npos);
}

TEST_F(MomentStoreTest, StampDwellOnlyTouchesTheLiveMoment) {
  MomentStore w(store_);
  w.append(storedMoment(1, 1, FocusState::background));
  w.append(storedMoment(2, 2, FocusState::live));
  store_->writes.clear();
  w.stampDwell(1, 30, 0, 0, false);
  w.stampDwell(2, 30, 1, 2, true);
  w.stampDwell(3, 30, 0, 0, false);
  EXPECT_EQ(w.moment(1)->dwellAttended, 0);
  EXPECT_EQ(w.moment(2)->dwellAttended, 30);
  EXPECT_EQ(w.moment(2)->focusState, FocusState::live);
  EXPECT_EQ(store_->writes, (std::vector<std::string>{"stamp 2 30"}));
}

TEST_F(MomentStoreTest, FailedWritesAreCountedTracedAndKeepTheMemoryCopy) {
  MomentStore w(store_);
  store_->failing = {"append", "prune", "facts", "delete"};
  w.append(storedMoment(1, 100), "t");
  EXPECT_EQ(w.persistFailures(), 1);
  EXPECT_TRUE(w.moment(1));
  w.putSessionFacts("codex", "s1", {}, std::nullopt, Instant(1));
  w.deleteMoment(1);
  w.prune(Instant(1700000000.5), LedgerInvalidation::noLedgerExists());
  EXPECT_EQ(w.persistFailures(), 4);
  std::string t = trace();
  for (const char* line : {"[store] PERSIST FAILED — append moment 1: database is locked",
                           "PERSIST FAILED — session facts codex:s1: database is locked",
                           "PERSIST FAILED — drop moment 1: database is locked",
                           "PERSIST FAILED — prune < 1700000000.5: database is locked"})
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  w.fillSessionTitle("codex", "s1", "T");
  EXPECT_EQ(w.persistFailures(), 4);
}

// Distillation is told of each moment the store took that it may now distil: a close,
// an append of a moment already settled; not a live one, a drop, a stamp or a failed write.
TEST_F(MomentStoreTest, SettledMomentsTheStoreTookAreTold) {
  MomentStore w(store_, 10);
  std::vector<std::string> told;
  w.onSettled([&] { told.push_back(store_->writes.back()); });
  w.append(storedMoment(1, 1), "t");                                  // live
  w.stampDwell(1, 12, 0, 0, false);                             // still live
  w.append(storedMoment(2, 2, FocusState::background), "transcript");  // settled at once
  w.appendWithPosition(storedMoment(3, 3, FocusState::background), "line", {}, TranscriptPosition{});
  w.close(1, 12, 0, 0, false);                                  // sealed
  w.append(storedMoment(4, 4), "brief");
  w.close(4, 3, 0, 0, false);  // below the floor: dropped, nothing to distil
  store_->failing = {"append", "close"};
  w.append(storedMoment(5, 5, FocusState::focused), "lost");
  w.append(storedMoment(6, 6), "u");
  w.close(6, 20, 0, 0, false);
  EXPECT_EQ(told, (std::vector<std::string>{"append 2 text=transcript refs=0 session=-",
                                            "append 3 text=line refs=0 session=-", "close 1 12/0/0/0"}));
}

TEST_F(MomentStoreTest, TrimKeepsTheHorizonAndPruneWritesThrough) {
  MomentStore w(store_);
  w.append(storedMoment(1, 99, FocusState::focused), "a", std::nullopt, {"cwd:/x"});
  w.append(storedMoment(2, 100, FocusState::focused));
  w.trimInMemory(Instant(100));
  EXPECT_FALSE(w.moment(1));
  EXPECT_FALSE(w.text(1));
  EXPECT_TRUE(w.refs(1).empty());
  EXPECT_TRUE(w.moment(2));
  store_->writes.clear();
  w.prune(Instant(101), LedgerInvalidation::noLedgerExists());
  EXPECT_TRUE(w.all().empty());
  ASSERT_EQ(store_->writes.size(), 1u);
  EXPECT_EQ(store_->writes[0].rfind("prune 101", 0), 0u);
}

}  // namespace
}  // namespace quorvan::engine
