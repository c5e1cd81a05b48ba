// Cards and moment views on a real encrypted store: grab of notes, moments, entities
// and unknown ids, the moment view's lines, and the text cut at a line break.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemonTests/Gateway/QuietServeLedger.h"
#include "QuorvanDaemon/Gateway/Reads/CardReads.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/WallClock.h"

using namespace quorvan;
using namespace quorvan::daemon;

namespace {

struct RecordingLedger final : quorvan::testing::QuietServeLedger {
  std::vector<std::string> stamps;
  void stampOpened(const std::string& id, const std::string& session, const std::optional<std::string>&,
                   engine::Instant) override {
    stamps.push_back("opened " + id + " by " + session);
  }
  void stampNowOpened(const std::string& key, const std::string& session, const std::optional<std::string>&,
                      engine::Instant) override {
    stamps.push_back("now opened " + key + " by " + session);
  }
  std::set<std::string> nowOpened(const std::string&) override { throw std::runtime_error("ledger locked"); }
};

struct Store {
  quorvan::testing::TempDir dir;
  std::shared_ptr<store::EncryptedDataStore> store = std::make_shared<store::EncryptedDataStore>(
      (dir / "truth.db").string(), (dir / "frames").string(), std::string("card reads"));
  engine::Instant at = engine::Instant(engine::WallClock::span("2024-05-02")->start.seconds + 9 * 3600 + 30 * 60);

  engine::Moment moment(std::int64_t id, std::int64_t window, engine::Moment::FocusState focus) {
    engine::Moment m;
    m.id = id;
    m.at = at;
    m.window = engine::WindowID{"org.example.editor", window};
    m.app = "Editor";
    m.bundleID = "org.example.editor";
    m.title = "title " + std::to_string(id);
    m.focusState = focus;
    return m;
  }
};

std::string text(const wire::GatewayResponse& r) {
  const auto* t = r.as<wire::reply::Text>();
  return t ? t->value : "<" + wire::GatewayResponse::payload(r) + ">";
}

}  // namespace

TEST(CardReads, TextIsCutAtTheLastLineBreakBeforeTheCap) {
  const std::string longLine(16001, 'a');
  std::string broken(16001, 'b');
  broken[15989] = '\n';  // the 15990th character
  std::string early(16001, 'c');
  early[0] = '\n';  // a break at the very first character does not count
  struct Case {
    std::string in;
    std::size_t keep;
    std::int64_t hidden;
  } cases[] = {
      {std::string(16000, 'a'), 16000, 0},
      {longLine, 16000, 1},
      {broken, 15989, 12},
      {early, 16000, 1},
  };
  for (const auto& c : cases) {
    auto [kept, hidden] = CardReads::capped(c.in, CardReads::bodyCap);
    EXPECT_EQ(kept.size(), c.keep);
    EXPECT_EQ(hidden, c.hidden);
  }
  // Characters, not bytes: a two-byte letter counts once.
  auto [kept, hidden] = CardReads::capped("\u00e9\u00e9\u00e9\u2028\u00e9\u00e9", 5);
  EXPECT_EQ(kept, "\u00e9\u00e9\u00e9");
  EXPECT_EQ(hidden, 3);

  std::vector<std::string> files;
  for (int i = 1; i <= 23; ++i) files.push_back("/src/f" + std::to_string(i));
  const auto section = CardReads::filesSection(files);
  EXPECT_EQ(section.rfind("\n## files seen (23)\n- /src/f1\n", 0), 0u);
  EXPECT_NE(section.find("- /src/f20\n- \u2026 and 3 more\n"), std::string::npos);
  EXPECT_EQ(section.find("/src/f21"), std::string::npos);
  EXPECT_EQ(CardReads::filesSection({}), "");

  EXPECT_EQ(CardReads::n(12), "12");
  EXPECT_EQ(CardReads::n(-3), "-3");
  EXPECT_EQ(CardReads::n(12.5), "12.5");
  EXPECT_EQ(CardReads::n(0.1), "0.1");
}

