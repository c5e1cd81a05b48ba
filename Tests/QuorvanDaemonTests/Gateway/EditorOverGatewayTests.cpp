// The memory editor's live store against the gateway over a real encrypted store with a
// warmed text index: it loads the scope tree, the counts and the meeting list the
// gateway writes, a two-character search gives the page's sections of at most five
// emphasised hits, Return opens the face, and a burst of questions keeps one request
// in flight and is answered by the latest.
#include <gtest/gtest.h>

#include <atomic>

#include "Fixtures/ManualQueue.h"
#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanEditor/EditorRootModel.h"
#include "QuorvanEditor/EditorWorlds.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"

namespace quorvan::testing {
namespace {

// The gateway's doors as the editor's client, counting requests in flight.
class DoorsClient final : public wire::QuorvanClient {
 public:
  explicit DoorsClient(daemon::GatewayDoors& doors) : doors_(doors) {}
  wire::GatewayResponse send(const wire::GatewayRequest& request) override {
    const int now = ++inFlight_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    auto reply = doors_.handle(request);
    --inFlight_;
    return reply;
  }
  int most() const { return most_; }

 private:
  daemon::GatewayDoors& doors_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> most_{0};
};

struct EditorGateway : GatewayFixture {
  ManualQueue queue;
  std::shared_ptr<recall::TextIndex> index =
      recall::TextIndex::make(recall::BrowseIndex::defaultMaintainedKinds(), queue.schedule());
  EditorGateway() {
    store->setTextIndex(index);
    doors.read.textIndex = index;
  }
  // The store and the warmed index hold each other; the daemon parts them at shutdown too.
  ~EditorGateway() { store->setTextIndex(nullptr); }
  void write(const std::string& text, const std::string& type, const std::string& path) {
    const auto reply = ask(R"j({"notes":{"_0":{"write":{"text":")j" + text + R"j(","why":"because","writer":"w","type":")j" +
                           type + R"j(","path":")j" + path + R"j("}}}})j");
    ASSERT_NE(reply.find("Saved"), std::string::npos) << reply;
  }
  void meeting(const std::string& key, int lines, double from, std::optional<std::string> title) {
    std::vector<engine::UtteranceLine> rows;
    for (int i = 0; i < lines; ++i) {
      rows.push_back({"we deploy on day " + std::to_string(i), std::optional<std::string>(i % 2 ? "Ann" : "Bo"),
                      engine::Instant(from + 60.0 * i)});
    }
    store->replaceUtterances(key, "them", 0, rows);
    engine::MeetingRollup::Rollup rollup;
    rollup.started = engine::Instant(from);
    rollup.ended = engine::Instant(from + 60.0 * (lines - 1));
    rollup.utterances = lines;
    rollup.speakers = 2;
    rollup.attendees = {"Ann", "Bo"};
    store->putMeetingRollup(key, rollup, rollup.ended);
    if (title) store->putMeetingTitle(key, *title, engine::MeetingTitleSource::model, engine::Instant(from));
  }
  void warm() {
    index->warm(store, store->notesStore(), std::make_shared<recall::EncryptedBrowseStore>(*store));
    queue.run();
  }
};

