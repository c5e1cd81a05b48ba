#include <gtest/gtest.h>

#include "QuorvanEngine/Transcribe/DiarizeJoin.h"
#include "QuorvanEngine/Transcribe/DiarizeTimeline.h"

namespace quorvan::engine {
namespace {

TEST(TranscribeDiarizeReport, DecodesAllOrNothing) {
  EXPECT_EQ(DiarizeReport::decode(R"({"buckets":[],"processed_seconds":0})"), (DiarizeReport{{}, 0}));
  EXPECT_EQ(DiarizeReport::decode(R"({"buckets":[{"bucketId":"","start":3,"end":5,"confidence":0.9},
                                               {"bucketId":"B","start":-1,"end":-2}],"processed_seconds":7,"x":null})"),
            (DiarizeReport{{{"", 3.0, 5.0}, {"B", -1, -2}}, 7}));
  for (const char* bad : {R"({"buckets":[{"bucketId":"A","start":0,"end":1}]})",
                          R"({"buckets":null,"processed_seconds":1})",
                          R"({"buckets":[{"bucketId":null,"start":0,"end":1}],"processed_seconds":1})",
                          R"({"buckets":[{"bucketId":"A","start":"0","end":1}],"processed_seconds":1})",
                          R"({"buckets":[{"bucketId":"A","end":1}],"processed_seconds":1})", "", "[]", "{"}) {
    EXPECT_EQ(DiarizeReport::decode(bad), std::nullopt) << bad;
  }
  const DiarizeReport r{{{"A", 0.5, 1.25}}, 9};
  EXPECT_EQ(DiarizeReport::decode(r.encode()), r);
}

TEST(TranscribeDiarizeReport, SpansMapBackToTheMeetingClockPerSegment) {
  const double T = 1'700'000'000;
  const std::vector<DiarizeJoin::Segment> segs{{0, T, 60}, {60, T + 75, 60}};
  const auto out = DiarizeJoin::buckets({{{"A", 58, 63}, {"B", 60, 60.5}, {"A", 120, 121}, {"C", 59, 60}}, 120}, segs);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (VoiceBucket{"A", {{Instant(T + 58), Instant(T + 60)}, {Instant(T + 75), Instant(T + 78)}}}));
  EXPECT_EQ(out[1], (VoiceBucket{"B", {{Instant(T + 75), Instant(T + 75.5)}}}));
  EXPECT_EQ(out[2], (VoiceBucket{"C", {{Instant(T + 59), Instant(T + 60)}}}));  // touching B's edge adds nothing
}

TEST(TranscribeDiarizeReport, TimelineOrdersByPlainStringOrder) {
  const auto ordered = DiarizeTimeline::order({{"b2", {}}, {"a", {}}, {"b10", {}}});
  EXPECT_EQ(ordered[0].id, "a");
  EXPECT_EQ(ordered[1].id, "b10");
  EXPECT_EQ(ordered[2].id, "b2");
  const auto locked = DiarizeTimeline::rebuild({{"B", {{Instant(8), Instant(20)}}}, {"A", {{Instant(0), Instant(10)}}}},
                                               {{Instant(7), Instant(12)}});
  EXPECT_EQ(locked, (std::vector<VoiceBucket>{{"A", {{Instant(0), Instant(7)}}}, {"B", {{Instant(7), Instant(20)}}}}));
}

}  // namespace
}  // namespace quorvan::engine
