#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/FaviconBank.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/StoreLanes.h"

namespace quorvan::engine {
namespace {

struct Icons final : FaviconSource {
  std::vector<std::string> asked;
  std::optional<Bytes> read(const std::string& host, const std::string& browser) override {
    asked.push_back(host + "@" + browser);
    return host == "missing.example" ? std::nullopt : std::optional(Bytes{1, 2, 3});
  }
  std::optional<Bytes> readAny(const std::string& host) override {
    asked.push_back(host + "@any");
    return Bytes{4};
  }
};

TEST(CaptureFavicons, EachHostKeyOnce) {
  auto store = std::make_shared<InMemoryDataStore>();
  auto icons = std::make_shared<Icons>();
  FaviconBank bank(store, icons, {"known.example"}, nullptr);
  bank.note("www.docs.example", "chrome", Instant(1));
  bank.note("docs.example", "firefox", Instant(2));
  bank.note("www.www.twice.example", "chrome", Instant(3));
  bank.note("known.example", "chrome", Instant(4));
  bank.note("missing.example", "chrome", Instant(5));
  bank.note("missing.example", "firefox", Instant(6));
  bank.backfill({}, Instant(7));
  bank.backfill({"rule.example", "www.rule.example"}, Instant(8));
  EXPECT_EQ(icons->asked, (std::vector<std::string>{"docs.example@chrome", "www.twice.example@chrome",
                                                    "missing.example@chrome", "rule.example@any"}));
  EXPECT_EQ(FaviconBank::hostKey("www.www.a"), "www.a");
}

TEST(CaptureFavicons, ModEvents) {
  RecordingModEventSink sink;
  for (auto e : {ModEvent::meetingEnded, ModEvent::chapterClosed, ModEvent::meetingEnded}) sink.event(e);
  EXPECT_EQ(sink.count(ModEvent::meetingEnded), 2u);
  EXPECT_EQ(sink.count(ModEvent::dayClosed), 0u);
  EXPECT_EQ(ModEvents::fromRaw("day-closed"), ModEvent::dayClosed);
  EXPECT_FALSE(ModEvents::isWired(ModEvent::dayClosed));
  EXPECT_EQ(ModEvents::fromRaw("Day-Closed"), std::nullopt);
  EXPECT_EQ(ModEvents::allCases().size(), 3u);
}

// A store whose icon writes fail while `refusing` holds its text.
class IconsRefused : public InMemoryDataStore {
 public:
  std::optional<std::string> refusing;
  void putFavicon(const std::string& host, const Bytes& png, Instant at) override {
    if (refusing) throw std::runtime_error(*refusing);
    InMemoryDataStore::putFavicon(host, png, at);
  }
};

std::string lanesFailing() { return StoreLanes::failing().value_or(""); }

// The store lanes health names, through a lane's own writer as capture runs it and
// through the one helper every writer uses: a try that fails names its lane with the
// engine's words and reaches its caller as it came; the lane's next success stands it
// again; another lane's failure is left as it was.
TEST(StoreLanes, AFailingLaneIsNamedUntilItStoresAgainAndAnotherIsLeftAlone) {
  StoreLanes::reset();
  auto store = std::make_shared<IconsRefused>();
  FaviconBank bank(store, std::make_shared<Icons>(), {}, nullptr);
  StoreLanes::failed("search", "no such table: note_fts_data");

  struct Step {
    const char* what;
    std::optional<std::string> refusing;  // the store's failure for this host's icon
    const char* host;
    bool iconsNamed;
  };
  const Step steps[] = {
      {"a failed write names the lane with the engine's words", "disk I/O error", "a.example", true},
      {"a second failure keeps it named", "database is locked", "b.example", true},
      {"the next icon stored stands it again", std::nullopt, "c.example", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    store->refusing = s.refusing;
    bank.note(s.host, "firefox", Instant(1));
    const auto said = lanesFailing();
    EXPECT_EQ(said.find("storing site icons (" + s.refusing.value_or("") + ")") != std::string::npos, s.iconsNamed)
        << said;
    // The other lane's failure is its own: nothing here stands it again.
    EXPECT_NE(said.find("search (no such table: note_fts_data)"), std::string::npos) << said;
  }
  StoreLanes::reset();
}

TEST(StoreLanes, ATryGivesBackWhatItsWorkReturnedOrThrewAsItCame) {
  StoreLanes::reset();
  EXPECT_EQ(StoreLanes::tried("titling windows", [] { return 7; }), 7);
  EXPECT_FALSE(StoreLanes::failing());
  const auto damaged = []() -> int { throw std::invalid_argument("no such table: mined_title"); };
  EXPECT_THROW(StoreLanes::tried("titling windows", damaged), std::invalid_argument);
  EXPECT_EQ(lanesFailing(), "titling windows (no such table: mined_title)");
  // Read as damage: the store's housekeeping is owed a repair.
  EXPECT_TRUE(StoreLanes::takeRepairOwed());
  EXPECT_THROW(StoreLanes::tried("titling windows", [] { throw 3; }), int);
  EXPECT_EQ(lanesFailing(), "titling windows (unknown error)");
  StoreLanes::tried("titling windows", [] {});
  EXPECT_FALSE(StoreLanes::failing());
  StoreLanes::reset();
}

}  // namespace
}  // namespace quorvan::engine
