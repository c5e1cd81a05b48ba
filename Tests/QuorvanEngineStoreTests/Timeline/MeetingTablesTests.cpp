// Spoken lines, speakers, meeting rows, recordings, evidence, reel text and the line
// erasures on the encrypted store: notices, boundaries, witnesses, the sidecar
// refusal and the audio files.
#include <algorithm>
#include <filesystem>

#include "Fixtures/LockProbeSeam.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanEngineStore/Meetings/MeetingSQL.h"
#include "QuorvanEngineStore/StoreFiles.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanEngineStoreTests/Timeline/TimelineStoreFixture.h"

namespace quorvan::testing {
namespace {

using engine::Instant;
using engine::NameStamp;
using engine::UtteranceDeleteResult;
using engine::UtteranceWitness;

const std::string kMeeting = "meeting:zoom:abc";

class MeetingTables : public TimelineStoreTest {
 protected:
  std::int64_t line(const std::string& text, double at, const std::string& stream = "them",
                    std::optional<std::string> speaker = std::nullopt, std::int64_t segment = 0) {
    store().putUtterance(kMeeting, text, stream, speaker, Instant(at), segment);
    return *scalar<std::int64_t>("SELECT MAX(rowid) FROM utterance_meeting");
  }
  std::int64_t count(const std::string& table) {
    return scalar<std::int64_t>("SELECT COUNT(*) FROM " + table).value_or(-1);
  }
};

TEST_F(MeetingTables, SeamsAreCalledAfterTheWriteIsReleased) {
  // Each notice writes to the store from another thread: it would wait forever on a
  // writer still held by the operation that sends the notice.
  auto seam = std::make_shared<LockProbeSeam>([this] { store().putSetting("touched", "yes"); });
  store().setTextIndex(seam);
  store().setMeetingTitleSeam(seam);
  store().append(moment(1, 10), std::string("text"), {}, {});
  store().putMomentSlices(1, {{0, 0, 0}});
  store().putCleanText(1, "clean", false, 0);
  const auto first = line("first", 20, "them", std::string("Ann"));
  line("second", 60);
  store().deleteUtterance(kMeeting, first, UtteranceWitness::of("first"));
  store().cutUtterances(Instant(50), Instant(70));
  store().notes().write("a note", "why", "agent", Instant(5));
  store().deleteMoment(1);
  store().forget("Ann");
  store().wipe();
  seam->join();
  EXPECT_GE(seam->notices(), 6);
  EXPECT_EQ(seam->blocked(), std::vector<std::string>{});
}

TEST_F(MeetingTables, ACutIncludesLinesExactlyOnItsBoundaries) {
  line("before", 99.999);
  line("at start", 100);
  line("at end", 200);
  line("after", 200.001);
  store().startSegment(kMeeting, "them", 0, 100, 0);
  store().startSegment(kMeeting, "them", 7, 500, 0);  // untouched segment of a touched meeting
  store().putPenAudio(kMeeting, "them", 7, {1, 2});
  index->take();
  store().cutUtterances(Instant(100), Instant(200));
  auto lines = store().meetingLines(kMeeting);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at, Instant(99.999));
  EXPECT_EQ(lines[1].at, Instant(200.001));
  EXPECT_EQ(count("utterance_text"), count("utterance_meeting"));
  EXPECT_FALSE(store().recording(kMeeting, "them", 0));
  EXPECT_TRUE(store().recording(kMeeting, "them", 7));
  EXPECT_FALSE(store().penAudio(kMeeting, "them", 7));  // the whole meeting's audio goes
  EXPECT_EQ(index->take(), std::vector<std::string>{"erased:meeting:" + kMeeting});
  EXPECT_EQ(titles->take(), std::vector<std::string>{kMeeting});
  auto row = store().meetingRollup(kMeeting);
  ASSERT_TRUE(row && row->rollup);
  EXPECT_EQ(row->rollup->utterances, 2);
}

TEST_F(MeetingTables, ACutWithoutLinesStillErasesEvidence) {
  store().putMeetingRollup("meeting:zoom:orphan", engine::MeetingRollup::Rollup{Instant(0), Instant(1), 1, 1, {}, 0, 0},
                           Instant(1));
  store().appendGlowStamp(kMeeting, Instant(150), "Ann");
  store().setBadgeLaneMode(kMeeting, "fine");
  store().setBadgeLaneMode("meeting:zoom:other", "fine");
  store().appendBadgeStamps(kMeeting, {{Instant(90), "Ann"}});
  store().cutUtterances(Instant(100), Instant(200));
  EXPECT_TRUE(store().glowStamps(kMeeting).empty());
  EXPECT_EQ(store().badgeLaneMode(kMeeting), std::optional<std::string>("erased"));
  EXPECT_EQ(store().badgeLaneMode("meeting:zoom:other"), std::optional<std::string>("fine"));
  EXPECT_EQ(store().badgeStamps(kMeeting), (std::vector<NameStamp>{{Instant(90), "Ann"}, {Instant(100), ""}}));
  EXPECT_FALSE(store().meetingRollup("meeting:zoom:orphan"));  // rows without lines go
  EXPECT_TRUE(titles->take().empty());
}

TEST_F(MeetingTables, AClearedHoldOrNoEvidenceAddsNoStamp) {
  store().appendBadgeStamps(kMeeting, {{Instant(80), "Ann"}, {Instant(90), ""}});
  store().appendBadgeStamps("meeting:zoom:quiet", {{Instant(90), "Bob"}});
  store().appendGlowStamp(kMeeting, Instant(150), "Ann");
  store().cutUtterances(Instant(100), Instant(200));
  EXPECT_EQ(store().badgeStamps(kMeeting).size(), 2u);
  EXPECT_EQ(store().badgeStamps("meeting:zoom:quiet").size(), 1u);
}

TEST_F(MeetingTables, DeletingOneOfTwoIdenticalLinesTakesOnlyThatRow) {
  auto first = line("yes", 10);
  auto second = line("yes", 20);
  auto witness = UtteranceWitness::of("yes");
  EXPECT_EQ(store().deleteUtterance(kMeeting, second, witness), UtteranceDeleteResult::deleted);
  auto lines = store().meetingLines(kMeeting);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rowid, first);
  EXPECT_EQ(index->take().back(), "erased:meeting:" + kMeeting);
  EXPECT_EQ(titles->take(), std::vector<std::string>{kMeeting});
  EXPECT_EQ(store().deleteUtterance(kMeeting, first, UtteranceWitness::of("Yes")), UtteranceDeleteResult::staleWitness);
  EXPECT_TRUE(titles->take().empty());
}

