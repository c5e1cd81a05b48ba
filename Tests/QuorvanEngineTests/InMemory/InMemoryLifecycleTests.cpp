// Prune, wipe and forget of the in-memory store, and the line edits that repair the
// evidence of the same time: what goes, what stays, and what the seams are told.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanEngineTests/InMemory/InMemoryFixtures.h"

namespace quorvan::testing::inmem {
namespace {

using engine::Bytes;
using engine::InMemoryDataStore;
using engine::Instant;
using engine::LedgerInvalidation;
using engine::NameSighting;
using engine::NameSightingSource;
using engine::NameStamp;
using engine::RecordingState;
using engine::UtteranceDeleteResult;

const std::string kM = "meeting:zoom:1";

TEST(InMemoryPrune, RemovesWhatLiesBeforeTheHorizonOnly) {
  InMemoryDataStore s;
  s.append(moment(1, 99), std::string("old"), std::nullopt, {"project:p"}, {}, std::nullopt);
  s.append(moment(2, 100), std::string("at horizon"), std::nullopt, {}, {}, std::nullopt);
  s.putFrame(1, Bytes(10, 1), Instant(99));
  s.putThumbnail(Bytes(10, 1), Bytes(5, 1), Instant(99));
  // Meeting kM keeps lines after the horizon; "meeting:zoom:2" has only old lines.
  s.putUtterance(kM, "early", "them", std::string("Ann"), Instant(50), 0);
  s.putUtterance(kM, "late", "them", std::string("Ann"), Instant(150), 1);
  s.putUtterance("meeting:zoom:2", "gone", "me", std::nullopt, Instant(10), 0);
  s.putMeetingTitle("meeting:zoom:2", "Old call", engine::MeetingTitleSource::model, Instant(10));
  s.setBadgeLaneMode("meeting:zoom:2", "fine");
  s.appendNameSightings(kM, {NameSighting{Instant(40), "Ann", NameSightingSource::tile},
                             NameSighting{Instant(100), "Bob", NameSightingSource::tile}});
  s.appendBadgeStamps(kM, {{Instant(40), "Ann"}, {Instant(100), "Bob"}});
  s.setUtteranceBuckets(kM, {}, std::vector<engine::VoiceBucket>{{"A", {{Instant(20), Instant(100)}}},
                                                                  {"B", {{Instant(90), Instant(120)}}}});
  s.startSegment(kM, "them", 0, 99.5, 0);
  s.startSegment(kM, "them", 1, 100, 0);
  s.putPenAudio(kM, "them", 0, Bytes{1});

  s.prune(Instant(100), LedgerInvalidation::noLedgerExists());

  EXPECT_FALSE(s.moment(1));
  EXPECT_FALSE(s.text(1));
  EXPECT_TRUE(s.momentIDs("project:p").empty());
  EXPECT_TRUE(s.moment(2));
  EXPECT_TRUE(s.deleted().empty()) << "a prune is no delete";
  ASSERT_EQ(s.meetingLines(kM).size(), 1u);
  EXPECT_TRUE(s.meetingLines("meeting:zoom:2").empty());
  EXPECT_FALSE(s.meetingTitle("meeting:zoom:2"));
  EXPECT_FALSE(s.badgeLaneMode("meeting:zoom:2"));
  EXPECT_TRUE(s.namingQuarantined(kM)) << "an old sighting of a meeting that still has lines";
  EXPECT_EQ(s.nameSightings(kM).size(), 1u);
  EXPECT_EQ(s.badgeStamps(kM), (std::vector<NameStamp>{{Instant(100), "Bob"}}));
  auto spans = s.bucketSpans(kM);  // A ends at the horizon and goes; B is clipped to it
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].id, "B");
  EXPECT_EQ(spans[0].spans[0].start, Instant(100));
  EXPECT_FALSE(s.recording(kM, "them", 0));
  EXPECT_FALSE(s.penAudio(kM, "them", 0));
  EXPECT_TRUE(s.recording(kM, "them", 1));
  auto roll = s.meetingRollup(kM);  // refreshed from the remaining line
  ASSERT_TRUE(roll && roll->rollup);
  EXPECT_EQ(roll->rollup->utterances, 1);
  EXPECT_EQ(s.reelFrames().size(), 0u);
}

