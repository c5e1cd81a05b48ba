#include <gtest/gtest.h>

#include "QuorvanEngine/Transcribe/BurnGate.h"
#include "QuorvanEngine/Transcribe/HelperExit.h"
#include "QuorvanEngine/Transcribe/TranscribeReport.h"

namespace quorvan::engine {
namespace {

TEST(TranscribeReportRead, AcceptsWhatTheToolMayWrite) {
  const auto r = TranscribeReport::decode(R"({"rows":[
      {"offset":1,"text":"hi there","words":[{"offset":1,"end":1.5,"word":"hi","x":1},{"offset":1.5,"end":2,"word":"there"}]},
      {"offset":3.25,"text":"no words"},
      {"offset":4,"text":"empty","words":[]},
      {"offset":5,"text":"null","words":null}],
    "processed_seconds":60,"mic_floor_dropped_seconds":null,"extra":{"any":[1]}})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rows.size(), 4u);
  EXPECT_EQ(r->rows[0].words->at(1), (TranscribeWord{1.5, 2, "there"}));
  EXPECT_EQ(r->rows[1].words, std::nullopt);
  EXPECT_EQ(r->rows[2].words, std::vector<TranscribeWord>{});
  EXPECT_EQ(r->rows[3].words, std::nullopt);
  EXPECT_EQ(r->processedSeconds, 60);
  EXPECT_EQ(r->micFloorDroppedSeconds, std::nullopt);
  EXPECT_EQ(TranscribeReport::decode(r->encode()), r);
  EXPECT_EQ(TranscribeReport::decode(R"({"rows":[],"processed_seconds":1,"mic_floor_dropped_seconds":0})")
                ->micFloorDroppedSeconds,
            0.0);
}

TEST(TranscribeReportRead, RefusesTheWholeReportOnAnyFault) {
  for (const char* bad : {
           R"({"processed_seconds":1})",
           R"({"rows":[]})",
           R"({"rows":[],"processed_seconds":"1"})",
           R"({"rows":{},"processed_seconds":1})",
           R"({"rows":[{"text":"x"}],"processed_seconds":1})",
           R"({"rows":[{"offset":0,"text":7}],"processed_seconds":1})",
           R"({"rows":[{"offset":0,"text":"x","words":[{"offset":0,"end":1}]}],"processed_seconds":1})",
           R"({"rows":[{"offset":0,"text":"x","words":"a b"}],"processed_seconds":1})",
           R"({"rows":[],"processed_seconds":1,"mic_floor_dropped_seconds":true})",
           R"({"rows":[],"processed_seconds":1e999})",
           R"({"rows":[],"processed_seconds":1} trailing)",
           R"({"rows":[],"processed_seco)",
           R"([1,2])",
           "",
           "\xff\xfe garbage",
       }) {
    EXPECT_EQ(TranscribeReport::decode(bad), std::nullopt) << bad;
  }
}

TEST(TranscribeBurnGate, JudgesEachOutcome) {
  const TranscribeReport full{{}, 60, std::nullopt};
  const TranscribeReport edge{{}, 59.5, std::nullopt};
  const TranscribeReport shortBy{{}, 59.499, std::nullopt};
  struct Case {
    HelperOutcome outcome;
    BurnVerdict verdict;
  } cases[] = {
      {{0, full}, BurnVerdict::verify},      {{0, edge}, BurnVerdict::verify},
      {{0, shortBy}, BurnVerdict::fail},     {{0, std::nullopt}, BurnVerdict::fail},
      {{2, full}, BurnVerdict::retryNoOp},   {{2, std::nullopt}, BurnVerdict::retryNoOp},
      {{1, full}, BurnVerdict::fail},        {{64, std::nullopt}, BurnVerdict::fail},
      {{-9, std::nullopt}, BurnVerdict::fail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BurnGate::evaluate(c.outcome, 60, BurnGate::toleranceSeconds), c.verdict) << c.outcome.exitCode;
  EXPECT_EQ(helperExit(2), HelperExit::modelNotReady);
  EXPECT_EQ(helperExit(1), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