TEST_F(MeetingTables, TheDeleteWindowFollowsWordsAndTheNextLine) {
  struct Case {
    const char* name;
    std::optional<double> wordsEnd;
    std::optional<double> next;
    double windowEnd;
  };
  const Case cases[] = {{"words past the next line", 12.5, 11.0, 11.0},
                        {"words end at the start, no next", 10.0, std::nullopt, 11.0},
                        {"words before the next line", 10.5, 40.0, 10.5},
                        {"untimed, next line 40 s on", std::nullopt, 50.0, 50.0},
                        {"untimed, last line", std::nullopt, std::nullopt, 11.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM utterance_text");
    exec("DELETE FROM utterance_meeting");
    exec("DELETE FROM utterance_words");
    exec("DELETE FROM glow_stamp");
    std::vector<engine::TimedUtteranceLine> rows{{"target", std::nullopt, Instant(10), std::nullopt}};
    if (c.wordsEnd) rows[0].words = std::vector<engine::WordStamp>{{Instant(10), Instant(*c.wordsEnd)}};
    if (c.next) rows.push_back({"next", std::nullopt, Instant(*c.next), std::nullopt});
    store().replaceUtterances(kMeeting, "them", 0, rows);
    for (double at : {10.0, c.windowEnd - 0.001, c.windowEnd}) store().appendGlowStamp(kMeeting, Instant(at), "G");
    auto target = *scalar<std::int64_t>("SELECT rowid FROM utterance_text WHERE text = 'target'");
    ASSERT_EQ(store().deleteUtterance(kMeeting, target, UtteranceWitness::of("target")),
              UtteranceDeleteResult::deleted);
    EXPECT_EQ(store().glowStamps(kMeeting), (std::vector<NameStamp>{{Instant(c.windowEnd), "G"}}));
    EXPECT_EQ(count("utterance_words"), 0);
  }
}

TEST_F(MeetingTables, DeleteTrimsSpansBadgesSightingsAndReelText) {
  line("target", 100);
  line("next", 110);
  store().setUtteranceBuckets(kMeeting, {}, std::vector<engine::VoiceBucket>{{"b", {{Instant(90), Instant(120)}}}});
  store().appendBadgeStamps(kMeeting, {{Instant(95), "Ann"}, {Instant(130), "Bob"}});
  store().appendNameSighting(kMeeting, "Ann", Instant(105), engine::NameSightingSource::tile);
  store().putReelText(kMeeting, "slide", std::nullopt, Instant(105));
  store().putReelText(kMeeting, "kept", std::nullopt, Instant(110));
  auto target = *scalar<std::int64_t>("SELECT rowid FROM utterance_text WHERE text = 'target'");
  store().deleteUtterance(kMeeting, target, UtteranceWitness::of("target"));
  EXPECT_EQ(store().bucketSpans(kMeeting)[0].spans,
            (std::vector<engine::VoiceBucket::Span>{{Instant(90), Instant(100)}, {Instant(110), Instant(120)}}));
  EXPECT_EQ(store().badgeStamps(kMeeting), (std::vector<NameStamp>{
                                               {Instant(95), "Ann"}, {Instant(100), ""}, {Instant(110), "Ann"},
                                               {Instant(130), "Bob"}}));
  EXPECT_TRUE(store().nameSightings(kMeeting).empty());
  EXPECT_TRUE(store().namingQuarantined(kMeeting));
  ASSERT_EQ(store().reelTexts(kMeeting).size(), 1u);
  EXPECT_EQ(store().reelTexts(kMeeting)[0].text, "kept");
}

TEST_F(MeetingTables, ClearingARollupWhileLinesRemainIsRefused) {
  line("still here", 10);
  store().putMeetingTitle(kMeeting, "Title", engine::MeetingTitleSource::model, Instant(5));
  try {
    store().putMeetingRollup(kMeeting, std::nullopt, Instant(20));
    ADD_FAILURE() << "cleared a roll-up of a meeting that has lines";
  } catch (const engine::TranscriptWriteError& e) {
    EXPECT_EQ(e, engine::TranscriptWriteError::unbackfilledSidecar(kMeeting));
  }
  EXPECT_EQ(store().meetingTitle(kMeeting)->title, "Title");
  // Without lines a titled row keeps its title and loses its roll-up; an untitled one goes.
  exec("DELETE FROM utterance_text");
  exec("DELETE FROM utterance_meeting");
  store().putMeetingRollup(kMeeting, engine::MeetingRollup::Rollup{Instant(0), Instant(1), 1, 1, {}, 0, 0}, Instant(2));
  store().putMeetingRollup(kMeeting, std::nullopt, Instant(20));
  auto row = store().meetingRollup(kMeeting);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->titled);
  EXPECT_FALSE(row->rollup);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM meeting WHERE started IS NULL AND me_lines IS NULL"), 1);
}