TEST(EditorOverGateway, LoadsSearchesAndKeepsOneRequestInFlight) {
  EditorGateway g;
  for (int i = 0; i < 7; ++i) g.write("deploy step " + std::to_string(i), "note", "/code/quorvan");
  g.write("deploy freeze on fridays", "decision", "/code");
  g.write("always deploy behind a flag", "rule", "/code");
  g.write("lunch with the team", "note", "/");
  g.meeting("meeting:zoom:standup", 6, 1'700'000'000, "Deploy standup");
  g.meeting("meeting:slack:huddle", 8, 1'699'900'000, std::nullopt);
  g.warm();

  auto client = std::make_shared<DoorsClient>(g.doors);
  kit::ManualMainQueue main;
  kit::ThreadWork work;
  std::vector<std::string> log;
  editor::EditorWorlds worlds(client, editor::EditorWorld::realData, main, work,
                              [&log](const std::string& l) { log.push_back(l); }, [](const std::string&) {});
  auto& live = worlds.live();
  auto settle = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      main.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    main.runReady();
  };
  settle([&] { return live.meetingsLoaded(); });
  ASSERT_TRUE(live.loaded()) << live.storeError().value_or("");
  // The scope tree and the counts as the gateway keeps them.
  ASSERT_TRUE(live.rootScope().find("/code/quorvan"));
  std::int64_t memories = 0;
  for (const auto& c : live.memoryTypeCounts()) memories += c.count;
  EXPECT_EQ(memories, 10);
  // The meeting list parsed from the gateway's own text.
  ASSERT_TRUE(live.meetings());
  ASSERT_EQ(live.meetings()->size(), 2u);
  std::map<std::string, editor::EditorMeeting> byID;
  for (const auto& m : *live.meetings()) byID[m.id] = m;
  const auto& standup = byID.at("meeting:zoom:standup");
  EXPECT_EQ(standup.title, "Deploy standup");
  EXPECT_EQ(standup.titleSource, "model");
  EXPECT_EQ(standup.duration, "5m");
  EXPECT_EQ(standup.lines, 6);
  EXPECT_EQ(standup.speakers, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(standup.app(), "zoom");
  EXPECT_EQ(standup.from.size(), 5u);
  EXPECT_FALSE(byID.at("meeting:slack:huddle").title);
  EXPECT_EQ(live.meetingCount(), 2);

  // Two typed characters give the page: sections of at most five hits, in the page's order.
  editor::EditorRootModel root(live, main);
  root.start();
  bool settled = false;
  root.onSearchSettled([&] { settled = true; });
  root.setSearchText("d");
  EXPECT_TRUE(root.searchUnsearchable()) << "one character is too short to search, and the page says so";
  EXPECT_FALSE(settled) << "a search that asks nothing writes no results";
  root.setSearchText("de");
  settle([&] { return settled; });
  ASSERT_TRUE(settled);
  std::vector<std::string> titles;
  for (const auto& s : root.searchSections()) {
    titles.push_back(s.title);
    EXPECT_LE(s.hits.size(), editor::SearchPage::sectionCap);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"notes", "decisions", "Meetings", "Rules", "Scopes"}));
  const auto flat = editor::SearchPage::flat(root.searchSections());
  ASSERT_FALSE(flat.empty());
  const auto segments = editor::SearchPage::matchSegments(flat[0].title, root.searchTerm());
  EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.matched && s.text == "de"; }));
  // Return opens the face of the selected hit.
  root.commitSearchSelection();
  EXPECT_FALSE(root.searching());
  EXPECT_EQ(root.face(), editor::EditorFace::memory);
  EXPECT_EQ(root.openType(), "note");
  settle([&] { return root.shown().ready() && root.shown().ask->type == "note"; });
  ASSERT_TRUE(root.shown().ready());
  // The type opens on the term searched: the notes that match it, the chosen hit among them.
  EXPECT_EQ(root.shown().total, 7);
  const auto opened = root.shown();
  EXPECT_TRUE(std::any_of(opened.rows.begin(), opened.rows.end(),
                          [&](const auto& r) { return "memory:" + r.memory.id == flat[0].id; }));

  // A burst of questions: one request at a time, overtaken ones never sent, and the
  // slow first one answered by the latest question.
  std::map<std::string, editor::EditorAnswer> got;
  for (const std::string term : {"lunch", "deploy fr", "deploy freeze"}) {
    editor::EditorAsk a;
    a.term = term;
    live.query(a, [&got, term](editor::EditorAnswer answer) { got[term] = std::move(answer); });
  }
  settle([&] { return got.size() == 3 && got.at("lunch").ready(); });
  EXPECT_EQ(got.at("deploy fr"), editor::EditorAnswer::pending());
  ASSERT_TRUE(got.at("lunch").ask);
  EXPECT_EQ(got.at("lunch").ask->term, "deploy freeze");
  ASSERT_EQ(got.at("deploy freeze").rows.size(), 1u);
  EXPECT_EQ(got.at("deploy freeze").rows[0].memory.title, "deploy freeze on fridays");
  EXPECT_EQ(client->most(), 1);
}

}  // namespace
}  // namespace quorvan::testing
