#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/FrontVerdict.h"
#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanEngine/Refs/Uri.h"

namespace quorvan::engine {
namespace {

Surface surf(std::string bundle, std::optional<std::string> host = std::nullopt,
             std::optional<std::string> url = std::nullopt, std::string title = "t", bool incognito = false) {
  return Surface{std::move(bundle), std::move(host), std::move(url), std::move(title), incognito};
}

using M = ExclusionRule::Match;

TEST(PrivacyPolicies, ExclusionListDecisionTable) {
  const ExclusionList titleSiteThenBlockApp({{M::site("example.com"), Treatment::titleOnly}, {M::app("app.x"), Treatment::block}});
  const ExclusionList titleSiteOnly({{M::site("example.com"), Treatment::titleOnly}});
  const ExclusionList fullLoosensNothing({{M::site("example.com"), Treatment::titleOnly}, {M::site("example.com"), Treatment::full}});
  const ExclusionList prefix({{M::urlPrefix("https://a.io/x"), Treatment::block}});
  const ExclusionList empty;
  struct Case {
    const char* name;
    const ExclusionList* list;
    Surface surface;
    Treatment want;
  } cases[] = {
      {"site at titleOnly then app block", &titleSiteThenBlockApp, surf("app.x", "deep.sub.example.com"), Treatment::block},
      {"without the block rule", &titleSiteOnly, surf("app.x", "deep.sub.example.com"), Treatment::titleOnly},
      {"site never matches a longer name", &titleSiteOnly, surf("b", "badexample.com"), Treatment::full},
      {"site is case-sensitive", &titleSiteOnly, surf("b", "Example.com"), Treatment::full},
      {"site without host", &titleSiteOnly, surf("b"), Treatment::full},
      {"full never loosens", &fullLoosensNothing, surf("b", "example.com"), Treatment::titleOnly},
      {"prefix exact", &prefix, surf("b", "a.io", "https://a.io/x"), Treatment::block},
      {"prefix then /", &prefix, surf("b", "a.io", "https://a.io/x/y"), Treatment::block},
      {"prefix then ?", &prefix, surf("b", "a.io", "https://a.io/x?q"), Treatment::block},
      {"prefix then #", &prefix, surf("b", "a.io", "https://a.io/x#f"), Treatment::block},
      {"prefix then :", &prefix, surf("b", "a.io", "https://a.io/x:1"), Treatment::block},
      {"prefix then letter", &prefix, surf("b", "a.io", "https://a.io/xy"), Treatment::full},
      {"prefix then digit", &prefix, surf("b", "a.io", "https://a.io/x1"), Treatment::full},
      {"prefix without url", &prefix, surf("b"), Treatment::full},
      {"empty list", &empty, surf("b", "example.com"), Treatment::full},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list->identityTreatment(c.surface), c.want) << c.name;
}

struct CountingPolicy final : IdentityPolicy {
  explicit CountingPolicy(Treatment t) : answer(t) {}
  Treatment identityTreatment(const Surface&) const override {
    ++asked;
    return answer;
  }
  Treatment answer;
  mutable int asked = 0;
};

TEST(PrivacyPolicies, StrictestOfStopsAtFirstBlock) {
  auto title = std::make_shared<CountingPolicy>(Treatment::titleOnly);
  auto block = std::make_shared<CountingPolicy>(Treatment::block);
  auto after = std::make_shared<CountingPolicy>(Treatment::full);
  EXPECT_EQ(StrictestOf({title, block, after}).identityTreatment(surf("x")), Treatment::block);
  EXPECT_EQ(after->asked, 0);
  EXPECT_EQ(StrictestOf({title, after}).identityTreatment(surf("x")), Treatment::titleOnly);
  EXPECT_EQ(StrictestOf({}).identityTreatment(surf("x")), Treatment::full);
}

TEST(PrivacyPolicies, AdultFloorWalksParentNames) {
  const AdultFloor floor({"AdultSite.COM"});
  struct Case {
    std::optional<std::string> host;
    Treatment want;
  } cases[] = {
      {"adultsite.com", Treatment::block},  {"WWW.AdultSite.com", Treatment::block},
      {"a.b.c.adultsite.com", Treatment::block}, {"adultsite.com.evil", Treatment::full},
      {"notadultsite.com", Treatment::full}, {std::nullopt, Treatment::full},
      {"WWW.AdultSite.com.", Treatment::block},
  };
  // Surfaces carry their host in its normal form, as a window reading gives it.
  for (const auto& c : cases)
    EXPECT_EQ(floor.identityTreatment(surf("b", c.host ? Uri::normalHost(*c.host) : std::nullopt)), c.want)
        << c.host.value_or("-");
}

TEST(PrivacyPolicies, AdultFloorResourceFallsBackToSeed) {
  EXPECT_EQ(AdultFloor::parse(std::nullopt), AdultFloor::seed());
  EXPECT_EQ(AdultFloor::parse(std::string("# only a comment\n\n  \t\n")), AdultFloor::seed());
  EXPECT_EQ(AdultFloor::parse(std::string("bad \xff utf8")), AdultFloor::seed());
  EXPECT_EQ(AdultFloor::seed().size(), 11u);
  const auto parsed = AdultFloor::parse(std::string("# c\r\n  One.Example \t\x0b two.example\xe2\x80\xa8three.example\r\n"));
  EXPECT_EQ(parsed, (std::unordered_set<std::string>{"one.example", "two.example", "three.example"}));
}

TEST(PrivacyPolicies, BrowserFurnitureAndUnreadableBrowser) {
  const BrowserFurniture furniture;
  struct Case {
    std::optional<std::string> url;
    Treatment want;
  } cases[] = {
      {"chrome://newtab", Treatment::block},  {"chrome://newtab/", Treatment::block},
      {"about:blank?x", Treatment::block},    {"chrome://newtab#x", Treatment::full},
      {"about:blankish", Treatment::full},    {"opera://startpage/a", Treatment::block},
      {std::nullopt, Treatment::full},
  };
  for (const auto& c : cases) EXPECT_EQ(furniture.identityTreatment(surf("b", std::nullopt, c.url)), c.want);

  const UnreadableBrowser unreadable([](const std::string& b) { return b == "browser"; });
  EXPECT_EQ(unreadable.identityTreatment(surf("browser", std::nullopt, "not a url")), Treatment::block);
  EXPECT_EQ(unreadable.identityTreatment(surf("browser", "h.io", "https://h.io")), Treatment::full);
  EXPECT_EQ(unreadable.identityTreatment(surf("editor")), Treatment::full);
}

TEST(PrivacyPolicies, WordListNormalisesAndMatchesInsideWords) {
  EXPECT_EQ(WordList::normalize("  Secret \t\n  PROJECT  "), "secret project");
  const WordList words({"  Secret   Project ", "", "   "});
  EXPECT_EQ(words.needles(), (std::vector<std::string>{"secret project"}));
  EXPECT_TRUE(words.blocks("the SECRET\n  project plan"));
  EXPECT_TRUE(WordList({"cat"}).blocks("concatenate"));
  EXPECT_FALSE(words.blocks(""));
  EXPECT_FALSE(WordList({"", " "}).blocks("anything"));
  EXPECT_TRUE(TopicExclusion({"Health"}).blocks("my HEALTH records"));
  EXPECT_FALSE(AllowAllContent().blocks("health"));

  SwappableWords swappable(WordList({"alpha"}));
  EXPECT_TRUE(swappable.blocks("Alpha"));
  swappable.swap(WordList({"beta"}));
  EXPECT_FALSE(swappable.blocks("alpha"));
  EXPECT_TRUE(swappable.blocks("beta"));
}

TEST(PrivacyGate, DecisionTable) {
  auto rules = std::make_shared<SwappableRules>(ExclusionList({{M::app("title.app"), Treatment::titleOnly}, {M::app("blocked.app"), Treatment::block}}));
  Gate gate(rules, std::make_shared<WordList>(std::vector<std::string>{"secret"}));
  struct Case {
    const char* name;
    Surface surface;
    std::string text;
    std::optional<Kept> want;
    int reads;
  } cases[] = {
      {"private window", surf("any", std::nullopt, std::nullopt, "t", true), "clean", std::nullopt, 0},
      {"blocked app", surf("blocked.app"), "clean", std::nullopt, 0},
      {"title only", surf("title.app"), "clean", Kept{Route::titleOnly, std::nullopt, false}, 0},
      {"title only, blocked title", surf("title.app", std::nullopt, std::nullopt, "my Secret"), "x", std::nullopt, 0},
      {"full", surf("app"), "clean text", Kept{Route::full, "clean text", true}, 1},
      {"full, blocked text", surf("app"), "a secret", std::nullopt, 1},
      {"full, clean text, blocked title", surf("app", std::nullopt, std::nullopt, "SECRET"), "clean", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    int reads = 0;
    auto kept = gate.decide(c.surface, [&] {
      ++reads;
      return c.text;
    });
    EXPECT_EQ(kept, c.want) << c.name;
    EXPECT_EQ(reads, c.reads) << c.name;
  }
  rules->swap(ExclusionList());
  EXPECT_TRUE(gate.decide(surf("blocked.app"), [] { return std::string("x"); }));
}

TEST(PrivacyGate, FrontVerdictBoxFiresOncePerChange) {
  std::vector<FrontVerdict> seen;
  FrontVerdictBox box([&](FrontVerdict v) { seen.push_back(v); });
  box.update(FrontVerdict::none);
  box.update(FrontVerdict::full);
  box.update(FrontVerdict::full);
  EXPECT_EQ(seen, (std::vector<FrontVerdict>{FrontVerdict::full}));
  EXPECT_EQ(box.snapshot(), FrontVerdict::full);
  EXPECT_EQ(frontVerdictFromRaw("titleOnly"), FrontVerdict::titleOnly);
  EXPECT_EQ(frontVerdictFromRaw("TitleOnly"), std::nullopt);
  EXPECT_EQ(rawValue(FrontVerdict::blocked), "blocked");
}

}  // namespace
}  // namespace quorvan::engine

#include "Fixtures/TempDir.h"

namespace quorvan::engine {
namespace {

TEST(PrivacyGate, FrontVerdictCallbackRunsOutsideTheLock) {
  std::shared_ptr<FrontVerdictBox> box;
  std::vector<FrontVerdict> seenInside;
  box = std::make_shared<FrontVerdictBox>([&](FrontVerdict) { seenInside.push_back(box->snapshot()); });
  box->update(FrontVerdict::blocked);  // would deadlock if the callback ran under the lock
  EXPECT_EQ(seenInside, (std::vector<FrontVerdict>{FrontVerdict::blocked}));
}

TEST(PrivacyPolicies, BundledFloorReadsTheResourceOnce) {
  quorvan::testing::TempDir dir;
  quorvan::testing::writeFile(dir / "porn-domains.txt", "# list\nexample-adult.test\n");
  AdultFloor::useBundle(dir.path().string());
  EXPECT_EQ(AdultFloor::bundled(), (std::unordered_set<std::string>{"example-adult.test"}));
  EXPECT_EQ(AdultFloor().identityTreatment(Surface{"b", "www.example-adult.test", std::nullopt, "t", false}),
            Treatment::block);
  quorvan::testing::writeFile(dir / "porn-domains.txt", "other.test\n");
  EXPECT_EQ(AdultFloor::bundled().count("other.test"), 0u);  // read at most once
}

}  // namespace
}  // namespace quorvan::engine
