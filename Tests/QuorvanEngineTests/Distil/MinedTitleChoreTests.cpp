#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "../Data/FakeStore.h"
#include "QuorvanEngine/Distil/MinedTitleChecks.h"

namespace quorvan::engine {
namespace {

const std::string body =
    "The quarterly invoice reconciliation spreadsheet lists vendor payments, overdue balances and the notes "
    "written for the finance review.";  // over 100 characters

class MineStore final : public testing::FakeDataStore {
 public:
  using DataStore::unminedLowSignal;
  std::vector<Moment> rows;  // newest first
  std::map<std::int64_t, std::string> raw;
  std::map<std::int64_t, CleanText> clean;
  std::map<std::string, std::optional<std::string>> mined;
  std::vector<std::string> appTexts;
  int reads = 0;
  bool writeFails = false;

  std::vector<Moment> unminedLowSignal(std::int64_t, const DelegateList&, std::int64_t limit,
                                       std::int64_t offset) override {
    ++reads;
    std::vector<Moment> out;
    std::int64_t skipped = 0;
    for (const auto& m : rows) {
      if (mined.contains("m:" + std::to_string(m.id))) continue;
      if (skipped++ < offset) continue;
      if (static_cast<std::int64_t>(out.size()) >= limit) break;
      out.push_back(m);
    }
    return out;
  }
  std::optional<std::string> text(std::int64_t id) override {
    ++reads;
    if (auto it = raw.find(id); it != raw.end()) return it->second;
    return std::nullopt;
  }
  std::optional<CleanText> cleanText(std::int64_t id) override {
    if (auto it = clean.find(id); it != clean.end()) return it->second;
    return std::nullopt;
  }
  std::vector<std::string> recentAppTexts(const std::string&, std::int64_t) override { return appTexts; }
  void putMinedTitle(const std::string& ref, std::int64_t, const std::optional<std::string>& title) override {
    if (writeFails) throw std::runtime_error("disk full");
    mined[ref] = title;
  }