TEST_F(MeetingTables, RealMeetingsLastFiveMinutesWithTwoSpeakersOrMeAndFiveUnnamedFarLines) {
  EXPECT_EQ(store::meetings::meetingRealSQL(),
            "started IS NOT NULL AND (ended - started) >= 300.0 AND (speakers >= 2 OR (speakers >= 1 AND me_lines >= 1 "
            "AND unnamed_far_lines >= 5))");
  store::UnreadableRows::forget();
  exec("INSERT INTO meeting (meeting, started, ended, utterances, speakers, attendees, derived_at, unnamed_far_lines, "
       "me_lines) VALUES ('meeting:z:x', 0, 400, 3, 2, 'not json', 1, NULL, 0)");
  auto briefs = store().meetings(std::nullopt, std::nullopt);
  ASSERT_EQ(briefs.size(), 1u);
  EXPECT_TRUE(briefs[0].speakers.empty());  // attendees that do not read, and no line to name anyone
  EXPECT_EQ(store::UnreadableRows::standIns(), 1);
  ASSERT_TRUE(store().meetingRollup("meeting:z:x")->rollup);
  EXPECT_TRUE(store().meetingRollup("meeting:z:x")->rollup->attendees.empty());
  // Attendees that do not read fall back to the names the meeting's lines carry.
  line("hello", 10, "them", std::string("Ana"));
  line("hi", 11, "them", std::string("Bo"));
  store().putMeetingRollup(kMeeting, engine::MeetingRollup::Rollup{Instant(10), Instant(400), 2, 2, {"Ana", "Bo"}, 0, 0},
                           Instant(12));
  exec("UPDATE meeting SET attendees = 'Ana and Bo' WHERE meeting = ?", {kMeeting});
  bool listed = false;
  for (const auto& b : store().meetings(std::nullopt, std::nullopt)) {
    if (b.meeting != kMeeting) continue;
    listed = true;
    auto names = b.speakers;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ana", "Bo"}));
  }
  EXPECT_TRUE(listed);
  ASSERT_TRUE(store().meetingRollup(kMeeting) && store().meetingRollup(kMeeting)->rollup);
  EXPECT_EQ(store().meetingRollup(kMeeting)->rollup->attendees.size(), 2u);
  // Each meeting whose attendees stood in is counted in health once, however often it is
  // read; a meeting whose attendees read as names is not.
  exec("INSERT INTO meeting (meeting, started, ended, utterances, speakers, attendees, derived_at, unnamed_far_lines, "
       "me_lines) VALUES ('meeting:z:y', 0, 400, 3, 2, '[\"Cy\"]', 1, NULL, 0)");
  (void)store().meetings(std::nullopt, std::nullopt);
  (void)store().meetingRollup("meeting:z:y");
  EXPECT_EQ(store::UnreadableRows::standIns(), 2);
  EXPECT_EQ(store::UnreadableRows::count().rows, 0) << "nothing is left out";
  EXPECT_EQ(store::UnreadableRows::sentence(),
            "2 stored values do not read and are shown from what stands in for them (meeting:z:x attendees and 1 "
            "more)");
  store::UnreadableRows::forget();
}

