#include <gtest/gtest.h>

#include "QuorvanEngine/MeetingPlatform/MeetingTelemetry.h"

namespace quorvan::engine {
namespace {

std::string failureOf(const Bytes& blob) {
  try {
    AXSnapshotCodec::decode(blob);
  } catch (const TelemetryError& e) {
    EXPECT_EQ(e.kind(), TelemetryError::Kind::codecFailed);
    return e.what();
  }
  return "";
}

AXTreeSnapshot awkward() {
  return {Instant(1700000000.25), {12, -3}, {{"0/1\t%", "AX=Group\n", {{"AXDescription", "Ana=Ruiz;\t100%\n"}, {"k", ""}}},
                                           {"", "", {}}},
          true, 4};
}

TEST(MeetingEventDetail, EncodesAndDecodesEscapedPairs) {
  EXPECT_EQ(MeetingEventDetail::encode({{"a", "1"}, {"b", "x;y=z"}}), "a=1;b=x%3By%3Dz");
  EXPECT_EQ(MeetingEventDetail::decode("a=1;b=x%3By%3Dz"), (std::map<std::string, std::string>{{"a", "1"}, {"b", "x;y=z"}}));
  EXPECT_EQ(MeetingEventDetail::decode(";;a=1;noequals;=v"), (std::map<std::string, std::string>{{"a", "1"}, {"", "v"}}));
  EXPECT_EQ(MeetingEventDetail::unescape(MeetingEventDetail::escape("%3B;\n=%")), "%3B;\n=%");
  EXPECT_EQ(MeetingEventDetail::encode({}), "");
  EXPECT_EQ(meetingEventKind("mute"), std::nullopt);
  EXPECT_EQ(meetingEventKind("mute.flip"), MeetingEventKind::mute);
  EXPECT_EQ(rawValue(MeetingEventKind::segmentCut), "segment.cut");
  EXPECT_EQ(MeetingEvent(Instant(1), MeetingEventKind::mute, DetailPairs{{"muted", "1"}}).detail, "muted=1");
}

TEST(AXSnapshotCodec, RoundTripsTextAndBlob) {
  const auto snap = awkward();
  EXPECT_EQ(AXSnapshotCodec::parse(AXSnapshotCodec::text(snap)), snap);
  EXPECT_EQ(AXSnapshotCodec::decode(AXSnapshotCodec::encode(snap)), snap);
  const AXTreeSnapshot empty{Instant(1700000000), {}, {}, false, 0};
  EXPECT_EQ(AXSnapshotCodec::text(empty), "v1 at=1700000000.0 pids= truncated=0 redacted=0 nodes=0\n");
  EXPECT_EQ(AXSnapshotCodec::decode(AXSnapshotCodec::encode(empty)), empty);
}

TEST(AXSnapshotCodec, ParsesLeniently) {
  EXPECT_EQ(AXSnapshotCodec::parse("v2 at=1"), std::nullopt);
  EXPECT_EQ(AXSnapshotCodec::parse("x1 at=1"), std::nullopt);
  EXPECT_EQ(AXSnapshotCodec::parse("v1 pids=1"), std::nullopt);
  EXPECT_EQ(AXSnapshotCodec::parse("v1 at=soon"), std::nullopt);
  const auto s = AXSnapshotCodec::parse("v0 at=5 pids=12,,x,34 truncated=true redacted=x\nonly\na\t\tk=v\n\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pids, (std::vector<std::int32_t>{12, 34}));
  EXPECT_FALSE(s->truncated);
  EXPECT_EQ(s->redactedNodes, 0);
  ASSERT_EQ(s->nodes.size(), 1u);
  EXPECT_EQ(s->nodes[0], (AXNode{"a", "", {{"k", "v"}}}));
}

TEST(AXSnapshotCodec, RefusesDamagedBlobs) {
  const auto good = AXSnapshotCodec::encode(awkward());
  EXPECT_EQ(failureOf(Bytes(good.begin(), good.begin() + 8)), "blob shorter than its header");
  auto hash = good;
  hash[5] ^= 0x40;
  EXPECT_EQ(failureOf(hash), "snapshot checksum mismatch");
  for (std::size_t i = 8; i < good.size(); ++i) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      auto flipped = good;
      flipped[i] ^= bit;
      const auto why = failureOf(flipped);
      // Only the padding bits after the last code carry nothing: then the snapshot is intact.
      if (why.empty()) {
        EXPECT_EQ(AXSnapshotCodec::decode(flipped), awkward()) << i;
      } else {
        EXPECT_TRUE(why.rfind("zlib decode wrote ", 0) == 0 || why == "snapshot checksum mismatch") << i << why;
      }
    }
  }
  auto big = good;
  big[0] = 0, big[1] = 0, big[2] = 0, big[3] = 4;  // 64 MiB
  EXPECT_EQ(failureOf(big), "implausible raw size 67108864");
  big[0] = big[1] = big[2] = 0xFF, big[3] = 3;  // 64 MiB - 1 passes the size test
  EXPECT_EQ(failureOf(big).rfind("zlib decode wrote ", 0), 0u);
}

}  // namespace
}  // namespace quorvan::engine
