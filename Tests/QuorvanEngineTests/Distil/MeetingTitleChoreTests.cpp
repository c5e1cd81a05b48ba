#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "../Data/FakeStore.h"
#include "QuorvanEngine/Distil/Meeting/MeetingTitleChore.h"

namespace quorvan::engine {
namespace {

using TitleChore = MeetingTitleChore;

TEST(MeetingTitleChore, NamesAndTexts) {
  EXPECT_EQ(TitleChore::appOf("meeting:zoom:abc:def"), "Zoom");
  EXPECT_EQ(TitleChore::appOf("call:zoom"), "Call");
  EXPECT_EQ(TitleChore::appOf("meeting::zoom"), "Call");
  EXPECT_EQ(TitleChore::derivedTitle("Zoom", {"Ana", "Ben", "Cy"}), "Zoom call with Ana and 2 others");
  EXPECT_EQ(TitleChore::derivedTitle("Zoom", {"Ana", "Ben"}), "Zoom call with Ana and Ben");
  EXPECT_EQ(TitleChore::derivedTitle(TitleChore::appOf("call:zoom"), {}), "Call");
  EXPECT_EQ(TitleChore::derivedTitle("Call", {"Ana"}), "Call with Ana");
  EXPECT_EQ(TitleChore::derivedTitle("", {" \t"}), "Call");
  EXPECT_EQ(TitleChore::sanitize("  Ana\t|  Lee \xC2\xB7 ", 40), "Ana Lee");
  EXPECT_EQ(TitleChore::sanitize("\xE2\x80\xA2", 40), std::nullopt);
  EXPECT_EQ(TitleChore::sanitize("abcdef gh", 7), "abcdef");
  EXPECT_EQ(TitleChore::clean(" \"'Pricing review'\" "), "Pricing review");
  EXPECT_EQ(TitleChore::clean("\"Pricing review'"), "\"Pricing review'");
  EXPECT_FALSE(TitleChore::sane("Team sync call", ""));
  EXPECT_FALSE(TitleChore::sane("The meeting title here", ""));
  EXPECT_TRUE(TitleChore::sane("Pricing for partners", ""));
  EXPECT_TRUE(TitleChore::isUseful("one two three four"));
  EXPECT_FALSE(TitleChore::isUseful("one two  three"));

  std::vector<Utterance> lines(2);
  lines[0].stream = "me";
  lines[0].text = "hello\nthere";
  lines[1].stream = "them";
  lines[1].speaker = "Ana";
  lines[1].text = "hi";
  EXPECT_EQ(TitleChore::evidence(lines, 6000), "You: hello there\nAna: hi\n");
  EXPECT_EQ(TitleChore::evidence(lines, 18), "You: hello there\n");
  EXPECT_EQ(TitleChore::evidence(lines, 5), "You: ");
  EXPECT_EQ(TitleChore::speakers(lines), std::vector<std::string>{"Ana"});
}

class MeetingStore final : public testing::FakeDataStore {
 public:
  std::map<std::string, std::vector<Utterance>> lines;
  std::map<std::string, std::vector<RecordingState>> states;
  std::set<std::string> diarized;
  std::map<std::string, MeetingTitleRow> titles;
  int reads = 0;
  bool writeFails = false;

  std::vector<std::string> meetingsAwaitingTitle(std::int64_t) override {
    ++reads;
    std::vector<std::string> out;
    for (auto& [k, v] : lines)
      if (!titles.contains(k)) out.push_back(k);
    return out;
  }
  std::vector<RecordingState> recordingStates(const std::string& m) override { return states[m]; }
  bool diarizeDone(const std::string& m) override { return diarized.contains(m); }
  std::optional<Instant> lastSpokenAt(const std::string& m) override {
    if (lines[m].empty()) return std::nullopt;
    return lines[m].back().at;
  }
  std::vector<Utterance> utterances(const std::string& m, const std::optional<UtteranceCursor>& after,
                                    std::int64_t limit) override {
    std::vector<Utterance> out;
    for (const auto& u : lines[m])
      if ((!after || u.rowid > after->rowid) && static_cast<std::int64_t>(out.size()) < limit) out.push_back(u);
    return out;
  }
  void putMeetingTitle(const std::string& m, const std::string& title, MeetingTitleSource source, Instant at) override {
    if (writeFails) throw std::runtime_error("disk full");
    titles[m] = {m, title, source, at};
  }

