#include <gtest/gtest.h>

#include <stdexcept>

#include "../Data/FakeStore.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"

namespace quorvan::engine {
namespace {

MeetingLine line(double at, std::string stream, std::optional<std::string> speaker) {
  MeetingLine l;
  l.at = Instant(at);
  l.stream = std::move(stream);
  l.speaker = std::move(speaker);
  return l;
}

TEST(MeetingRollup, NamesVoicesAndDisplayNames) {
  const std::vector<MeetingLine> lines{line(5, "them", "Ana"), line(3, "them", "Ana "), line(9, "them", "Ben"),
                                       line(4, "them", "   "), line(6, "me", "Me"),
                                       line(7, "them", "Jos\xC3\xA9"), line(8, "them", "Jose\xCC\x81")};
  const auto r = MeetingRollup::fold(lines);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->started, Instant(3));
  EXPECT_EQ(r->ended, Instant(9));
  EXPECT_EQ(r->speakers, 5);  // Ana, Ben, Me and two spellings of José
  EXPECT_EQ(r->attendees,
            (std::vector<std::string>{"Ana", "Ana ", "Ben", "Jos\xC3\xA9", "Jose\xCC\x81"}));
  EXPECT_EQ(r->unnamedFarLines, 1);
  EXPECT_EQ(r->meLines, 1);
  EXPECT_EQ(MeetingRollup::displayNames({"Ana", "Ana ", " ", "Ben"}), (std::vector<std::string>{"Ana", "Ben"}));
  EXPECT_EQ(MeetingRollup::name(std::string("  x ")), "x");
  EXPECT_EQ(MeetingRollup::name(std::string("  ")), std::nullopt);
  MeetingRollup::Rollup v;
  v.speakers = 2;
  v.meLines = 3;
  v.unnamedFarLines = 5;
  EXPECT_EQ(v.floorVoices(), 3);
  v.unnamedFarLines = 4;
  EXPECT_EQ(v.floorVoices(), 2);
  v.unnamedFarLines = 5;
  v.meLines = 0;
  EXPECT_EQ(v.floorVoices(), 2);
  EXPECT_FALSE(MeetingRollup::fold({}));
}

class RollupStore final : public testing::FakeDataStore {
 public:
  std::map<std::string, std::optional<MeetingRollup::Rollup>> rows;
  std::vector<MeetingLine> meetingLines(const std::string& m) override {
    if (m == "bad") throw std::runtime_error("locked");
    if (m == "empty") return {};
    return {line(1, "me", std::nullopt)};
  }
  void putMeetingRollup(const std::string& m, const std::optional<MeetingRollup::Rollup>& r, Instant) override {
    rows[m] = r;
  }
};

TEST(MeetingRollup, RefreshingRowsStopsAtTheFirstError) {
  RollupStore store;
  EXPECT_THROW(refreshMeetingRows(store, store, {"a", "bad", "c"}), std::runtime_error);
  EXPECT_TRUE(store.rows.contains("a"));
  EXPECT_FALSE(store.rows.contains("c"));
  MeetingRollup(store, store, [] { return Instant(42); }).refresh("empty");
  EXPECT_EQ(store.rows.at("empty"), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