TEST_F(MeetingTables, SpeakerNamesFollowTheNeverTrackListAndUpdateTheRow) {
  exec("INSERT INTO never_track (target) VALUES ('Eve')");
  auto a = line("a", 1);
  auto b = line("b", 2);
  line("mine", 3, "me");
  EXPECT_EQ(store().setUtteranceSpeakers(kMeeting, {{a, std::string("Eve")}, {b, std::string("Bob")}}), 2);
  auto lines = store().meetingLines(kMeeting);
  EXPECT_FALSE(lines[0].speaker);
  EXPECT_EQ(lines[1].speaker, std::optional<std::string>("Bob"));
  auto row = store().meetingRollup(kMeeting);
  ASSERT_TRUE(row && row->rollup);
  EXPECT_EQ(row->rollup->unnamedFarLines, 1);
  EXPECT_EQ(store().setSelfSpeaker(kMeeting, "Eve"), 0);  // forgotten: the line stays unnamed
  EXPECT_EQ(store().setSelfSpeaker(kMeeting, "Me"), 1);
  EXPECT_EQ(store().setSelfSpeaker(kMeeting, "Eve"), 1);  // clears it again
  EXPECT_FALSE(store().meetingLines(kMeeting)[2].speaker);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM utterance_text u JOIN utterance_meeting m ON m.rowid = u.rowid "
                                 "WHERE u.speaker IS NOT m.speaker"),
            0);
}