  void add(const std::string& key, int total, int useful, double lastAt) {
    for (int i = 0; i < total; ++i) {
      Utterance u;
      u.meeting = key;
      u.rowid = i + 1;
      u.at = Instant(lastAt - total + i + 1);
      u.stream = i % 2 ? "them" : "me";
      if (i % 2) u.speaker = "Ana";
      u.text = i < useful ? "we agreed on the pricing tiers" : "ok";
      lines[key].push_back(u);
    }
  }
};

struct Model final : MeetingTitleModel {
  mutable std::deque<MeetingTitleReply> replies;
  mutable int asked = 0;
  MeetingTitleReply title(const std::string&, const std::string&) const override {
    ++asked;
    if (replies.empty()) return MeetingTitleReply::transportNil();
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

struct MeetingTitleFixture {
  MeetingStore store;
  Model model;
  MeetingTitleWorklist worklist;
  MeetingQuiet verdict = MeetingQuiet::quiet();
  double now = 10000;
  MeetingTitleChore chore{store,  store, model, [this] { return verdict; }, [this] { return Instant(now); }, 2, 3,
                          worklist, [] { return true; }};
};

TEST(MeetingTitleChore, OnlyQuietRunsTouchTheStore) {
  MeetingTitleFixture f;
  f.store.add("meeting:zoom:1", 20, 20, 100);
  for (auto v : {MeetingQuiet::stale(), MeetingQuiet::paused(), MeetingQuiet::inCall("Zoom")}) {
    f.verdict = v;
    f.chore.run();
  }
  EXPECT_EQ(f.store.reads, 0);
  EXPECT_TRUE(f.store.titles.empty());
}

TEST(MeetingTitleChore, SettledMeetingsGetModelOrDerivedTitles) {
  MeetingTitleFixture f;
  f.store.add("meeting:zoom:thin", 40, 7, 1000);
  f.store.add("meeting:zoom:fresh", 20, 20, f.now - 599);
  f.store.add("meeting:zoom:open", 20, 20, 1000);
  f.store.states["meeting:zoom:open"] = {RecordingState::verified, RecordingState::transcribing};
  f.store.add("meeting:zoom:ok", 20, 20, f.now - 600);
  f.store.states["meeting:zoom:ok"] = {RecordingState::verified};
  f.store.diarized = {"meeting:zoom:ok"};
  f.model.replies = {MeetingTitleReply::titled("'Pricing tiers for partners'")};
  f.chore.run();
  EXPECT_EQ(f.model.asked, 1);
  EXPECT_EQ(f.store.titles["meeting:zoom:thin"].title, "Zoom call with Ana");
  EXPECT_EQ(f.store.titles["meeting:zoom:thin"].source, MeetingTitleSource::derived);
  EXPECT_EQ(f.store.titles["meeting:zoom:ok"].title, "Pricing tiers for partners");
  EXPECT_EQ(f.store.titles["meeting:zoom:ok"].source, MeetingTitleSource::model);
  EXPECT_FALSE(f.store.titles.contains("meeting:zoom:fresh"));
  EXPECT_FALSE(f.store.titles.contains("meeting:zoom:open"));
}

TEST(MeetingTitleChore, AnUnreachableModelFallsBackAfterItsAttempts) {
  MeetingTitleFixture f;
  f.store.add("meeting:meet:1", 20, 20, 100);
  f.chore.run();
  f.chore.run();
  EXPECT_TRUE(f.store.titles.empty());
  f.chore.run();
  EXPECT_EQ(f.store.titles["meeting:meet:1"].title, "Meet call with Ana");
  // A notified meeting is titled again; a rejected answer banks the derived title.
  f.worklist.needsTitle("meeting:meet:1");
  f.model.replies = {MeetingTitleReply::titled("Team sync call")};
  f.store.titles["meeting:meet:1"].title = "old";
  f.chore.run();
  EXPECT_EQ(f.store.titles["meeting:meet:1"].title, "Meet call with Ana");
  EXPECT_EQ(f.model.asked, 4);
}

TEST(MeetingTitleChore, AFailedWriteKeepsTheMeetingInTheWorklist) {
  MeetingTitleFixture f;
  f.store.add("meeting:zoom:1", 20, 20, 100);
  f.store.writeFails = true;
  f.model.replies = {MeetingTitleReply::garbled()};
  f.chore.run();
  f.store.writeFails = false;
  f.model.replies = {MeetingTitleReply::titled("Pricing tiers for partners")};
  f.chore.run();
  EXPECT_EQ(f.store.titles["meeting:zoom:1"].title, "Pricing tiers for partners");
}

}  // namespace
}  // namespace quorvan::engine
