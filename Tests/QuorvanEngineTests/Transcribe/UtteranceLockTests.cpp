#include <gtest/gtest.h>

#include "QuorvanEngine/Transcribe/UtteranceLock.h"
#include "QuorvanEngine/Transcribe/VoiceRecut.h"

namespace quorvan::engine {
namespace {

VoiceBucket bucket(std::string id, std::vector<std::pair<double, double>> spans) {
  VoiceBucket b{std::move(id), {}};
  for (auto [s, e] : spans) b.spans.push_back({Instant(s), Instant(e)});
  return b;
}
LineSpan lockLine(double s, double e) { return {Instant(s), Instant(e)}; }
std::vector<Instant> instantsAt(std::vector<double> v) {
  std::vector<Instant> out;
  for (double d : v) out.emplace_back(d);
  return out;
}

TEST(TranscribeUtteranceLock, TheLineGoesToItsMajorityVoice) {
  const auto out = UtteranceLock::apply({bucket("A", {{0, 10}}), bucket("B", {{8, 20}})}, {lockLine(7, 12)});
  EXPECT_EQ(out, (std::vector<VoiceBucket>{bucket("A", {{0, 7}}), bucket("B", {{7, 20}})}));
  // Equal overlap: the earlier bucket wins and takes all speech in the line.
  EXPECT_EQ(UtteranceLock::apply({bucket("A", {{0, 5}}), bucket("B", {{5, 10}})}, {lockLine(3, 7)}),
            (std::vector<VoiceBucket>{bucket("A", {{0, 7}}), bucket("B", {{7, 10}})}));
}

TEST(TranscribeUtteranceLock, UntouchedBucketsComeBackExactlyAsGiven) {
  const std::vector<VoiceBucket> given{bucket("A", {{5, 6}, {0, 2}, {1, 3}}), bucket("B", {{10, 12}})};
  EXPECT_EQ(UtteranceLock::apply(given, {lockLine(20, 30), lockLine(4, 4)}), given);
  EXPECT_EQ(UtteranceLock::apply(given, {}), given);
  EXPECT_EQ(UtteranceLock::apply({}, {lockLine(0, 1)}), std::vector<VoiceBucket>{});
  // One locked line merges every bucket's spans, and a bucket may end empty.
  EXPECT_EQ(UtteranceLock::apply(given, {lockLine(9, 13)}),
            (std::vector<VoiceBucket>{bucket("A", {{0, 3}, {5, 6}}), bucket("B", {{10, 12}})}));
  EXPECT_EQ(UtteranceLock::apply({bucket("A", {{0, 1}}), bucket("B", {{0, 2}})}, {lockLine(0, 2)}),
            (std::vector<VoiceBucket>{bucket("A", {}), bucket("B", {{0, 2}})}));
}

TEST(TranscribeUtteranceLock, ChangesOutsideSpans) {
  EXPECT_EQ(UtteranceLock::changes(instantsAt({1, 5, 9, 4, 6}), {lockLine(4, 6)}), instantsAt({1, 9, 4, 6}));
  EXPECT_EQ(UtteranceLock::changes(instantsAt({5}), {}), instantsAt({5}));
  EXPECT_EQ(UtteranceLock::changes(instantsAt({5}), {lockLine(6, 4)}), instantsAt({5}));
}

TEST(TranscribeVoiceRecut, MajorityNeedsMoreThanFiftyMilliseconds) {
  const std::vector<VoiceBucket> ab{bucket("A", {{0, 5}}), bucket("B", {{5, 9}})};
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(4.95), Instant(4.99), {bucket("A", {{4.94, 5}})}), std::nullopt);
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(1), Instant(2), {bucket("A", {{1, 1.0625}})}), "A");
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(1), Instant(2), {bucket("A", {{1, 1.046875}})}), std::nullopt);
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(5), Instant(5), ab), "B");
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(9), Instant(9), ab), std::nullopt);
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(4), Instant(6), ab), "A");  // tie: the earlier
  EXPECT_EQ(VoiceRecut::majorityBucket(Instant(4), Instant(7), ab), "B");
}

TEST(TranscribeVoiceRecut, ChangesAndInnerBoundaries) {
  EXPECT_EQ(VoiceRecut::voiceChanges({bucket("A", {{0, 4}, {10, 12}}), bucket("B", {{5, 9}})}), instantsAt({4.5, 9.5}));
  EXPECT_EQ(VoiceRecut::voiceChanges({bucket("A", {{0, 4}}), bucket("A", {{5, 6}})}), instantsAt({}));
  EXPECT_EQ(VoiceRecut::innerBoundaries(Instant(0), Instant(10), instantsAt({0.5, 3, 3.4, 4, 9.5})), instantsAt({3, 4}));
  EXPECT_EQ(VoiceRecut::innerBoundaries(Instant(0), Instant(1.2), instantsAt({0.6})), instantsAt({}));
}

}  // namespace
}  // namespace quorvan::engine