  void add(std::int64_t id, const std::string& app = "Numbers", const std::string& window = "Budget.numbers",
           const std::string& cleanText = body, bool verbatim = false) {
    Moment m;
    m.id = id;
    m.app = app;
    m.title = window;
    rows.insert(rows.begin(), m);
    raw[id] = "raw " + cleanText;
    clean[id] = CleanText{cleanText, verbatim, verbatim ? std::nullopt : std::optional<std::int64_t>(0)};
  }
  std::optional<std::optional<std::string>> entry(std::int64_t id) const {
    if (auto it = mined.find("m:" + std::to_string(id)); it != mined.end()) return it->second;
    return std::nullopt;
  }
};

struct ScriptedMomentModel final : MomentTitleModel {
  mutable std::deque<MomentTitleReply> replies;
  mutable std::deque<AppSubjectVerdict> verdicts;
  struct Ask {
    std::string ocr;
    std::optional<std::string> feedback;
  };
  mutable std::vector<Ask> asked;
  MomentTitleReply title(const std::string&, const std::string&, const std::string& ocr,
                         const std::optional<std::string>& feedback) const override {
    asked.push_back({ocr, feedback});
    if (replies.empty()) return MomentTitleReply::transportNil();
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
  AppSubjectVerdict appSubject(const std::string&, const std::string&) const override {
    if (verdicts.empty()) return AppSubjectVerdict::transportNil();
    auto v = verdicts.front();
    verdicts.pop_front();
    return v;
  }
};

struct MinedFixture {
  MineStore store;
  ScriptedMomentModel model;
  bool ready = true;
  MinedTitleChore chore{store, model, DelegateList::seed(), 6, 3, [this] { return ready; }};
};

using R = MomentTitleReply;
// An entry banked with no title: the moment was refused.
const std::optional<std::optional<std::string>> refused{std::optional<std::string>()};

TEST(MinedTitleChore, ANotReadyModelTouchesNothing) {
  MinedFixture f;
  f.store.add(1);
  f.ready = false;
  f.chore.run();
  EXPECT_EQ(f.store.reads, 0);
}

TEST(MinedTitleChore, FirstAnswersTable) {
  struct Case {
    const char* name;
    std::vector<MomentTitleReply> replies;
    std::optional<std::optional<std::string>> entry;  // nothing: no entry written
  };
  const std::vector<Case> cases{
      {"accepted", {R::titled("  Reconciling vendor invoices \n")}, std::optional<std::string>("Reconciling vendor invoices")},
      {"garbled", {R::garbled()}, std::optional<std::string>()},
      {"transport", {R::transportNil()}, std::nullopt},
      {"blank", {R::titled("   ")}, std::optional<std::string>()},
      {"window echo", {R::titled("Budget numbers")}, std::optional<std::string>()},
      {"app echo retried later", {R::titled("Numbers window")}, std::nullopt},
      {"exemplar echo retried later", {R::titled("Team Sync Discussion")}, std::nullopt},
      {"scaffold", {R::titled("Reading screen text here")}, std::optional<std::string>()},
      {"garble fixed", {R::titled("Numbrs ledger cleanup"), R::titled("Ledger cleanup")}, std::optional<std::string>("Ledger cleanup")},
      {"garble still garbled", {R::titled("Numbrs ledger cleanup"), R::titled("Numbrs cleanup")}, std::optional<std::string>()},
      {"app word stripped on garbled retry", {R::titled("Numbers vendor ledger"), R::garbled()}, std::optional<std::string>("vendor ledger")},
      {"app word retry fixed", {R::titled("Numbers vendor ledger"), R::titled("Vendor ledger review")}, std::optional<std::string>("Vendor ledger review")},
  };
  for (const auto& c : cases) {
    MinedFixture f;
    f.store.add(7);
    f.model.replies.assign(c.replies.begin(), c.replies.end());
    f.chore.run();
    EXPECT_EQ(f.store.entry(7), c.entry) << c.name;
  }
}

TEST(MinedTitleChore, AnAppSubjectTitleIsKeptWithTheAppsName) {
  MinedFixture f;
  f.store.add(7);
  f.model.replies = {R::titled("Numbers vendor ledger"), R::titled("Numbers chart styling")};
  f.model.verdicts = {AppSubjectVerdict::subject(true)};
  f.chore.run();
  EXPECT_EQ(f.store.entry(7), std::optional<std::string>("Numbers chart styling"));
  ASSERT_EQ(f.model.asked.size(), 2u);
  EXPECT_EQ(f.model.asked[1].feedback,
            "Your previous answer \"Numbers vendor ledger\" was rejected: it names the app instead of the work. Name "
            "the work itself.");
}

TEST(MinedTitleChore, ThinVerbatimSkippedAndCappedEvidence) {
  MinedFixture f;
  f.store.add(1, "Numbers", "w", std::string(99, 'x'));
  f.store.add(2, "Numbers", "w", std::string(100, 'x'));
  f.store.add(3, "Numbers", "w", body, true);
  f.store.add(4, "System Settings", "w");
  f.store.add(5, "Numbers", "w", std::string(1300, 'y'));
  f.chore.run();
  EXPECT_EQ(f.store.entry(1), refused);
  EXPECT_EQ(f.store.entry(4), refused);
  EXPECT_FALSE(f.store.entry(3));  // verbatim: neither titled nor refused
  ASSERT_EQ(f.model.asked.size(), 2u);
  EXPECT_EQ(f.model.asked[0].ocr.size(), 1200u);  // newest first: moment 5
  EXPECT_EQ(f.model.asked[1].ocr, std::string(100, 'x'));
}

TEST(MinedTitleChore, TheDesktopsOwnToolsAreNeverTitled) {
  struct Case {
    const char* app;
    bool skipped;
  };
  for (const auto& c : std::vector<Case>{{"Files", true},
                                         {"org.gnome.Nautilus", true},
                                         {"System Monitor", true},
                                         {"gnome-system-monitor", true},
                                         {"Settings", true},
                                         {"dolphin", true},
                                         {"Thunar", true},
                                         {"Activity Monitor", false},  // not a Linux app
                                         {"Terminal", false},
                                         {"Numbers", false}})
    EXPECT_EQ(MinedTitleChore::skipApps().contains(c.app), c.skipped) << c.app;
}

TEST(MinedTitleChore, EchoesAreRetriedUntilTheAttemptsRunOut) {
  MinedFixture f;
  f.store.add(1);
  f.model.replies = {R::titled("Numbers app"), R::titled("Numbers app"), R::titled("Numbers app")};
  f.chore.run();
  f.chore.run();
  EXPECT_FALSE(f.store.entry(1));
  f.chore.run();
  EXPECT_EQ(f.store.entry(1), refused);  // echo-cap
}

TEST(MinedTitleChore, AFailingWriteLeavesTheMomentUnmined) {
  MinedFixture f;
  f.store.add(1);
  f.store.writeFails = true;
  f.model.replies = {R::titled("Reconciling vendor invoices")};
  f.chore.run();
  EXPECT_FALSE(f.store.entry(1));
  f.store.writeFails = false;
  f.model.replies = {R::titled("Reconciling vendor invoices")};
  f.chore.run();
  EXPECT_EQ(f.store.entry(1), std::optional<std::string>("Reconciling vendor invoices"));
}

}  // namespace
}  // namespace quorvan::engine
