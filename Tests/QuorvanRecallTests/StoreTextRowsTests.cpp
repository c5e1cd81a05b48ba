#include <gtest/gtest.h>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanRecall/Text/StoreTextRows.h"

namespace quorvan::recall {
namespace {

std::map<TextKey, std::vector<TextRow>> collect(const StoreTextRows& source, TextKind kind) {
  std::map<TextKey, std::vector<TextRow>> out;
  source.rows(kind, [&](const TextKey& k, const std::vector<TextRow>& rows) { out[k] = rows; });
  return out;
}

engine::Moment moment(std::int64_t id, double at, std::string title) {
  engine::Moment m;
  m.id = id;
  m.at = Instant(at);
  m.window = {"org.example.editor", 1};
  m.title = std::move(title);
  return m;
}

TEST(StoreTextRows, ReadsEveryKindThroughTheReadContracts) {
  auto data = std::make_shared<engine::InMemoryDataStore>();
  auto notes = std::make_shared<engine::InMemoryNotesStore>();
  notes->write("deploy on friday", "why", "test", Instant(1));
  data->append(moment(1, 100, "Editor"), std::string("alpha beta\ngamma"), {}, {});
  data->putMomentSlices(1, {{0, 0, 0}, {1, 1, 1}});
  data->append(moment(2, 200, "  "));  // blank title, no slices: not handed
  for (int i = 0; i < 4001; ++i) data->putUtterance("zoom:1", "line " + std::to_string(i), "me", std::nullopt, Instant(i), 0);

  EXPECT_TRUE(collect(StoreTextRows(data, nullptr), TextKind::memory).empty());
  const StoreTextRows source(data, notes);
  auto memories = collect(source, TextKind::memory);
  ASSERT_EQ(memories.size(), 1u);
  EXPECT_EQ(memories.begin()->second.at(0).words, (std::vector<std::string>{"deploy", "on", "friday"}));

  auto moments = collect(source, TextKind::moment);
  ASSERT_EQ(moments.size(), 1u);
  const auto& rows = moments.at(TextKey::moment(1));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "Editor");
  EXPECT_EQ(rows[1].id, "1#0");
  EXPECT_EQ(rows[1].text, "alpha beta");
  EXPECT_EQ(rows[2].text, "gamma");
  EXPECT_EQ(rows[2].at, Instant(100));

  // 4001 lines arrive whole, across three pages, in time order.
  auto meetings = collect(source, TextKind::meeting);
  ASSERT_EQ(meetings.size(), 1u);
  const auto& lines = meetings.at(TextKey::meeting("zoom:1"));
  ASSERT_EQ(lines.size(), 4001u);
  EXPECT_EQ(lines.front().text, "line 0");
  EXPECT_EQ(lines.back().text, "line 4000");
  EXPECT_EQ(lines.back().parent, "zoom:1");
  EXPECT_FALSE(source.meeting("nobody"));
}

}  // namespace
}  // namespace quorvan::recall
