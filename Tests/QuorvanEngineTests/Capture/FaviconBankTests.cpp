#include <gtest/gtest.h>

#include "QuorvanEngine/Capture/FaviconBank.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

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

}  // namespace
}  // namespace quorvan::engine
