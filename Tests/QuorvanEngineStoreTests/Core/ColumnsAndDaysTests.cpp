// Column codecs shared by every reader and writer, and the UTC day texts that name
// the frame files.
#include <gtest/gtest.h>

#include "QuorvanEngineStore/FrameStore.h"
#include "QuorvanEngineStore/RepublishTimings.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace {

using namespace quorvan::store;
using quorvan::engine::Instant;

TEST(StoreColumns, CodesColumnsTheOneWayEveryReaderExpects) {
  EXPECT_EQ(StoreColumns::enc(std::optional(quorvan::engine::WindowID{"a", 3})), "{\"bundle\":\"a\",\"number\":3}");
  EXPECT_EQ(StoreColumns::dec<quorvan::engine::WindowID>(std::string("{\"bundle\":\"a\",\"number\":3}")),
            (quorvan::engine::WindowID{"a", 3}));
  EXPECT_EQ(StoreColumns::dec<quorvan::engine::WindowID>(std::nullopt), std::nullopt);
  EXPECT_ANY_THROW(StoreColumns::dec<quorvan::engine::WindowID>(std::string("not json")));

  // Keys sorted at every depth, slashes escaped, numbers as written.
  EXPECT_EQ(StoreColumns::sortedText(quorvan::Json::parse(R"({"b":{"z":-1,"a":"x/y"},"a":2.5,"c":[{"y":1,"x":0}]})")),
            R"({"a":2.5,"b":{"a":"x\/y","z":-1},"c":[{"x":0,"y":1}]})");
  EXPECT_EQ(StoreColumns::relativeScores({-4, -2, 0}), (std::vector<double>{1.0, 0.5, 0.0}));
  EXPECT_EQ(StoreColumns::relativeScores({1, 2}), (std::vector<double>{1.0, 1.0}));
  EXPECT_TRUE(StoreColumns::relativeScores({}).empty());

  auto seq = StoreColumns::sequenceJSON("meeting:zoom:abc:def");
  ASSERT_TRUE(seq);
  auto decoded = StoreColumns::dec<quorvan::engine::Sequence>(seq);
  EXPECT_EQ(StoreColumns::enc(decoded), seq);
  EXPECT_NE(seq->find("abc:def"), std::string::npos);
  EXPECT_EQ(StoreColumns::sequenceJSON("meeting::x"), std::nullopt);
  EXPECT_EQ(StoreColumns::sequenceJSON("run:a:b"), std::nullopt);

  for (const auto& text : {std::optional<std::string>(), std::optional<std::string>("{}"),
                           std::optional<std::string>("not json")})
    EXPECT_EQ(StoreColumns::subKind(text), "none");
  EXPECT_EQ(StoreColumns::subKind(StoreColumns::enc(std::optional(
                quorvan::engine::Sub{quorvan::engine::Sub::Url{"https://x.org/a"}}))),
            "url");

  EXPECT_EQ(StoreColumns::parseClean("t", "stripped:12"), (quorvan::engine::CleanText{"t", false, 12}));
  for (const char* p : {"stripped:", "stripped:x", "stripped"})
    EXPECT_EQ(StoreColumns::parseClean("t", p), (quorvan::engine::CleanText{"t", false, std::nullopt})) << p;
  EXPECT_EQ(StoreColumns::parseClean("t", "verbatim"), (quorvan::engine::CleanText{"t", true, std::nullopt}));
}

TEST(FrameStore, NamesFilesByTheUtcDay) {
  EXPECT_EQ(FrameStore::day(Instant(0)), "1970-01-01");
  EXPECT_EQ(FrameStore::day(Instant(1741305600.0 - 0.5)), "2025-03-06");
  EXPECT_EQ(FrameStore::dayStart("2025-03-07"), Instant(1741305600.0));
  for (const char* bad : {"2025-3-7", "notes", "2025-02-30", "2025-03-07x"})
    EXPECT_EQ(FrameStore::dayStart(bad), std::nullopt) << bad;
}

TEST(RepublishTimings, KeepsMaximaAndCounts) {
  RepublishTimings t;
  t.chunk(0.5);
  t.chunk(0.2);
  t.promoted(1.0, "a");
  t.promoted(0.5, "b");
  for (int i = 0; i < 3; ++i) t.retired(0.1);
  EXPECT_EQ(t.chunks(), 2);
  EXPECT_EQ(t.longestChunk(), 0.5);
  EXPECT_EQ(t.promote(), 1.0);
  EXPECT_EQ(t.retiredCopy(), "b");
  EXPECT_EQ(t.retires(), 3);
  t.reset();
  EXPECT_EQ(t.retires(), 0);
  EXPECT_EQ(t.retiredCopy(), "");
}

}  // namespace