TEST_F(MeetingTables, VoiceBucketOrderListsEachUnnamedBucketOnce) {
  auto a = line("a", 1);
  auto b = line("b", 2);
  auto c = line("c", 3);
  auto d = line("d", 4, "them", std::string("Named"));
  line("e", 5);
  store().setUtteranceBuckets(kMeeting, {{a, "x"}, {b, "y"}, {c, "x"}, {d, "z"}});
  EXPECT_EQ(store().voiceBucketOrder(kMeeting), (std::vector<std::string>{"x", "y"}));
}

TEST_F(MeetingTables, WordStampsOfFarEndLinesSkipUndecodableTimings) {
  store().replaceUtterances(kMeeting, "them", 0,
                            std::vector<engine::TimedUtteranceLine>{
                                {"one", std::nullopt, Instant(1), std::vector<engine::WordStamp>{{Instant(1), Instant(2)}}},
                                {"two", std::nullopt, Instant(3), std::vector<engine::WordStamp>{}},
                                {"three", std::nullopt, Instant(4), std::nullopt}});
  store().replaceUtterances(kMeeting, "me", 0,
                            std::vector<engine::TimedUtteranceLine>{
                                {"mine", std::nullopt, Instant(5), std::vector<engine::WordStamp>{{Instant(5), Instant(6)}}}});
  EXPECT_EQ(count("utterance_words"), 2);
  auto stamps = store().themWordStamps(kMeeting);
  ASSERT_EQ(stamps.size(), 1u);
  exec("UPDATE utterance_words SET timings = '[1.0,2.0,3.0]'");
  EXPECT_TRUE(store().themWordStamps(kMeeting).empty());
  EXPECT_EQ(index->take(), (std::vector<std::string>{"changed:meeting:" + kMeeting, "changed:meeting:" + kMeeting}));
}

TEST_F(MeetingTables, RecordingStatesRewriteTheRowOnlyWhenAllAreFinal) {
  line("hello", 10, "me");
  store().startSegment(kMeeting, "me", 0, 0, 0);
  store().startSegment(kMeeting, "them", 0, 0, 0);
  store().setRecordingState(kMeeting, "me", 0, engine::RecordingState::verified);
  store().setRecordingState(kMeeting, "them", 0, engine::RecordingState::transcribing);
  EXPECT_FALSE(store().meetingRollup(kMeeting));
  store().markSegmentVerified(kMeeting, "them", 0);
  EXPECT_TRUE(store().meetingRollup(kMeeting));
  exec("INSERT INTO recording (meeting, stream, segment, state, anchor_epoch, anchor_mono) VALUES (?, 'me', 9, 'odd', 0, 0)",
       {kMeeting});
  EXPECT_EQ(store().recordingStates(kMeeting).size(), 2u);
}

