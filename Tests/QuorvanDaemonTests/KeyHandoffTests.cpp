#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "QuorvanDaemon/KeyHandoff.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::daemon {
namespace {

using Peer = KeyHandoff::Peer;
const std::string kPass = "00112233445566778899aabbccddeeff";
const StoreKeyHolder::Held kHeld = StoreKeyHolder::Key{kPass};
const Peer kMenubar{true, "dev.quorvan.quorvan.menubar", "TEAM1"};

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(KeyHandoff, OnlyTheMenuBarAppWithOneOrTwoLegsMayAsk) {
  struct Case {
    std::string name;
    Peer peer;
    std::int64_t legs;
  };
  const std::vector<Case> refused = {
      {"no legs", kMenubar, 0},
      {"three legs", kMenubar, 3},
      {"negative legs", kMenubar, -1},
      {"the settings app", {true, "dev.quorvan.quorvan.settings", "TEAM1"}, 1},
      {"unreadable identifier", {true, std::nullopt, "TEAM1"}, 1},
      {"another team", {true, "dev.quorvan.quorvan.menubar", "TEAM2"}, 1},
      {"no team", {true, "dev.quorvan.quorvan.menubar", std::nullopt}, 1},
      {"not validly signed", {false, "dev.quorvan.quorvan.menubar", "TEAM1"}, 1},
      {"a lookalike", {true, "dev.quorvan.quorvanx.menubar", "TEAM1"}, 1},
  };
  for (const auto& c : refused) {
    transport::Message reply;
    auto r = KeyHandoff::answer(c.peer, std::string("TEAM1"), kHeld, c.legs, reply);
    EXPECT_EQ(r, wire::GatewayResponse(wire::reply::Failure{std::string(wire::StoreKeyWire::refused)})) << c.name;
    EXPECT_FALSE(reply.has(wire::StoreKeyWire::descriptorsKey)) << c.name;
  }
  EXPECT_EQ(KeyHandoff::refusalLine({true, "dev.quorvan.quorvan.settings", "TEAM1"}),
            "REFUSED peer id=dev.quorvan.quorvan.settings team=TEAM1 signer=true");
  EXPECT_EQ(KeyHandoff::refusalLine({false, std::nullopt, std::nullopt}), "REFUSED peer id=unreadable team=unset signer=false");
  // Without a required team, teams are not compared.
  EXPECT_TRUE(KeyHandoff::mayAsk({true, "dev.quorvan.quorvan.menubar", std::nullopt}, std::nullopt));
}

TEST(KeyHandoff, AnswersWithoutAKeyInPlainWords) {
  transport::Message reply;
  EXPECT_EQ(KeyHandoff::answer(kMenubar, std::nullopt, StoreKeyHolder::NoKey{}, 2, reply),
            wire::GatewayResponse(wire::reply::Text{std::string(wire::StoreKeyWire::noKeyOnThisProfile)}));
  EXPECT_EQ(KeyHandoff::answer(kMenubar, std::nullopt, StoreKeyHolder::NotResolved{}, 2, reply),
            wire::GatewayResponse(wire::reply::Failure{std::string(wire::StoreKeyWire::noKeyResolved)}));
  EXPECT_TRUE(reply.empty());
}

TEST(KeyHandoff, EachLegReadsTheWholePassphraseThenEndOfFileAndNothingLeaks) {
  const auto before = openDescriptors();
  {
    transport::Message reply;
    auto r = KeyHandoff::answer(kMenubar, std::string("TEAM1"), kHeld, 2, reply);
    ASSERT_EQ(r, wire::GatewayResponse(wire::reply::Ok{}));
    const auto* fds = reply.fds(wire::StoreKeyWire::descriptorsKey);
    ASSERT_TRUE(fds);
    ASSERT_EQ(fds->size(), 2u);
    for (const auto& fd : *fds) {
      char buf[64];
      ssize_t n = ::read(fd->get(), buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), kPass);
      EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 0);
    }
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace quorvan::daemon