TEST(InMemoryWipe, ClearsTheCapturedRecordAndKeepsTheUsersOwnTables) {
  InMemoryDataStore s;
  s.append(moment(1, 10), std::string("t"), std::nullopt, {}, {}, std::nullopt);
  s.putFrame(1, Bytes(10, 1), Instant(10));
  s.putThumbnail(Bytes(10, 1), Bytes(2, 1), Instant(10));
  s.putReelFrame(kM, Bytes{1}, Instant(5));
  s.putUtterance(kM, "hi", "me", std::nullopt, Instant(5), 0);
  s.upsertEntity(engine::Entity{"project:p", engine::EntityKind::project, "P", std::nullopt, std::nullopt});
  s.upsertPerson("person:a", "Ann");
  s.putRule(engine::RuleRow{"r1", "slack", "app", "never", "user", true});
  s.putSetting("k", "v");
  s.putFavicon("example.com", Bytes{9}, Instant(1));
  s.connectApp("cli", Instant(1));
  s.appendCpuTicks(60, {{"capture", 5}});
  s.addNeverTrack("Zed");
  s.addSelfName("Me");
  const auto revBefore = s.moments(0).rev;
  const std::string work = s.penWorkPath();
  std::filesystem::create_directories(work + "/scratch");

  s.wipe();

  EXPECT_TRUE(s.moments().empty());
  EXPECT_TRUE(s.meetingLines(kM).empty());
  EXPECT_FALSE(s.entity("project:p"));
  EXPECT_FALSE(s.person("person:a"));
  EXPECT_EQ(s.distilCounts(), (engine::DistilCounts{0, 0, 0}));
  EXPECT_EQ(s.rules().size(), 1u);
  EXPECT_EQ(s.setting("k"), std::optional<std::string>("v"));
  EXPECT_TRUE(s.favicon("example.com"));
  EXPECT_EQ(s.connectedApps().size(), 1u);
  EXPECT_EQ(s.cpuTotals(), (engine::CpuTotals{5, 1}));
  EXPECT_EQ(s.neverTracks(), std::vector<std::string>{"Zed"});
  EXPECT_EQ(s.selfNames(), std::vector<std::string>{"Me"});
  EXPECT_EQ(s.reelFrames().size(), 1u);
  EXPECT_EQ(s.moments(0).rev, revBefore) << "the revision counter only grows";
  EXPECT_EQ(s.appended().size(), 1u) << "journals survive";
  EXPECT_EQ(s.penWorkPath(), work);
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(InMemoryForget, ErasesAPersonWhereverHeardSeenOrLinked) {
  InMemoryDataStore s;
  auto titles = std::make_shared<RecordingTitleSeam>();
  auto index = std::make_shared<RecordingTextIndex>();
  s.setMeetingTitleSeam(titles);
  s.setTextIndex(index);
  s.upsertPerson("person:ann", "Ann Lee");
  s.addPersonName("person:ann", "Annie", "slack");
  s.bindStrongID("ann@x", "person:ann", "mail");
  s.linkEntity("project:p", "person:ann", engine::EdgeRole::member);
  s.attachChapterLink("ch:1", "person:ann");
  s.putUtterance(kM, "hello", "them", std::string("Annie"), Instant(10), 0);
  s.putUtterance(kM, "hi", "me", std::nullopt, Instant(11), 0);
  s.putMeetingTitle(kM, "Sync with ANNIE", engine::MeetingTitleSource::model, Instant(12));
  s.appendBadgeStamps(kM, {{Instant(10), "Annie"}});
  s.appendGlowStamp(kM, Instant(10), "Annie");
  s.appendNameSighting(kM, "Annie", Instant(10), NameSightingSource::glow);
  s.addGlowRosterName(kM, "Annie");
  s.setBadgeLaneMode(kM, "fine");
  index->calls.clear();

  s.forget("person:ann");

  ASSERT_EQ(s.meetingLines(kM).size(), 1u);
  EXPECT_FALSE(s.meetingTitle(kM)) << "the title held a label in another letter case";
  EXPECT_EQ(s.badgeStamps(kM), (std::vector<NameStamp>{{Instant(10), ""}}));
  EXPECT_TRUE(s.glowStamps(kM).empty());
  EXPECT_TRUE(s.nameSightings(kM).empty());
  EXPECT_TRUE(s.namingQuarantined(kM));
  EXPECT_EQ(s.badgeLaneMode(kM), std::optional<std::string>("erased"));
  EXPECT_EQ(s.glowRoster(kM), std::vector<std::string>{"Annie"}) << "the roster is left as it is";
  EXPECT_EQ(s.neverTracks(), (std::vector<std::string>{"Annie", "person:ann"}));
  EXPECT_FALSE(s.person("person:ann"));
  EXPECT_FALSE(s.personForStrongID("ann@x"));
  EXPECT_TRUE(s.entityLinks("project:p").empty());
  EXPECT_EQ(titles->needs, std::vector<std::string>{kM});
  EXPECT_TRUE(index->calls.empty()) << "forget tells the title list, not the text index";
  auto roll = s.meetingRollup(kM);
  ASSERT_TRUE(roll && roll->rollup);
  EXPECT_EQ(roll->rollup->utterances, 1);
  // The forgotten label is never tracked again.
  s.putUtterance(kM, "again", "them", std::string("Annie"), Instant(20), 0);
  EXPECT_EQ(s.meetingLines(kM).size(), 1u);
}

TEST(InMemoryLines, CutRemovesTheWindowAcrossMeetingsAndRepairsEvidence) {
  InMemoryDataStore s;
  auto index = std::make_shared<RecordingTextIndex>();
  s.setTextIndex(index);
  const std::string other = "meeting:meet:x";
  s.putUtterance(kM, "in", "them", std::nullopt, Instant(150), 3);
  s.putUtterance(kM, "out", "them", std::nullopt, Instant(300), 4);
  s.startSegment(kM, "them", 3, 140, 0);
  s.putPenAudio(kM, "them", 3, Bytes{1});
  s.putPenAudio(kM, "them", 9, Bytes{2});  // outside the window, same meeting
  s.setUtteranceBuckets(kM, {}, std::vector<engine::VoiceBucket>{{"B", {{Instant(50), Instant(250)}}},
                                                                  {"C", {{Instant(120), Instant(180)}}}});
  s.appendBadgeStamps(kM, {{Instant(50), "Ann"}, {Instant(150), "Bob"}});
  s.appendGlowStamp(other, Instant(160), "Cy");  // only glow evidence in the other meeting
  s.setBadgeLaneMode(other, "fine");
  index->calls.clear();

  s.cutUtterances(Instant(100), Instant(200));

  ASSERT_EQ(s.meetingLines(kM).size(), 1u);
  EXPECT_FALSE(s.recording(kM, "them", 3));
  EXPECT_FALSE(s.penAudio(kM, "them", 9)) << "every buffer of a cut meeting goes";
  auto spans = s.bucketSpans(kM);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].spans, (std::vector<engine::VoiceBucket::Span>{{Instant(50), Instant(100)},
                                                                   {Instant(200), Instant(250)}}));
  EXPECT_EQ(s.badgeStamps(kM), (std::vector<NameStamp>{{Instant(50), "Ann"}, {Instant(100), ""}}));
  EXPECT_TRUE(s.glowStamps(other).empty());
  EXPECT_EQ(s.badgeLaneMode(other), std::optional<std::string>("erased"));
  EXPECT_EQ(index->calls, std::vector<std::string>{"erased " + kM}) << "touched-only meetings are not told";

  // A long-gone named stamp: the erasure lands one second after it.
  s.appendBadgeStamps(other, {{Instant(1000), "Dee"}});
  s.putUtterance(other, "x", "me", std::nullopt, Instant(5000), 0);
  s.cutUtterances(Instant(5000), Instant(6000));
  EXPECT_EQ(s.badgeStamps(other), (std::vector<NameStamp>{{Instant(1000), "Dee"}, {Instant(1001), ""}}));
}