TEST_F(MeetingTables, VerifyingTheLastSegmentRemovesTheAudioFile) {
  store().startSegment(kMeeting, "them", 0, 0, 0);
  store().putPenAudio(kMeeting, "them", 0, {1, 2, 3});
  auto file = std::filesystem::path(*store().pen().dir()) / (store::StoreFiles::meetingStem(kMeeting) + ".db");
  EXPECT_TRUE(std::filesystem::exists(file));
  store().markSegmentVerified(kMeeting, "them", 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(store().penAudio(kMeeting, "them", 0));
}

TEST_F(MeetingTables, MarkDiarizeDoneDerivesTheRowAndAsksForATitle) {
  line("a", 1, "them", std::string("Ann"));
  line("b", 400, "me");
  store().markDiarizeDone(kMeeting);
  store().markDiarizeDone(kMeeting);
  auto row = store().meetingRollup(kMeeting);
  ASSERT_TRUE(row && row->rollup);
  EXPECT_EQ(row->rollup->utterances, 2);
  EXPECT_EQ(titles->take(), (std::vector<std::string>{kMeeting, kMeeting}));
}

TEST_F(MeetingTables, SpeakerAtAndMeetingKeyForChapter) {
  store().putReelText(kMeeting, "x", std::string("Later"), Instant(101));
  store().putReelText(kMeeting, "x", std::string("Earlier"), Instant(99));
  store().putReelText(kMeeting, "x", std::nullopt, Instant(100));
  EXPECT_EQ(store().speakerAt(kMeeting, Instant(100)), std::optional<std::string>("Earlier"));
  EXPECT_EQ(store().speakerAt(kMeeting, Instant(103)), std::optional<std::string>("Later"));
  EXPECT_FALSE(store().speakerAt(kMeeting, Instant(104)));

  auto run = moment(1, 10);
  run.sequence = engine::Sequence::run("codex", "s");
  auto meet = moment(2, 20);
  meet.sequence = engine::Sequence::meeting("zoom", "abc");
  store().append(run);
  store().append(meet);
  store().append(moment(3, 30));
  store().reconcileChapters({{"ch:1", {1, 2, 3}, engine::ChapterKind::meeting, Instant(10), Instant(30), false,
                              engine::TitleState::pending(), {}, 0},
                             {"ch:2", {1, 3}, engine::ChapterKind::work, Instant(40), Instant(50), false,
                              engine::TitleState::pending(), {}, 0}});
  EXPECT_EQ(store().meetingKey("ch:1"), std::optional<std::string>(kMeeting));
  EXPECT_FALSE(store().meetingKey("ch:2"));
}

TEST_F(MeetingTables, ReelFramesInBothPlacesAreListedAndDeletedOnce) {
  store().frames().putReel(kMeeting, Instant(1781049600 + 10), {1});
  store().putReelFrame(kMeeting, {2}, Instant(1781049600 + 10));
  store().putReelFrame(kMeeting, {3}, Instant(1781049600 + 20));
  EXPECT_EQ(store().reelFrameInstants(kMeeting),
            (std::vector<Instant>{Instant(1781049600 + 10), Instant(1781049600 + 20)}));
  store().deleteReelFrames(kMeeting, {Instant(1781049600 + 10)});
  EXPECT_EQ(store().reelFrameInstants(kMeeting), std::vector<Instant>{Instant(1781049600 + 20)});
  EXPECT_TRUE(store().frames().reelInstants(kMeeting).empty());
}

TEST_F(MeetingTables, ReelSearchKeepsTheBestScorePerMoment) {
  auto m = moment(1, 100);
  m.sequence = engine::Sequence::meeting("zoom", "abc");
  store().append(m);
  store().putReelText(kMeeting, "plan", std::nullopt, Instant(150));
  store().putReelText(kMeeting, "plan plan plan plan", std::nullopt, Instant(160));
  store().putReelText("not-a-meeting-key", "plan", std::nullopt, Instant(150));
  engine::Match q{"plan", "plan", {"plan"}};
  auto hits = store().reelTextSearch(q, Instant(150), Instant(160), 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "1");
  EXPECT_DOUBLE_EQ(hits[0].text, 1.0);
  EXPECT_ANY_THROW(store().reelTextSearch(engine::Match{"\"", "\"", {}}, std::nullopt, std::nullopt, 10));
}

}  // namespace
}  // namespace quorvan::testing