TEST(CardReads, GrabAnswersEveryKindOfIdOrNoCard) {
  Store s;
  auto& notes = *s.store->notesStore();
  const auto id = notes.write("use the staging key", "asked twice", "claude", "decision", "/code",
                              engine::NoteFilters{{"team", engine::FilterValue::string("infra")}}, s.at);
  s.store->append(s.moment(1, 10, engine::Moment::FocusState::focused), std::string("screen words"), std::nullopt,
                  {"file:/src/a.cpp"}, {}, std::nullopt);

  RecordingLedger ledger;
  CardReads::Sources from{*s.store, s.store->notesStore().get(), nullptr, &ledger,
                          [](const std::string&) { return std::nullopt; }};
  auto grab = [&](const std::string& asked, std::optional<std::string> session = std::nullopt, bool full = false) {
    auto r = CardReads::grab(from, asked, session, full, std::nullopt, s.at);
    const auto* thing = r.as<wire::reply::Thing>();
    EXPECT_NE(thing, nullptr) << wire::GatewayResponse::payload(r);
    return thing ? thing->value : std::nullopt;
  };

  auto note = grab("m:" + std::to_string(id), std::string("sess-1"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->kind, "note");
  EXPECT_EQ(note->id, "m:" + std::to_string(id));
  EXPECT_EQ(note->snippet, "use the staging key");
  EXPECT_EQ(note->why, "asked twice");
  EXPECT_EQ(note->chapter, "by claude");
  EXPECT_EQ(note->filed, "/code \u00b7 decision");
  EXPECT_EQ(note->memoryKind, "decision");
  ASSERT_TRUE(note->filters);
  EXPECT_EQ(note->filters->at(0).key, "team");
  EXPECT_EQ(note->title, "use the staging key");

  auto moment = grab("1");
  ASSERT_TRUE(moment);
  EXPECT_EQ(moment->id, "1");
  EXPECT_EQ(moment->why, "");
  ASSERT_TRUE(moment->body);
  EXPECT_EQ(moment->body->text, "screen words");
  EXPECT_FALSE(moment->body->cleaned);
  EXPECT_EQ(moment->body->source, "screen");
  EXPECT_EQ(moment->when, engine::WallClock::dayString(s.at) + " 09:30");

  s.store->putCleanText(1, "clean words", false, 0);
  EXPECT_EQ(grab("1")->body->text, "clean words");
  EXPECT_TRUE(grab("1")->body->cleaned);

  for (const char* none : {"m:999", "m:abc", "999", "nobody", "", "ch:404"}) EXPECT_FALSE(grab(none)) << none;

  grab("meeting:zoom:s1", std::string("sess-2"));
  EXPECT_EQ(ledger.stamps, (std::vector<std::string>{"opened m:" + std::to_string(id) + " by sess-1",
                                                     "now opened meeting:zoom:s1 by sess-2"}));

  // Without a notes reader a note id names nothing.
  CardReads::Sources bare{*s.store, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(CardReads::grab(bare, "m:" + std::to_string(id), std::nullopt, false, std::nullopt, s.at),
            wire::GatewayResponse(wire::reply::Thing{{std::nullopt}}));
}

TEST(CardReads, MomentViewListsEntitiesTextFilesAndWindows) {
  Store s;
  auto own = s.moment(7, 10, engine::Moment::FocusState::focused);
  own.rect = engine::Rect{0, 25, 1280.5, 800};
  own.frame = std::string(64, 'a');
  s.store->append(own, std::string("some screen text"), std::nullopt, {"file:/src/a.cpp", "file:/src/b.cpp"}, {},
                  std::nullopt);
  s.store->append(s.moment(8, 11, engine::Moment::FocusState::background), std::nullopt, std::nullopt, {}, {},
                  std::nullopt);

  const auto view = text(CardReads::getMoment(*s.store, "7"));
  const std::string head = "# moment 7 \u2014 " + engine::WallClock::dayString(s.at) + " 09:30\n";
  EXPECT_EQ(view.rfind(head, 0), 0u) << view;
  EXPECT_EQ(view.find("entities:"), std::string::npos) << view;  // file refs only
  EXPECT_NE(view.find("text: 16 chars \u00b7 screen (raw, not cleaned yet) \u00b7 grab 7 reads it\n"), std::string::npos)
      << view;
  EXPECT_NE(view.find("\n## files seen (2)\n- /src/a.cpp\n- /src/b.cpp\n"), std::string::npos) << view;
  EXPECT_NE(view.find("- [w1] Editor \u00b7 title 7 \u2014 focused \u00b7 @ 0,25 1280.5\u00d7800 \u00b7 frame \u2713 "
                      "\u25c0 this moment\n"),
            std::string::npos)
      << view;
  EXPECT_NE(view.find("- [w2] Editor \u00b7 title 8 \u2014 background\n"), std::string::npos) << view;

  EXPECT_NE(text(CardReads::getMoment(*s.store, "8")).find("text: none\n"), std::string::npos);
  EXPECT_EQ(CardReads::getMoment(*s.store, "abc"),
            wire::GatewayResponse::failure("get_moment takes a numeric moment id; got 'abc'"));
  EXPECT_EQ(CardReads::getMoment(*s.store, "404"), wire::GatewayResponse::failure("no moment 404"));
}