TEST(InMemoryLines, DeleteNeedsTheWitnessAndErasesTheLinesWindow) {
  InMemoryDataStore s;
  auto titles = std::make_shared<RecordingTitleSeam>();
  s.setMeetingTitleSeam(titles);
  s.putUtterance(kM, "first", "them", std::nullopt, Instant(20), 0);
  s.putUtterance(kM, "next", "them", std::nullopt, Instant(60), 0);  // 40 s later on the same stream
  s.putUtterance("meeting:zoom:9", "other meeting", "them", std::nullopt, Instant(20), 0);
  const auto rowid = s.meetingLines(kM)[0].rowid;
  s.setUtteranceBuckets(kM, {}, std::vector<engine::VoiceBucket>{{"A", {{Instant(10), Instant(70)}}}});
  s.appendNameSighting(kM, "Ann", Instant(30), NameSightingSource::tile);
  s.appendGlowStamp(kM, Instant(59), "Ann");
  s.putReelText(kM, "slide", std::nullopt, Instant(60));

  std::string upper = engine::UtteranceWitness::of("first");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.deleteUtterance(kM, rowid, upper), UtteranceDeleteResult::staleWitness);
  EXPECT_EQ(s.deleteUtterance("meeting:zoom:9", rowid, engine::UtteranceWitness::of("first")),
            UtteranceDeleteResult::notFound);
  EXPECT_EQ(s.deleteUtterance(kM, rowid, engine::UtteranceWitness::of("first")), UtteranceDeleteResult::deleted);

  ASSERT_EQ(s.meetingLines(kM).size(), 1u);
  auto spans = s.bucketSpans(kM);  // the window is [20, 60)
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].spans, (std::vector<engine::VoiceBucket::Span>{{Instant(10), Instant(20)},
                                                                   {Instant(60), Instant(70)}}));
  EXPECT_TRUE(s.nameSightings(kM).empty());
  EXPECT_TRUE(s.namingQuarantined(kM));
  EXPECT_TRUE(s.glowStamps(kM).empty());
  EXPECT_EQ(s.reelTexts(kM).size(), 1u) << "the window excludes its end";
  EXPECT_EQ(titles->needs, std::vector<std::string>{kM});

  // Deleting the last line drops the title and the roll-up.
  s.putMeetingTitle(kM, "Call", engine::MeetingTitleSource::model, Instant(1));
  const auto last = s.meetingLines(kM)[0].rowid;
  EXPECT_EQ(s.deleteUtterance(kM, last, engine::UtteranceWitness::of("next")), UtteranceDeleteResult::deleted);
  EXPECT_FALSE(s.meetingRollup(kM));
}

TEST(InMemoryRecordings, FailuresCapAndEndedMeetingsRollUp) {
  InMemoryDataStore s;
  EXPECT_THROW(s.startSegment(kM, "speaker", 0, 1, 0), engine::TranscriptWriteError);
  s.startSegment(kM, "me", 0, 10, 0);
  s.startSegment(kM, "me", 0, 99, 0);  // kept as first started
  s.startSegment(kM, "them", 0, 5, 0);
  EXPECT_EQ(s.recording(kM, "me", 0)->anchorEpoch, 10);
  s.putPenAudio(kM, "me", 0, Bytes{1});
  s.putPenAudio(kM, "mic-cleaned", 0, Bytes{2});
  s.putUtterance(kM, "hello", "me", std::nullopt, Instant(10), 0);

  for (int i = 1; i <= 4; ++i) s.markSegmentFailed(kM, "them", 0);
  EXPECT_EQ(s.recording(kM, "them", 0)->state, RecordingState::failed);
  EXPECT_EQ(s.pendingRecordings(10).size(), 2u);
  EXPECT_EQ(s.pendingRecordings(10)[0].stream, "them") << "oldest anchor first";
  s.markSegmentFailed(kM, "them", 0);
  EXPECT_EQ(s.recording(kM, "them", 0)->state, RecordingState::failedPermanent);
  EXPECT_EQ(s.pendingRecordings(10).size(), 1u);
  EXPECT_FALSE(s.meetingRollup(kM)) << "one segment still waits";

  s.setRecordingState(kM, "me", 0, RecordingState::transcribing);
  s.recoverInterruptedRecordings();
  EXPECT_EQ(s.recording(kM, "me", 0)->state, RecordingState::recorded);
  s.markSegmentVerified(kM, "me", 0);
  EXPECT_FALSE(s.penAudio(kM, "me", 0));
  EXPECT_FALSE(s.penAudio(kM, "mic-cleaned", 0));
  auto roll = s.meetingRollup(kM);
  ASSERT_TRUE(roll && roll->rollup);
  EXPECT_EQ(roll->rollup->meLines, 1);
  EXPECT_EQ(s.failedPermanentRecordingCount(), 1);
  EXPECT_EQ(s.meetingsAwaitingDiarize(), std::vector<std::string>{kM});
  EXPECT_EQ(s.lastSegment(kM), std::optional<std::int64_t>(0));
}

TEST(InMemoryRecordings, PenWorkFolderIsMintedOnceAndRemovedWithTheStore) {
  std::string root;
  {
    InMemoryDataStore s;
    const std::string work = s.penWorkPath();
    EXPECT_EQ(s.penWorkPath(), work);
    root = std::filesystem::path(work).parent_path().string();
    EXPECT_EQ(std::filesystem::path(root).filename().string().rfind("quorvan-inmem-pen-", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/.quorvan-pen-work-root"));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(InMemoryJournals, KeepOnlyTheNewestEntries) {
  InMemoryDataStore s;
  const auto n = static_cast<std::int64_t>(3 * InMemoryDataStore::kJournalLimit);
  for (std::int64_t id = 1; id <= n; ++id) {
    s.append(moment(id, static_cast<double>(id)));
    s.text(id);
  }
  const auto appended = s.appended();
  EXPECT_GE(appended.size(), InMemoryDataStore::kJournalLimit);
  EXPECT_LE(appended.size(), 2 * InMemoryDataStore::kJournalLimit);
  EXPECT_EQ(appended.back().id, n);
  EXPECT_LE(s.textAsks().size(), 2 * InMemoryDataStore::kJournalLimit);
  EXPECT_EQ(s.textAsks().back(), n);
  // The journals bound only themselves: every moment is still there.
  EXPECT_EQ(s.moments().size(), static_cast<std::size_t>(n));
}

TEST(InMemoryChapters, ASealedCollisionChangesNothing) {
  InMemoryDataStore s;
  s.append(moment(7, 1));
  s.close(7, 30, 0, 0, false);
  using engine::DistChapter;
  DistChapter sealed{"ch:1", {7}, engine::ChapterKind::work, Instant(1), Instant(2), true,
                     engine::TitleState::pending(), {}, 0};
  DistChapter live{"ch:2", {7}, engine::ChapterKind::work, Instant(3), Instant(4), false,
                   engine::TitleState::pending(), {"a"}, 0};
  s.reconcileChapters({sealed, live});
  s.stampDwell(7, 90, 0, 0, false);
  EXPECT_EQ(s.chapter("ch:1")->dwell, 30) << "frozen when stored sealed";
  EXPECT_EQ(s.chapter("ch:2")->dwell, 90) << "a live chapter follows its members";
  DistChapter fresh = live;
  fresh.id = "ch:3";
  try {
    s.reconcileChapters({fresh, sealed});
    FAIL() << "expected SealedChapterCollision";
  } catch (const InMemoryDataStore::SealedChapterCollision& e) {
    EXPECT_EQ(e.id(), "ch:1");
  }
  EXPECT_TRUE(s.chapter("ch:2"));
  EXPECT_FALSE(s.chapter("ch:3"));
}

TEST(InMemoryGraph, NeighboursExamineAtMostCapEdgesPerNode) {
  InMemoryDataStore s;
  using engine::EdgeRole;
  s.linkEntity("a", "b", EdgeRole::project);
  s.linkEntity("b", "a", EdgeRole::project);
  s.linkEntity("b", "a", EdgeRole::member);
  s.linkEntity("b", "b", EdgeRole::member);
  s.linkEntity("b", "d", EdgeRole::project);
  auto n = s.neighbours("a", 2, 3);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].id, "b");
  EXPECT_EQ(s.inDegree("a"), 2);
  EXPECT_EQ(s.neighbours("a", 2, 10).size(), 2u);
  s.upsertAffinity("x", "y", 3);
  EXPECT_EQ(s.affinityWeight("y", "x"), 0);
  EXPECT_EQ(s.affinityNeighbours("y", 5).size(), 1u);
}

TEST(InMemoryPeople, ResolveByLowerCasedSubstring) {
  InMemoryDataStore s;
  s.upsertPerson("person:b", "Bob Stone");
  s.addPersonName("person:b", "bobby", "slack");
  s.addPersonName("person:b", "Bobster", "mail");
  s.upsertMaybe("maybe:1", "BOB?", Instant(5));
  s.upsertPerson("person:c", "Carol");
  auto hits = s.resolvePerson(engine::Match{"BOB", "\"BOB\"", {"bob"}}, 10);
  EXPECT_EQ(hits, (std::vector<engine::ScoredID>{{"maybe:1", 1.0}, {"person:b", 1.0}}));
  EXPECT_TRUE(s.resolvePerson(engine::Match{"BOB", "", {"bob"}}, 10).empty());
  EXPECT_EQ(s.lastSeenOf("maybe:1"), std::optional<Instant>(Instant(5)));
  EXPECT_FALSE(s.lastSeenOf("person:b"));
  EXPECT_EQ(s.personUpserts(), 2);
  auto card = s.card("+0", false);
  EXPECT_FALSE(card);
  s.append(moment(12, 3));
  EXPECT_EQ(s.card("+12", false)->kind, "moment");
  EXPECT_FALSE(s.card("twelve", false));
  EXPECT_EQ(s.card("maybe:1", true)->state, std::optional<std::string>("maybe"));
}

}  // namespace
}  // namespace quorvan::testing::inmem
