#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Moment/Sub.h"
#include "QuorvanEngine/Privacy/AppFamilies.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/FrontVerdict.h"
#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/internal/SearchWordsParts.h"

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

// An app rule holds whichever name the window's app carries, in any case: its
// desktop-file id, the window class or instance, the desktop-file id the window names,
// its executable's name. Window names as real apps set them.
TEST(PrivacyPolicies, AppRulesHoldForEveryNameAnAppGoesBy) {
  struct Case {
    const char* rule;
    std::string bundle;  // what the window source reads: the app table's id, else the class
    std::vector<std::string> names;  // class, instance, named desktop file, executable
    Treatment want;
  } cases[] = {
      {"quietpad", "Quietpad", {"quietpad"}, Treatment::block},
      {"quietpad", "Quietpad", {}, Treatment::block},
      {"gimp", "Gimp", {"gimp"}, Treatment::block},
      {"GIMP", "gimp", {}, Treatment::block},
      {"gimp.desktop", "Gimp", {}, Treatment::block},
      {"  gimp  ", "Gimp", {}, Treatment::block},
      {"org.gnome.TextEditor", "Gnome-text-editor", {"gnome-text-editor", "org.gnome.TextEditor"}, Treatment::block},
      {"org.gnome.texteditor", "Gnome-text-editor", {"gnome-text-editor", "org.gnome.TextEditor"}, Treatment::block},
      {"org.inkscape.Inkscape", "Inkscape", {"inkscape", "org.inkscape.Inkscape", "inkscape"}, Treatment::block},
      {"libreoffice-writer", "libreoffice-writer", {"libreoffice", "soffice.bin"}, Treatment::block},
      {"thunderbird", "Thunderbird", {"Mail", "thunderbird"}, Treatment::block},
      {"ledgerbook", "Ledger", {"main", "ledgerbook"}, Treatment::block},  // by its executable
      // The app table's id stands for its aliases on either side.
      {"Navigator", "firefox", {"Navigator", "firefox"}, Treatment::block},
      {"FIREFOX", "firefox", {}, Treatment::block},
      // Never a longer or shorter name, a prefix, or another app.
      {"gimp", "Gimp-2.10", {"gimp-2.10"}, Treatment::full},
      {"quietpad", "Quietpadder", {"quietpadder"}, Treatment::full},
      {"pad", "Quietpad", {"quietpad"}, Treatment::full},
      {"quietpad", "Almanac", {"quorvan-test"}, Treatment::full},
      {"", "Quietpad", {""}, Treatment::full},
  };
  for (const auto& c : cases) {
    const ExclusionList list({{M::app(c.rule), Treatment::block}});
    Surface s = surf(c.bundle);
    s.appNames = c.names;
    EXPECT_EQ(list.identityTreatment(s), c.want) << c.rule << " vs " << c.bundle;
  }
  // A title-only rule by another spelling still keeps the title only.
  Surface s = surf("Quietpad");
  EXPECT_EQ(ExclusionList({{M::app("QUIETPAD"), Treatment::titleOnly}}).identityTreatment(s), Treatment::titleOnly);
  EXPECT_EQ(appName(" Org.Gnome.TextEditor.desktop "), "org.gnome.texteditor");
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

TEST(PrivacyPolicies, WordListNormalisesAndMatchesWholeWords) {
  EXPECT_EQ(WordList::normalize("  Secret \t\n  PROJECT  "), "secret project");
  const WordList words({"  Secret   Project ", "", "   "});
  EXPECT_EQ(words.needles(), (std::vector<std::string>{"secret project"}));
  EXPECT_TRUE(words.blocks("the SECRET\n  project plan"));
  EXPECT_FALSE(WordList({"cat"}).blocks("concatenate"));
  EXPECT_TRUE(WordList({"cat"}).blocks("the cat's bowl"));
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

// A never-record word blocks every text in which a search for it would find it, in any
// spelling search folds together (case, ß, accents, composed and decomposed forms,
// compatibility forms, hyphens at a line's end, soft hyphens, zero-width characters,
// letter-spacing), and no text that merely holds its letters across a space.
TEST(PrivacyPolicies, NeverRecordWordsHoldForEverySpellingAndOnlyAtWordBoundaries) {
  struct Case {
    const char* word;
    const char* text;
    bool blocked;
  } cases[] = {
      {"geheimstraße", "GEHEIMSTRASSE 12", true},
      {"geheimstraße", "Geheimstrasse", true},
      {"geheimstraße", "Die Geheimstraße 12", true},
      {"GEHEIMSTRASSE", "geheimstraße", true},
      {"crème brûlée", "cre\u0300me bru\u0302le\u0301e", true},  // decomposed
      {"crème brûlée", "creme brulee", true},                        // read without accents
      {"crème brûlée", "CRÈME BRÛLÉE", true},
      {"creme brulee", "crème brûlée", true},
      {"crème brûlée", "crème\nbrûlée", true},
      {"lanternfjord", "lantern-fjord", true},
      {"lanternfjord", "lantern\u2011fjord", true},  // a non-breaking hyphen
      {"lanternfjord", "lantern\u00adfjord", true},  // a soft hyphen
      {"lanternfjord", "lantern\u200bfjord", true},  // a zero-width space
      {"lanternfjord", "lantern-\nfjord", true},     // hyphenated at a line's end
      {"lanternfjord", "lantern- \n  fjord", true},
      {"lanternfjord", "L A N T E R N F J O R D", true},  // letter-spaced
      {"lanternfjord", "the l a n t e r n f j o r d file", true},
      {"lantern-fjord", "lanternfjord", true},
      {"lantern-fjord", "lantern fjord", true},
      {"lantern fjord", "LANTERN_FJORD", true},
      {"lantern fjord", "lantern, fjord", true},  // a phrase search finds it
      {"ΑΘΗΝΑ", "αθήνα", true},                   // Greek, accent and case
      {"Ёлка", "елка", true},                     // Cyrillic
      {"東京タワー", "東京 タワー", true},          // words of a script without spaces
      {"東京タワー", "私は東京タワーに行く", true},
      {"ｑｕｏｒｖａｎ", "Quorvan", true},         // full-width forms
      {"ﬁnance", "FINANCE", true},                // a ligature
      {"acct 4411-2297", "ACCT 44112297", true},
      // Marks inside a word separate its words, as search takes them.
      {"o'brien", "Dear O\u2019Brien,", true},
      {"o'brien", "O BRIEN", true},
      {"acme.corp", "Acme Corp quarterly", true},
      {"jane.doe@example.com", "mail JANE.DOE@EXAMPLE.COM now", true},
      // A whole word wherever it stands: at the ends, beside marks, in an address or a path.
      {"kim", "Kim", true},
      {"kim", "ask Kim.", true},
      {"kim", "Kim's notes", true},
      {"kim", "Kim-Jones review", true},
      {"kim", "K I M", true},
      {"orchidvale", "https://git.example/projects/orchidvale/settings", true},
      {"orchidvale", "/home/ana/work/orchidvale-app/src/main.cpp", true},
      {"iran", "I R A N", true},
      // Marks at its ends carry its meaning: "c++" is not every "c".
      {"c++", "C++ tips", true},
      {"c++", "a cat", false},
      {"c++", "abc++", false},
      {"c#", "c sharp", false},
      {".net", "the .NET runtime", true},
      {".net", "asp.net", true},
      {".net", "a network", false},
      {".net", "the .network", false},
      // Letters of the word across a space, or inside a longer word, are other words.
      {"kim", "please look immediately", false},
      {"kim", "Kimberly", false},
      {"kim", "skim the report", false},
      {"kim", "I am K", false},
      {"iran", "yesterday I ran the tests", false},
      {"iran", "I ran", false},
      {"cancer", "we can certainly ship", false},
      {"cancer", "can cer", false},
      {"lanternfjord", "Lantern Fjord", false},
      {"lanternfjord", "lantern - fjord", false},
      {"lanternfjord", "lantern\nfjord", false},
      {"geheimstraße", "Geheimweg", false},
      {"crème brûlée", "crème caramel", false},
      {"lanternfjord", "lantern and fjord", false},
      {"東京タワー", "京都タワー", false},
      {"ana", "banana bread", false},
      {"ana", "a nap", false},
  };
  const auto unescape = [](std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else if (s[i] == '\\' && i + 5 < s.size() && s[i + 1] == 'u') {
        text::appendScalar(out, static_cast<char32_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16)));
        i += 5;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  for (const auto& c : cases) {
    const std::string haystack = unescape(c.text);
    EXPECT_EQ(WordList({c.word}).blocks(haystack), c.blocked) << c.word << " in " << c.text;
    // The same in a longer text, ASCII or not: the rest of a screen changes nothing.
    EXPECT_EQ(WordList({c.word}).blocks("Notes — " + haystack + " — end"), c.blocked) << c.word << " amid " << c.text;
  }
}

// A never-record word through the real gate, in every place a rule applies: a listed
// word inside an identifier (CamelCase, snake_case, a URL's or a path's folder, a call)
// is caught, as are a phrase's words run together and the spellings caught before;
// contractions, "and/or", names that only begin with the rule and words of other scripts
// that only hold its letters are kept.
TEST(PrivacyGate, NeverRecordWordsHoldInsideIdentifiersAndNeverAcrossContractions) {
  enum class Place { text, title, address, folder, file, ref };
  struct Case {
    const char* rule;
    Place place;
    std::string text;
    bool blocked;
  } cases[] = {
      // Blocked: identifiers.
      {"ironpike", Place::title, "IronpikeClient.cpp — editor", true},
      {"ironpike", Place::address, "https://git.example/IronpikeApp/settings", true},
      {"ironpike", Place::folder, "/home/ana/work/IronpikeApp", true},
      {"ironpike", Place::file, "/home/ana/work/IronpikeApp/src/main.cpp", true},
      {"ironpike", Place::ref, "cwd:/home/ana/work/IronpikeApp", true},
      {"ironpike", Place::ref, "project:IronpikeApp", true},
      {"ironpike", Place::ref, "artifact:IronpikeClient.cpp", true},
      {"ironpike", Place::ref, "project:ironpikes", false},
      {"ironpike", Place::text, "  return getIronpikeData();", true},
      {"ironpike", Place::text, "HTTPIronpikeServer started", true},
      {"ironpike", Place::text, "IRONPIKE_CLIENT_ID=42", true},
      {"ironpike", Place::text, "ironpike_client.py", true},
      {"ironpike", Place::text, "Ironpike2Server", true},
      {"ironpike", Place::text, "build ironpike7", true},
      {"ironpike", Place::text, "see #ironpike", true},
      {"ironpike", Place::address, "https://ironpike.com/login", true},
      {"server", Place::text, "HTTPServer", true},
      {"http", Place::text, "HTTPServer", true},
      {"éclair", Place::text, "getÉclairData()", true},
      {"müller", Place::title, "MüllerGmbH.xlsx", true},
      // Blocked: a phrase's words run together, joined or apart.
      {"iron pike", Place::title, "IronPike.app", true},
      {"iron pike", Place::address, "https://ironpike.com/", true},
      {"iron pike", Place::text, "#ironpike trending", true},
      {"iron pike", Place::text, "the Iron-Pike plan", true},
      {"iron pike", Place::text, "iron_pike", true},
      {"iron pike", Place::text, "Iron Pike", true},
      // Blocked: the spellings caught before.
      {"lanternfjord", Place::text, "lantern-\nfjord", true},
      {"lanternfjord", Place::text, "lantern\u00adfjord", true},
      {"lanternfjord", Place::text, "lantern\u200bfjord", true},
      {"lanternfjord", Place::text, "L A N T E R N F J O R D", true},
      {"lanternfjord", Place::text, "Lantern-Fjord", true},
      {"lanternfjord", Place::text, "LanternFjord", true},
      {"kim", Place::text, "Kim's notes", true},
      {"o'brien", Place::text, "Dear O\u2019Brien,", true},
      {"o'brien", Place::text, "OBrien", true},
      {"she'll", Place::text, "she'll be there", true},
      {"and/or", Place::text, "cash and/or card", true},
      {"東京タワー", Place::text, "私は東京タワーに行く", true},
      // Blocked: Arabic written with its vowel signs, shadda or tatweel, and without.
      {"نوال", Place::text, "رسالة من نَوال", true},
      {"نوال", Place::text, "نــوال", true},
      {"نوال", Place::text, "نوّال", true},
      {"الفخار", Place::title, "الفخّار", true},
      {"نَوال", Place::text, "نوال", true},
      // Blocked: the spellings browsers and other scripts use. An address as the page's
      // reader sees it: escapes decoded, the host out of punycode.
      {"iron pike", Place::address, "https://search.example/?q=iron%20pike", true},
      {"зорград", Place::address, "https://ru.wiki.example/wiki/%D0%97%D0%BE%D1%80%D0%B3%D1%80%D0%B0%D0%B4", true},
      {"müllerhof", Place::address, "https://maps.example/place/M%C3%BCllerhof", true},
      {"müllerhof", Place::address, "https://xn--mllerhof-65a.example/", true},
      {"müllerhof", Place::ref, "url:https://XN--MLLERHOF-65A.example/menu", true},
      {"ironpike", Place::text, "サーバーironpikeの設定", true},       // after the prolonged sound mark
      {"ironpike", Place::text, "ｻｰﾊﾞｰironpikeの設定", true},          // and its half-width form
      {"ironpike", Place::title, "Ironpike에서 만나요", true},           // a Korean particle glued on
      {"ironpike", Place::text, "ironpike를 설치", true},
      {"ironpike", Place::text, "the IRONPIKEs are live", true},       // an acronym's plural
      {"url", Place::text, "copy the URLs", true},
      {"ironpike", Place::text, "Ironpikeʼs plan", true},         // the modifier letter apostrophe
      {"ironpike", Place::text, "Ironpike’s plan", true},
      {"ניר", Place::text, "שלום נִיר", true},                          // Hebrew points, in the text
      {"נִיר", Place::title, "ניר כהן", true},                          // or in the rule
      {"kim", Place::text, "K  I  M", true},                           // letter-spaced with two spaces
      {"kim", Place::text, "ask (K I M).", true},
      // A short name spelled out in capitals: two letters apart, or with dots.
      {"Ed", Place::text, "signed: E D", true},
      {"ed", Place::title, "ask E. D. about it", true},
      {"kim", Place::text, "from K.I.M. to all", true},
      {"kim", Place::title, "K.I.M — Notes", true},
      // Kept: lower-case letters so apart (code, a formula), a longer run, other letters.
      {"ed", Place::text, "x.e.d = e d + 1", false},
      {"kim", Place::text, "K.I.M.S. report", false},
      {"ed", Place::text, "E DX and E.D5", false},
      {"kim", Place::text, "K I N and M I K", false},
      // Kept: a short rule inside a longer letter-spaced run; blocked where the run is it.
      {"ed", Place::text, "F E E D", false},
      {"ed", Place::title, "S H R E D D E R — Notes", false},
      {"ana", Place::text, "B A N A N A split", false},
      {"ed", Place::text, "f e e d and s h r e d d e r", false},
      {"ana", Place::text, "the A N A board", true},
      {"ed", Place::text, "ask E D now", true},
      {"red", Place::text, "R E D alert", true},
      {"ed", Place::text, "Author: Ed Harris <ed@example.com>", true},
      {"ada", Place::text, "return getAdaScore(3ed47a1)", true},
      // Kept: contractions and slashes.
      {"shell", Place::text, "she'll be there", false},
      {"shell", Place::text, "She\u2019ll call", false},
      {"ive", Place::text, "I've seen it", false},
      {"wed", Place::text, "we'd go", false},
      {"its", Place::text, "it's late", false},
      {"its", Place::title, "It\u2019s late", false},
      {"andor", Place::text, "cash and/or card", false},
      {"ironpike", Place::text, "iron/pike", false},
      // Kept: names that only begin with the rule, words that only hold it.
      {"kim", Place::text, "Kimberly", false},
      {"ann", Place::text, "Annabel", false},
      {"lee", Place::text, "Leeds", false},
      {"ironpike", Place::text, "Ironpikers", false},
      {"iron pike", Place::text, "ironpiker", false},
      {"ironpike", Place::text, "iron pike", false},
      {"lanternfjord", Place::text, "Lantern Fjord", false},
      {"kim", Place::text, "SkimData", false},
      {"ant", Place::text, "AntiVirus", false},
      {"pike", Place::address, "https://spike.example/Spikes", false},
      {"ironpike", Place::folder, "/home/ana/work/ironpikes", false},
      // Kept: words of other scripts that only hold its letters.
      {"نوال", Place::text, "منوال", false},
      {"京都", Place::text, "東京都に住む", false},
      {"кот", Place::text, "котёл", false},
      // Kept: hashes, UUIDs and colours are one token each; an acronym's plural is the
      // acronym and "s"; letters that touch a mark are no letter-spacing; a bar ends a word.
      {"ed", Place::text, "commit 3ed47a1c9f0b", false},
      {"ed", Place::text, "index 3ed47a1..9f0b2ed 100644", false},
      {"ada", Place::text, "Merge: 3ada47f 0x9ada01", false},
      {"ed", Place::title, "3ED47A1C — build log", false},
      {"bea", Place::text, "id 550e8400-e29b-41d4-a716-4466bea40000", false},
      {"dead", Place::text, "DEADBEEF-DEAD-4EEF-8000-00000000DEAD", false},
      {"bea", Place::text, "color: #1bea05;", false},
      {"tod", Place::text, "three TODOs left", false},
      {"ur", Place::text, "copy the URLs", false},
      {"le", Place::text, "the LEDs blink", false},
      {"ironpike", Place::text, "IRONPIKEsaw", false},
      {"al", Place::text, "voir %s à l'index", false},
      {"andor", Place::text, "grep --and|--or", false},
      {"ironpike", Place::address, "https://search.example/?q=iron%20pike", false},
      {"iron pike", Place::address, "https://search.example/?q=iron%20pikes", false},
      {"ed", Place::address, "https://menu.example/caf%C3%A9d%C3%A9j", false},
      {"ironpike", Place::text, "サーバーironpikesの設定", false},
      {"行", Place::text, "東京に行く", false},
      // A malformed byte reads as a symbol between letters, in either reading.
      {"ironpike", Place::text, "Iron\xffpike \xe6\x9d\xb1\xe4", true},
      {"ironpike", Place::text, "\xc3 ironpikes \xe6\x9d\xb1\xe4", false},
  };
  for (const auto& c : cases) {
    const Gate gate(nullptr, std::make_shared<WordList>(std::vector<std::string>{c.rule}));
    bool blocked = false;
    switch (c.place) {
      case Place::text:
        blocked = !gate.decide(surf("app"), [&] { return c.text; });
        break;
      case Place::title:
        blocked = !gate.decide(surf("app", std::nullopt, std::nullopt, c.text), [] { return std::string("clean"); });
        break;
      case Place::address:
        blocked = !gate.decide(surf("browser", "git.example", c.text), [] { return std::string("clean"); }) ||
                  gate.blocksPlace(Sub::url(c.text));
        EXPECT_EQ(gate.blocksPlace(Sub::url(c.text)), c.blocked) << c.rule << " in the address " << c.text;
        break;
      case Place::folder:
        blocked = gate.blocksPlace(Sub::cwd(c.text));
        break;
      case Place::file:
        blocked = gate.blocksPlace(Sub::file("/home/ana/work", c.text));
        break;
      case Place::ref:
        blocked = gate.keptRefs({c.text, "app:editor"}) == std::vector<std::string>{"app:editor"};
        break;
    }
    EXPECT_EQ(blocked, c.blocked) << c.rule << " in " << c.text;
  }
}

// One reading of a text for every place the gate meets it (a title, a screen's text, a
// page's address, a ref, an agent's line): the listed word is found in every spelling a
// screen or an agent's line carries it in, and search finds it there too, so that what
// was stored before can be found and deleted. Tokens that are one thing to a developer
// (hashes, addresses, dumps, keys) stay whole, so short rules drop nothing else.
TEST(PrivacyGate, TheListedWordInEverySpellingAndShortRulesThatDropNothingElse) {
  enum class Place { text, title, address, ref, line };
  // A mail of two parts, each in a charset of its own, the second naming its transfer
  // encoding before its charset.
  const std::string twoParts =
      "Content-Type: multipart/alternative; boundary=\"b2\"\n\n--b2\n"
      "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: quoted-printable\n\n"
      "=81u=93=A1=93=B0=82=B3=82=F1=81A=81v=96=BE=93=FA\n--b2\n"
      "Content-Transfer-Encoding: base64\nContent-Type: text/html;\n charset=\"windows-1252\"\n\n"
      "PGh0bWw+PGJvZHk+PHA+SGFsbG8gcGVsbfZyYSwgYmlzIE1vbnRhZzwvcD48L2JvZHk+PC9odG1s\nPg==\n--b2--\n";
  struct Case {
    const char* rule;
    Place place;
    std::string text;
    bool blocked;
  } cases[] = {
      // Blocked: Turkish dotted and dotless letters are one letter.
      {"Kılıçmor", Place::title, "KILIÇMOR geldi — Memo", true},
      {"KILIÇMOR", Place::text, "Kılıçmor geldi", true},
      {"kılıçmor", Place::line, "İstanbul'dan KİLİÇMOR yazdı", true},
      // Blocked: addresses inside text, escapes decoded until nothing changes, every
      // punycode label wherever it stands.
      {"salt quimby", Place::line, "User: open https://s.example/?q=salt%20quimby please", true},
      {"salt quimby", Place::text, "GET /search?q=salt%2520quimby HTTP/1.1", true},
      {"wrenmollow", Place::line, "Assistant: https://r.example/l?u=https%253A%252F%252Fx.example%252F%253Fn%253Dwrenmollow", true},
      {"wrenmollow", Place::ref, "url:https://r.example/l?u=%253Dwrenmollow", true},
      {"wrenmollow", Place::address, "https://r.example/l?u=%25253Dwrenmollow", true},
      {"möllowbrück", Place::line, "User: see https://xn--mllowbrck-07a6e.example/", true},
      {"möllowbrück", Place::text, "https://www.google.example/url?q=https://xn--mllowbrck-07a6e.example/", true},
      {"möllowbrück", Place::text, "ping XN--MLLOWBRCK-07A6E.example", true},
      {"möllowbrück", Place::title, "xn--mllowbrck-07a6e.example — Browser", true},
      {"quillmarsh", Place::address, "https://search.example/search?q=%51uillmarsh%20notes", true},
      {"quillmarsh", Place::line, "User: see https://r.example/l?u=%2551uillmarsh for the notes", true},
      {"Ed", Place::address, "https://search.example/search?q=%45d%20marsh%20notes", true},
      // Kept: a search page whose escaped address holds the name's halves apart, and a
      // short name whose letters only the decoded address and the page's text hold
      // (the screen as text recognition reads a browser's window, address bar and all).
      {"quillmarsh", Place::address, "https://search.example/search?q=%51uill%20marsh%20notes", false},
      {"Ed", Place::address, "https://search.example/search?q=%51uill%20marsh%20notes", false},
      {"Ed", Place::address, "https://search.example/search?q=%51uillmarsh%20notes", false},
      {"Ed", Place::text, "search.example/search?q=%5 1uill%20marsh%20notes\n\nEncoded control: the word is yakgarnet", false},
      {"Ed", Place::title, "Search \u2014 Mozilla Firefox", false},
      // Blocked: a Korean name with the particle it carries.
      {"박서연", Place::line, "User: 박서연에게 보냈어요", true},
      {"박서연", Place::text, "박서연이 말했다", true},
      {"박서연", Place::title, "박서연의 보고서", true},
      {"서연", Place::text, "서연아 밥 먹어", true},
      {"박서연", Place::text, "박서연님에게 전달", true},
      {"박서연", Place::text, "박서연 님", true},
      // Blocked: a Korean name inside a run of syllables (chat typed without spaces, a
      // given name inside the full name); an Arabic or Hebrew name after the one-letter
      // prefixes written onto it.
      {"한지우", Place::line, "User: 어제한지우랑밥먹었어", true},
      {"한지우", Place::text, "어제 한지우랑 밥 먹었어", true},
      {"서연", Place::text, "박서연에게 보냈어요", true},
      {"서연", Place::title, "회의록 — 박서연이라고 했다", true},
      {"سلمى", Place::line, "User: وسلمى ستأتي غدا", true},
      {"سلمى", Place::text, "أرسلته لسلمى أمس", true},
      {"سلمى", Place::text, "وبسلمى", true},
      {"דנה", Place::line, "User: ודנה תגיע מחר", true},
      {"דנה", Place::text, "שלחתי לדנה ומדנה", true},
      {"דנה", Place::text, "כשדנה הגיעה", true},
      // Kept: what only holds the letters: another name's syllables, an Arabic or Hebrew
      // word whose letters before the name are no prefix, a one-syllable rule inside a run.
      {"한지우", Place::text, "어제한지랑밥먹었어", false},
      {"김", Place::text, "어제김치를먹었어", false},
      {"سلمى", Place::text, "تسلمى", false},
      {"سلمى", Place::text, "ووبسلمى", false},
      {"דנה", Place::text, "עדנה באה", false},
      {"דנה", Place::text, "ומהדנה", false},
      // Blocked: a backslash escape glued to the word reads as what it stands for, and
      // the text as written is read too.
      {"wrenmollow", Place::line, R"(Assistant: {"text":"hello\nwrenmollow is here"})", true},
      {"wrenmollow", Place::text, R"(printf("Dear all,\twrenmollow\n");)", true},
      {"wrenmollow", Place::text, R"({"name":"\u0057renmollow"})", true},
      {"wrenmollow", Place::text, R"(path C:\\wrenmollow\\notes)", true},
      {"new", Place::text, R"(cd C:\new\table)", true},
      // Blocked: short names where they stand alone, beside the tokens that hold them.
      {"ed", Place::line, "Assistant: built v2.3.1-14-g3ed47a1 for Ed", true},
      {"ed", Place::text, "inet6 fe80::5ed0:1ff:fe23:4567/64 (ask Ed)", true},
      {"ada", Place::text, "# Ada's key\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGada4f0xJ7uEdk1Qw9ZbV ada@host", true},
      // Kept: the same tokens without the word standing alone.
      {"ed", Place::line, "Assistant: built v2.3.1-14-g3ed47a1", false},
      {"ed", Place::text, "version 1.4.0-3-gd4ed91", false},
      {"ed", Place::text, "    inet6 fe80::5ed0:1ff:fe23:4567/64 scope link", false},
      {"ed", Place::text, "    link/ether 1e:d0:4a:b2:7c:9f brd ff:ff:ff:ff:ff:ff", false},
      {"ed", Place::text, "00000010: 0300 3e00 0100 0000 5ed0 4000 0000 0000  ..>.....^.@.....", false},
      {"ed", Place::text, "0x5ed0 and 0X1ED0 and 5ed01", false},
      {"ed", Place::text, "MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:ed", false},
      {"ed", Place::text, "256 SHA256:uNiVztksCsDhcc0u9e8EdjQXVUpKZIDTMczCvj3tD2s ana@host (ED25519)", false},
      {"ada", Place::text, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGada4f0xJ7uEdk1Qw9ZbV ana@host", false},
      {"abe", Place::text, "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJBYmUgMSJ9.Abe4dW-kx9_Ed2Q1LmZ8aBe3", false},
      {"ed", Place::text, "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ/Ed3", false},
      {"lee", Place::text, "integrity sha512-Lee9vKq+Zt3XcH2m/Pq8rW1sLee0aB4nTyU7oJ==", false},
      {"ed", Place::text, "    return seed; // edited", false},
      {"京都", Place::text, "東京都に住む", false},
      {"京都", Place::text, "错误：东京都的服务器", false},
      {"京都", Place::text, "我在京都工作", true},
      {"東京タワー", Place::text, "私は東京タワーに行く", true},
      // Blocked: the encodings a page, a mail or an agent's line carries the word in:
      // HTML character references (numeric, hexadecimal, named), quoted-printable text
      // and its soft line break, JSON inside JSON, an encoded line break, and a soft
      // hyphen at a line's end.
      {"tovarine", Place::line, "Assistant: <p>tovar&#105;ne</p>", true},
      {"tovarine", Place::text, "<b>tovar&#x69;ne</b> and <i>TOVAR&#X49;NE</i>", true},
      {"tovarine", Place::text, "<td>tovar&iacute;ne</td>", true},
      {"Kılıçmor", Place::text, "<span>K&#305;l&imath;&ccedil;mor</span>", true},
      {"Kılıçmor", Place::line, "User: Subject: =?utf-8?Q?x?= K=C4=B1l=C4=B1=C3=A7mor geldi", true},
      {"tovarine", Place::text, "Content-Transfer-Encoding: quoted-printable\n\nthe tova=\nrine plan", true},
      {"tovarine", Place::text, "the tova=\r\nrine plan", true},
      {"tovarine", Place::line, R"(Assistant: {"msg":"{\"text\":\"hello\\ntovarine\"}"})", true},
      {"tovarine", Place::line, R"(User: {"a":"{\"b\":\"{\\\"c\\\":\\\"x\\\\\\\\ntovarine\\\"}\"}"})", true},
      {"tovarine", Place::address, "https://r.example/l?u=x%0atovarine", true},
      {"tovarine", Place::text, "GET /q?u=a%0D%0Atovarine HTTP/1.1", true},
      {"tovarine", Place::ref, "url:https://r.example/l?u=a%250Atovarine", true},
      {"tovarine", Place::text, "the tova\u00AD\nrine plan", true},
      {"tovarine", Place::text, "the tova\u00AD \r\n  rine plan", true},
      {"tovarine", Place::text, "<p>the tova&shy;\nrine plan</p>", true},
      // Kept: what the same encodings hold apart, and code that only looks like them.
      {"tovarine", Place::text, "tovar&#32;ine", false},
      {"tovarine", Place::text, "tova%0arine and tova%0D%0Arine", false},
      {"tovarine", Place::text, "tova=20rine", false},
      {"tovarine", Place::text, "the tova\u00AD rine plan", false},
      {"tovarine", Place::text, "tovar&unknown;ine", false},
      {"Ed", Place::text, "if (x=45d) return;", false},
      {"Ed", Place::text, "x=E9d", false},
      // Blocked: the escapes a developer's screen and an agent's line carry: JavaScript's
      // "\x68" and "\u{68}", a Python bytes repr, a C string's octal, git's quoting of a
      // path beyond ASCII, CSS, MIME encoded-words (B and Q, one word or two, any
      // charset), and quoted-printable of plain letters where it is mail.
      {"brasswhelk", Place::line, R"(Assistant: const s = "brassw\x68elk";)", true},
      {"brasswhelk", Place::line, R"(Assistant: console.log(`brassw\u{68}elk`))", true},
      {"brasswhelk", Place::line, R"(User: b"brassw\x68elk")", true},
      {"brasswhelk", Place::text, R"(char s[] = "brassw\150elk";)", true},
      {"brasswhelk", Place::text, R"(.tag::after { content: "brassw\68 elk"; })", true},
      {"brasswhelk", Place::text, R"(content: "\000062rasswhelk";)", true},
      {"brasswhelk", Place::line, "User: Subject: =?UTF-8?B?YnJhc3N3aGVsaw==?=", true},
      {"brasswhelk", Place::line, "User: Subject: =?UTF-8?Q?brassw=68elk?=", true},
      {"brasswhelk", Place::title, "Re: =?utf-8?b?YnJhc3N3?= =?utf-8?b?aGVsaw==?= — Mail", true},
      {"brasswhelk", Place::line, "User: =62=72=61=73=73=77=68=65=6C=6B", true},
      {"brasswhelk", Place::text, "the brassw=\n=68elk plan", true},
      {"brasswhelk", Place::text, "Content-Transfer-Encoding: quoted-printable\n\nsee brassw=68elk", true},
      {"mölkenrade", Place::line, R"(Assistant: b'm\xc3\xb6lkenrade')", true},
      {"mölkenrade", Place::text, "\tmodified:   \"m\\303\\266lkenrade.txt\"", true},
      {"mölkenrade", Place::line, "User: Subject: =?iso-8859-1?Q?m=F6lkenrade?=", true},
      {"mölkenrade", Place::text, R"({"s":"m\\xc3\\xb6lkenrade"})", true},
      // Blocked: bytes read in the charset their text names, and as the legacy charsets
      // where it names none: quoted-printable bodies, RFC 2231 values, encoded-words a
      // character is cut across (B, and Q on a folded header), JavaScript's "\xf6", a
      // Latin-1 bytes repr, git's octal, a Latin-2 body; a text naming Latin-1 is read
      // as Latin-1 too ("pelm" before a C1 byte).
      {"pelmöra", Place::text,
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\nHallo pelm=F6ra", true},
      {"pelmöra", Place::text,
       "Content-Type: text/plain; charset=\"windows-1252\"\nContent-Transfer-Encoding: quoted-printable\n\n=93Hallo pelm=F6ra=94", true},
      {"pelmöra", Place::line, "User: Hallo pelm=F6ra", true},
      {"pelmöra", Place::text, "Content-Disposition: attachment; filename*=iso-8859-1''pelm%F6ra.pdf", true},
      {"pelmöra", Place::text, "Content-Disposition: attachment;\n filename*0*=iso-8859-1''pelm%F6; filename*1*=ra.pdf", true},
      {"pelmöra", Place::line, "User: Subject: =?UTF-8?B?cGVsbcM=?= =?UTF-8?B?tnJh?=", true},
      {"pelmöra", Place::text, "Subject: =?UTF-8?Q?pelm=C3?=\r\n =?UTF-8?Q?=B6ra?=", true},
      {"pelmöra", Place::title, "Re: =?windows-1252?Q?pelm=F6ra?= — Mail", true},
      {"pelmöra", Place::line, R"(Assistant: const s = "pelm\xf6ra";)", true},
      {"pelmöra", Place::line, R"(User: b'pelm\xf6ra')", true},
      {"pelmöra", Place::text, "\tmodified:   \"pelm\\366ra.txt\"", true},
      {"pelmöra", Place::text, "Traceback (most recent call last):\n  File \"/home/noor/app.py\", line 3, in <module>\nValueError: 'pelm\\xf6ra'", true},
      {"łódź", Place::text,
       "Content-Type: text/plain; charset=iso-8859-2\nContent-Transfer-Encoding: quoted-printable\n\nw =B3=F3d=BC jutro", true},
      {"pelm", Place::text, "Subject: =?iso-8859-1?Q?pelm=9Aa?=", true},
      // Blocked: Perl's and Ruby's "\x{68}", old JavaScript's "%u0068", and escapes
      // nested deeper than any fixed count of layers.
      {"brasswhelk", Place::line, R"(Assistant: my $s = "brassw\x{68}elk";)", true},
      {"brasswhelk", Place::text, R"(print "\x{0062}rasswhelk")", true},
      {"brasswhelk", Place::line, "User: escape() gave brassw%u0068elk", true},
      {"brasswhelk", Place::text, "%u0062%u0072%u0061sswhelk", true},
      {"brasswhelk", Place::text, "see https://r.example/?q=brassw%2525252525252525252525252568elk", true},
      // Blocked: every charset a text names read through its converter, the 7-bit ones
      // too (ISO-2022-JP, -KR, -CN, UTF-7, HZ), in encoded-words and in bodies: a
      // 7-bit ISO-2022-JP body, a base64 HTML body in Windows-1252 and in UTF-8, a
      // Shift_JIS quoted-printable body whose letters' second bytes are plain ASCII, a
      // GB18030 body; and a soft hyphen or a zero-width space inside the word.
      {"藤堂", Place::line, "User: Subject: =?ISO-2022-JP?B?GyRCRiNGMiQ1JHMkWBsoQg==?=", true},
      {"藤堂", Place::title, "=?iso-2022-jp?B?GyRCRiNGMiQ1JHMkWBsoQg==?= - Mail", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
       "\x1b$BF#F2$5$s!\"L@F|$N2q5D$G$9\x1b(B\n", true},
      {"박서연", Place::text, "Subject: =?EUC-KR?B?udq8rb+stNSysg==?=", true},
      {"박서연", Place::text, "Subject: =?ISO-2022-KR?B?GyQpQw45WjwtPyw0VA8=?=", true},
      {"王明", Place::text, "Subject: =?GB18030?B?zfXD98u1y/u74cC0?=", true},
      {"王明", Place::text,
       "Content-Type: text/plain; charset=gb18030\nContent-Transfer-Encoding: quoted-printable\n\n"
       "=CD=F5=C3=F7=CB=B5=CB=FB=BB=E1=C0=B4\n", true},
      {"王明", Place::text, "Subject: =?HZ-GB-2312?B?fntNdUN3SzV+fQ==?=", true},
      {"王明", Place::text, "Subject: =?ISO-2022-CN?B?GyQpQQ5NdUN3Dw==?=", true},
      {"陳美玲", Place::text, "Subject: =?BIG5?B?s6+s/KzCqrqz+Kdp?=", true},
      {"藤堂", Place::text, "Subject: =?UTF-7?B?K2hlUllBakJWTUpNLQ==?=", true},
      {"pelmöra", Place::text,
       "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n"
       "Content-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: base64\n\n"
       "PGh0bWw+PGJvZHk+PHA+SGFsbG8gcGVsbfZyYSwgYmlzIE1vbnRhZzwvcD48L2JvZHk+PC9odG1s\nPg==\n--b1--\n", true},
      {"藤堂", Place::line,
       "User: Content-Type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n\n"
       "PGh0bWw+PGJvZHk+PHA+5Lya6K2w44Gu5Lu244CB6Jek5aCC44GV44KT44KI44KKPC9wPjwvYm9k\neT48L2h0bWw+\n", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: quoted-printable\n\n"
       "=81u=93=A1=93=B0=82=B3=82=F1=81A=81v=96=BE=93=FA\n", true},
      {"藤堂", Place::text, "Content-Disposition: attachment; filename*=iso-2022-jp''%1B%24BF%23F2%1B%28B.pdf", true},
      {"藤堂", Place::text, twoParts, true},
      {"pelmöra", Place::text, twoParts, true},
      {"藤堂", Place::line, "Assistant: \x1b$BF#F2$5$s!\"L@F|$N2q5D$G$9\x1b(B", true},
      {"박서연", Place::text, "\x1b$)C\n\x0e" "9Z<-?,4T\x0f and more", true},
      {"tovarine", Place::text, "the tova\u00ADrine plan", true},
      {"tovarine", Place::text, "the tova\u200Brine plan and tova\u200Drine", true},
      {"tovarine", Place::line, R"(Assistant: const s = "tova\xadrine";)", true},
      {"tovarine", Place::text,
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ntova=ADrine und K=F6ln", true},
      {"tovarine", Place::text, "Subject: =?UTF-8?Q?tova=E2=80=8Brine?=", true},
      // Kept: the same mails and charsets around ordinary words, and the attachment a
      // base64 body of no text is.
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n\x1b$B2q5D$OL@F|$G$9\x1b(B\n", false},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: quoted-printable\n\n"
       "=81u=8D=B2=93=A1=82=B3=82=F1=81A=81v=96=BE=93=FA\n", false},
      {"ed", Place::text,
       "Content-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: base64\n\n"
       "PGh0bWw+PGJvZHk+PHA+R3L832UgYXVzIEv2bG4sIGJpcyBNb250YWc8L3A+PC9ib2R5PjwvaHRt\nbD4=\n", false},
      {"ed", Place::text,
       "--b1\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n--b1--\n",
       false},
      {"ed", Place::text, "Subject: =?ISO-2022-JP?B?GyRCMnE1RCRPTEBGfCRHJDkbKEI=?= and =?EUC-KR?B?vsiz58fPvLy/5A==?=", false},
      {"tovarine", Place::text, "the tova\u00AD rine plan and tova\u200B rine", false},
      {"藤堂", Place::text, "\x1b[1mBuild\x1b(B\x1b[m finished \x1b$B2q5D$OL@F|$G$9\x1b(B \x1b$Bbroken", false},
      {"ed", Place::text, "\x1b[32mok\x1b(B\x1b[m tests passed \x1b$)C\x0e9Z<-\x0f", false},
      // A body as a screen or a copy shows it: cut mid-character at the screen's edge,
      // its lines copied with white space after them, an unpadded body with a word under
      // it, its transfer encoding on a folded line, a name under a signature's "-- ", a
      // part ended by a boundary of dashes; a charset by an alias or by a name no
      // converter knows that still holds an ISO-2022 run. Blocked; and the same around
      // ordinary words, kept.
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n5Lya6K2w44Gu5Lu244CB6Jek5aCC44GV44KT44KI4", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n5Lya6K2w44Gu5Lu244CB6Jek5aCC44GV44KT44KI44KK  \n", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n5Lya6K2w44Gu5Lu244CB6Jek5aCC44GV44KT44KI44KK\nReply\n", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding:\n base64\n\n5Lya6K2w44Gu5Lu244CB6Jek5aCC44GV44KT44KI44KK\n", true},
      {"田中", Place::text,
       "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: quoted-printable\n\n=96=BE=93=FA\n-- \n=93c=92=86\n", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
       "5Lya6K2w44Gu5Lu244CB5piO5pel44Gu5Y2I5b6M44Gn44GZ44CC5Lya6K2w44Gu5Lu244CB5\npiO5pel44Gu5Y2I5b6M44Gn44GZ44CC5Lya6K2w44Gu5Lu244CB5piO5pel44Gu5Y2I5b6M44\n"
       "Gn44GZ44CC5Lya6K2w44Gu5Lu244CB5piO5pel44Gu5Y2I5b6M44Gn44GZ44CC5Lya6K2w44G\nu5Lu244CB5piO5pel44Gu5Y2I5b6M44Gn44GZ44CC5Lya6K2w44Gu5Lu244CB5piO5pel44Gu\n"
       "5Y2I5b6M44Gn44GZ44CC6Jek5aCC44GV44KT44KI44KK\n", true},
      {"藤堂", Place::text,
       "Content-Type: multipart/alternative; boundary=\"----=_Part_7\"\n\n------=_Part_7\n"
       "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: quoted-printable\n\n=96=BE=93=FA\n------=_Part_7\n"
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n5Lya6K2w44Gu5Lu244CB6Jek5aCC44GV44KT44KI44KK\n------=_Part_7--\n", true},
      {"藤堂", Place::text, "Content-Type: text/plain; charset=unicode-1-1-utf-7\n\n+TxqLcDBvheRYAjBVMJM-\n", true},
      {"藤堂", Place::text, "Subject: =?ISO-2022-JP-3?B?GyRCRiNGMiQ1JHMkWBsoQg==?=", true},
      {"藤堂", Place::text,
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n5Lya6K2w44Gu5Lu244CB5piO5pel44Gu5Y2I5b6M44Gn44G", false},
      {"藤堂", Place::text,
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n5Lya6K2w44Gu5Lu244CB5piO5pel44Gu5Y2I5b6M44Gn44GZ\nReply\n", false},
      {"田中", Place::text,
       "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: quoted-printable\n\n=96=BE=93=FA\n-- \n=8ER=96{\n", false},
      {"藤堂", Place::text, "Content-Type: text/plain; charset=unicode-1-1-utf-7\n\n+TxqLcDBvZg5l5Q-\n", false},
      {"藤堂", Place::text, "Subject: =?ISO-2022-JP-3?B?GyRCMnE1RCRPTEBGfCRHJDkbKEI=?=", false},
      // Kept: what the same readings hold apart, bytes that read as no letters, words
      // in encoded-words that are not neighbours, and the mail sources, tracebacks and
      // developer screens around them.
      {"pelmöra", Place::text, "=?UTF-8?B?cGVsbcM=?= and =?UTF-8?B?tnJh?=", false},
      {"pelmöra", Place::text, "=?UTF-8?Q?pelm?= =?UTF-8?Q?=F6ra?=", false},
      {"pelmöra", Place::text, R"(pelm\xf6 ra and pelm\366\040ra)", false},
      {"pelmöra", Place::text, "filename*=iso-8859-1''pelm%F6%20ra.pdf", false},
      {"ed", Place::text, "key=A1ED0F and sig=%A1ED0F", false},
      {"ed", Place::text,
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe aus K=F6ln, bis Montag", false},
      {"ed", Place::text, "Traceback (most recent call last):\n  File \"/home/noor/app.py\", line 3, in <module>\nValueError: 'caf\\xe9'", false},
      {"brasswhelk", Place::text, R"(brassw\x{20}helk and brassw%u0020helk)", false},
      {"uptime", Place::text, "ran 100%u0 and 100%ufoo", false},
      // Kept: what the same escapes hold apart, and code that only looks like them.
      {"brasswhelk", Place::text, R"(brassw\x20helk)", false},
      {"brasswhelk", Place::text, R"(brassw\0helk and brassw\x00helk)", false},
      {"brasswhelk", Place::text, "=?UTF-8?B?YnJhc3N3?= and =?UTF-8?B?aGVsaw==?=", false},
      {"brasswhelk", Place::text, "=?UTF-8?Q?brassw=20helk?=", false},
      {"brasswhelk", Place::text, "brassw=68elk", false},
      {"brasswhelk", Place::text, "=62=72=61=73=73=77=20=68=65=6C=6B", false},
      {"mölkenrade", Place::text, R"(m\303lkenrade)", false},
      {"Ed", Place::text, R"(if (/^\d+$/.test(s)) x = "\0";)", false},
      {"Ed", Place::text, R"(C:\dev\edits\x)", false},
      {"Ed", Place::text, "a=45d;b=E9d", false},
      // A short rule finds the word where it stands as a word ...
      {"Ed", Place::text, "Ed said the build is green", true},
      {"Ed", Place::text, "(Ed, Di) signed off", true},
      {"Ed", Place::text, "const ed = loadEditor();", true},
      {"Ed", Place::text, "var a=1,ed=function(){return a}", true},
      {"ada", Place::text, "thanks #ada for the review", true},
      // ... and never in letters joined only by punctuation in code, nor inside a
      // colour, a hash, an encoding, an ETag, a hex dump, a version's build part or a
      // token's signature.
      {"Ed", Place::text, "function f(e,d){return e?d:0}", false},
      {"Ed", Place::text, "x.e.d=1;", false},
      {"Ed", Place::text, "for(;e<d;)e++", false},
      {"abe", Place::text, "a=b+e;", false},
      {"le", Place::text, "if(l)e=null", false},
      {"ada", Place::text, "color: #ada;", false},
      {"abe", Place::text, ".btn{background:#abe;border:1px solid #ADA}", false},
      {"ada", Place::text, "<rect fill=\"#ada\" stroke='#abe'/>", false},
      {"Ed", Place::text, "alice,JBSWY3ED4PEHPK3PXP,2024-01-02", false},
      {"Ed", Place::text, "send to bc1q9ed4ynq8cl3zx3v9hx4r7k5mh0lpt6s2w9g7xdq", false},
      {"Ed", Place::text, "ETag: \"5ed0-5d3a2b1c4e8f0\"", false},
      {"Ed", Place::text, "00000010  02 00 3e 00 01 00 00 00  ed 10 40 00 00 00 00 00  |..>.......@.....|", false},
      {"Ed", Place::text, "00000000  ed 00 00 00 01 00 00 00  0a 10 40 00 00 00 00 00  |................|", false},
      {"ada", Place::text, "version 2.0.0-rc.1+ada7", false},
      {"ada", Place::text, "v1.4.2+ada.build.77", false},
      {"abe", Place::text, "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.K7x9Lq-abeQ4Xk2", false},
      // Blocked: a Korean name whatever it ends with; a Chinese name before a verb the
      // traditional reading joins to its last letter.
      {"박서연", Place::text, "어제 박서연이라고 했다", true},
      {"박서연", Place::line, "User: 박서연님께서는 오셨나요", true},
      {"王明", Place::text, "王明说他会来", true},
      {"王明", Place::line, "User: 昨天王明说他会来", true},
      // Kept: the same letters where they are no word of their own.
      {"京都", Place::text, "东京都的服务器", false},
      {"学生", Place::text, "大学生活很忙", false},
      // Kept: the boundaries identifiers always had.
      {"ironpike", Place::text, "IronpikeClient.cpp", true},
      {"ironpike", Place::text, "IRONPIKE_CLIENT_ID=42", true},
      {"server", Place::text, "HTTPServer", true},
      {"ironpike", Place::text, "src/ironpike/main.cpp", true},
      {"ironpike", Place::text, "Ironpikers", false},
  };
  for (const auto& c : cases) {
    const Gate gate(nullptr, std::make_shared<WordList>(std::vector<std::string>{c.rule}));
    bool blocked = false;
    switch (c.place) {
      case Place::text:
        blocked = !gate.decide(surf("app"), [&] { return c.text; });
        break;
      case Place::title:
        blocked = !gate.decide(surf("app", std::nullopt, std::nullopt, c.text), [] { return std::string("clean"); });
        break;
      case Place::address:
        blocked = !gate.decide(surf("browser", "r.example", c.text), [] { return std::string("clean"); });
        EXPECT_EQ(gate.blocksPlace(Sub::url(c.text)), c.blocked) << c.rule << " in the address " << c.text;
        break;
      case Place::ref:
        blocked = gate.keptRefs({c.text, "app:editor"}) == std::vector<std::string>{"app:editor"};
        break;
      case Place::line:
        blocked = gate.content().blocks(c.text);
        break;
    }
    EXPECT_EQ(blocked, c.blocked) << c.rule << " in " << c.text;
    // The same text amid a long screen of ordinary lines, which is read again a window at
    // a time past its first change, is judged the same.
    if (c.place == Place::text || c.place == Place::line) {
      std::string filler;
      while (filler.size() < 4096) filler += "an ordinary line of the screen\n";
      EXPECT_EQ(gate.content().blocks(filler + c.text + "\n" + filler), c.blocked) << c.rule << " amid a long screen: " << c.text;
    }
    // Search reads the text the same way: every word of a blocking rule is among the
    // text's search words (a phrase's words may stand apart or joined).
    if (!c.blocked) continue;
    const std::vector<std::string> words = text::searchWords(c.text);
    const std::string joined = text::joinedSearchWords(c.rule);
    bool found = false;
    for (const auto& w : words) found = found || w == joined;
    if (!found) {
      found = true;
      for (const auto& part : text::searchWords(c.rule))
        found = found && std::find(words.begin(), words.end(), part) != words.end();
    }
    if (std::string_view(c.rule) != "ironpike" && std::string_view(c.rule) != "server") {
      EXPECT_TRUE(found) << "search for " << c.rule << " in " << c.text;
    }
  }
}

// A long screen is read as written, and again as read only in the lines the reading
// changed, each with the line either side: a word or phrase the reading brings is found
// there as in a short text, across the line before or after it too, and nowhere it is
// not.
TEST(PrivacyGate, ALongScreenIsReadAgainWhereItsReadingChanged) {
  struct Case {
    const char* rule;
    std::vector<std::string> lines;
    bool blocked;
  } cases[] = {
      {"brasswhelk", {"", "", "", "", "", "", R"(const s = "brassw\x68elk";)", "", "", "", "", ""}, true},
      {"lantern fjord", {"", "", "", "", "", "the lantern", R"(fj\x6Frd at dawn)", "", "", "", "", ""}, true},
      {"lantern fjord", {"", "", "", "", "", R"(the l\x61ntern)", "fjord at dawn", "", "", "", "", ""}, true},
      {"lantern fjord", {"lantern", "", "", "", "", "", "", "", "", "", "", R"(fj\x6Frd)"}, false},
      {"brasswhelk", {"", "", "", "", "", "", R"(brassw\x20helk)", "", "", "", "", ""}, false},
      // Of a changed line, what it holds alike with the line as written is read again
      // only as far as a rule reaches: a phrase begun long before the escape, one that
      // goes on long after it, a word the escape cuts in two, each found; words far from
      // the escape only as written.
      {"crème brûlée", {"", "", "", "", "", "", "an ordinary line of the screen, and then the crème br\\xc3\\xbbl\\xc3\\xa9e", "", "", "", "", ""}, true},
      {"crème brûlée", {"", "", "", "", "", "", "cr\\xc3\\xa8me brûlée, and then an ordinary line of the screen", "", "", "", "", ""}, true},
      {"brasswhelk", {"", "", "", "", "", "", "an ordinary line of the screen: brassw\\x68elk, then an ordinary line of the screen", "", "", "", "", ""}, true},
      {"wren mollow", {"", "", "", "", "", "", "wren and an ordinary line of the screen, \\x6dollow", "", "", "", "", ""}, false},
      {"wren mollow", {"", "", "", "", "", "", "an ordinary line of the screen, wren\\nmollow and more", "", "", "", "", ""}, true},
      // Most lines changed: read whole.
      {"brasswhelk", {R"(\x41)", R"(\x42)", R"(\x43)", R"(\x44)", R"(\x45)", R"(\x46)", R"(\x47)", R"(\x48)",
                      R"(brassw\x68elk)"}, true},
  };
  const std::string filler = "an ordinary line of the screen";
  for (const auto& c : cases) {
    const WordList words(std::vector<std::string>{c.rule});
    std::string text;
    for (const auto& line : c.lines) text += (line.empty() ? filler : line) + "\n";
    EXPECT_EQ(words.blocks(text), c.blocked) << c.rule << " in " << text;
  }
}

// A listed Korean name through the real gate, whatever ending or particles Korean
// attaches to it: every everyday ending, stacked particles included, in a sentence, with
// search finding the name there too. A name of two syllables or more is found inside a
// run of syllables as well (chat is often typed without spaces), while a one-syllable
// rule is found only alone or before a listed particle, since every word that holds the
// syllable would go too. A two-syllable rule does drop the everyday words that hold it
// ("영수증" under 영수, "지원금" under 지원, "수영수업" under 영수): Korean writes a
// name's endings onto it and may write the words around it on too, so its letters cannot
// tell the two apart, and the rule fails closed (what that costs ordinary text is
// measured below).
TEST(PrivacyGate, AListedKoreanNameWhateverEndingsFollowIt) {
  const char* endings[] = {
      "이", "가", "은", "는", "을", "를", "의", "에게", "한테", "께서", "와", "과", "하고", "이랑", "도", "만", "까지",
      "부터", "처럼", "보다", "이나", "이야", "님", "씨", "이라고", "라고", "인데", "이고", "이지만", "이었다",
      "이에요", "입니다", "네", "들", "조차", "마저", "밖에", "뿐", "에게서", "한테서", "으로", "이며", "이라서",
      "이니까", "이라면", "만큼", "같이", "대로", "님께서는", "씨한테는"};
  ASSERT_EQ(std::size(endings), 50u);
  const Gate gate(nullptr, std::make_shared<WordList>(std::vector<std::string>{"박서연"}));
  for (const char* ending : endings) {
    const std::string sentence = std::string("어제 ") + "박서연" + ending + " 만났다";
    EXPECT_FALSE(gate.decide(surf("app"), [&] { return sentence; })) << sentence;
    EXPECT_TRUE(gate.content().blocks("User: " + sentence)) << sentence;
    const std::vector<std::string> words = text::searchWords(sentence);
    EXPECT_NE(std::find(words.begin(), words.end(), "박서연"), words.end()) << "search in " << sentence;
  }
  struct Case {
    const char* rule;
    const char* text;
    bool blocked;
  } cases[] = {
      {"영수", "영수증을 받았다", true},       // judged: a word that begins with the name goes
      {"지원", "지원금이 나왔다", true},
      {"박서연", "박서연 님", true},
      {"영수", "수영수업에 갔다", true},       // judged: inside a run, a name typed without spaces
      {"서연", "박서연에게 보냈어요", true},
      {"한지우", "어제한지우랑밥먹었어", true},
      {"박서연", "어제박서연님께서는오셨나요", true},
      {"박서연", "박서윤이 왔다", false},
      {"박서연", "박서 씨가 왔다", false},
      {"김", "김치를 먹었다", false},          // one syllable: only alone or before a particle
      {"이", "이것은 책이다", false},
      {"김", "김이 왔다", true},
      {"김", "김 대리", true},
  };
  for (const auto& c : cases) {
    const Gate one(nullptr, std::make_shared<WordList>(std::vector<std::string>{c.rule}));
    EXPECT_EQ(!one.decide(surf("app"), [&] { return std::string(c.text); }), c.blocked) << c.rule << " in " << c.text;
  }
}

// What a Korean name found inside a run of syllables costs ordinary Korean text: forty
// everyday sentences, as written and typed without spaces, under twenty everyday names.
// The full names of three syllables drop none of them; the ten two-syllable given names
// drop the sentences a word of which holds one (here one sentence either way, 지우 in
// 지우개, which a name at a word's start already dropped; the count and the sentences are
// printed and recorded); every sentence that names one, run together, is dropped and
// searched.
TEST(PrivacyGate, AKoreanNameInsideARunAndWhatItDropsOfOrdinaryText) {
  const char* sentences[] = {
      "오늘 회의는 세 시에 시작합니다", "점심은 회사 근처 식당에서 먹었어요", "내일 아침에 보고서를 보내 주세요",
      "지우개를 빌려줄 수 있어요", "수영장에 가서 운동을 했다", "영수증을 잃어버려서 다시 발급받았다",
      "주말에 가족과 함께 산에 갔어요", "이번 분기 매출이 크게 늘었습니다", "새 프로젝트 일정이 조금 늦어졌어요",
      "서울역에서 기차를 타고 부산에 갔다", "커피 한 잔 마시면서 이야기해요", "비가 와서 우산을 챙겼어요",
      "다음 주 화요일에 면접이 있습니다", "고객 지원 팀에 문의해 주세요", "지원금 신청 마감은 금요일입니다",
      "도서관에서 책을 세 권 빌렸다", "민원 처리가 아직 끝나지 않았어요", "하늘이 맑고 바람이 시원하다",
      "은행에 들러서 통장을 정리했다", "서류를 다시 확인해 보겠습니다", "연휴에는 집에서 쉬고 싶어요",
      "아이들이 공원에서 뛰어놀고 있다", "시장에서 과일과 채소를 샀어요", "버스가 늦게 와서 지각했다",
      "노트북 배터리가 금방 닳아요", "이메일 주소를 알려 주시겠어요", "저녁에 친구들과 영화를 봤다",
      "회의실 예약을 취소했습니다", "택배가 오늘 오후에 도착한대요", "다음 달부터 요금이 오릅니다",
      "병원 예약을 목요일로 바꿨어요", "비밀번호를 잊어버려서 재설정했다", "새로운 기능을 시험해 보세요",
      "출장 경비 정산을 부탁드립니다", "창문을 열어서 환기를 시켰다", "우리 팀은 목표를 달성했어요",
      "감기에 걸려서 하루 쉬었습니다", "오랜만에 고향에 내려갔다", "가방에 지갑이 없어서 당황했다",
      "발표 자료를 조금 더 다듬어야 해요"};
  ASSERT_EQ(std::size(sentences), 40u);
  const char* fullNames[] = {"김민준", "이서연", "박지훈", "최수아", "정하은", "한지우", "강도윤", "조예준", "윤시우", "장주원"};
  const char* givenNames[] = {"민준", "서연", "지훈", "수아", "하은", "지우", "도윤", "예준", "시우", "주원"};
  const auto runTogether = [](std::string text) {
    std::string out;
    for (char c : text)
      if (c != ' ') out += c;
    return out;
  };
  std::string which;
  const auto dropped = [&](const std::vector<std::string>& rules, bool spaced) {
    const Gate gate(nullptr, std::make_shared<WordList>(rules));
    int n = 0;
    for (const char* sentence : sentences) {
      const std::string text = spaced ? std::string(sentence) : runTogether(sentence);
      const bool held = !gate.decide(surf("app"), [&] { return text; });
      n += held;
      if (held) which += " \"" + text + "\"";
    }
    return n;
  };
  const std::vector<std::string> full(std::begin(fullNames), std::end(fullNames));
  const std::vector<std::string> given(std::begin(givenNames), std::end(givenNames));
  EXPECT_EQ(dropped(full, true), 0);
  EXPECT_EQ(dropped(full, false), 0);
  const int givenSpaced = dropped(given, true), givenRun = dropped(given, false);
  std::cout << "ordinary Korean sentences dropped by ten two-syllable given names: " << givenSpaced
            << " of 40 as written, " << givenRun << " of 40 typed without spaces:" << which << "\n";
  RecordProperty("given_names_drop_spaced", givenSpaced);
  RecordProperty("given_names_drop_run_together", givenRun);
  // Every sentence that names one, in a run or apart, is dropped.
  for (const char* name : fullNames) {
    const Gate gate(nullptr, std::make_shared<WordList>(std::vector<std::string>{name}));
    for (const char* sentence : sentences) {
      const std::string named = runTogether(std::string("어제") + name + "랑 " + sentence);
      EXPECT_FALSE(gate.decide(surf("app"), [&] { return named; })) << named;
      const std::vector<std::string> words = text::searchWords(named);
      EXPECT_NE(std::find(words.begin(), words.end(), name), words.end()) << "search in " << named;
    }
  }
}

// A listed Chinese name through the real gate before every everyday tail: the dictionary
// may read the name's last letter with the letter after it as another word ("王|明和",
// "张|峰会", "李|平和", "王|静的"), and the traditional reading may join it to a verb
// ("明說"); the name is found all the same. The other side: letters that begin inside a
// word of the text are kept ("京都" in 东京都, "学生" in 大学生活); a name followed by a
// word its last letter begins ("王明天来", which also reads 王 + 明天) is judged the name
// and dropped.
TEST(PrivacyGate, AListedChineseNameBeforeEveryEverydayTail) {
  const char* names[] = {"王明", "李华", "张伟", "刘洋", "陈静", "杨帆", "赵磊", "黄婷", "周杰", "吴敏",
                         "徐峰", "孙丽", "胡军", "朱平", "高翔", "林娜", "何勇", "郭强", "马超", "罗斌"};
  const char* tails[] = {"说他会来", "和她一起去", "会来吗", "的书在桌上", "是老师", "在北京工作", "也来了",
                         "都同意了", "就走了", "把门关上了", "被老师表扬了", "给我打电话", "跟我们说",
                         "对此表示感谢", "让我等他", "今天到了", "已经走了"};
  ASSERT_EQ(std::size(tails), 17u);
  int missed = 0;
  for (const char* name : names) {
    const Gate gate(nullptr, std::make_shared<WordList>(std::vector<std::string>{name}));
    for (const char* tail : tails) {
      for (const std::string& sentence : {std::string(name) + tail, std::string("昨天") + name + tail}) {
        const bool blocked = !gate.decide(surf("app"), [&] { return sentence; });
        missed += !blocked;
        EXPECT_TRUE(blocked) << name << " in " << sentence;
      }
    }
  }
  EXPECT_EQ(missed, 0);
  struct Case {
    const char* rule;
    const char* text;
    bool blocked;
  } cases[] = {
      {"王明", "王明和李华去了", true},   {"张峰", "张峰会来", true},     {"李平", "李平和她", true},
      {"王静", "王静的书", true},         {"王明", "王明說他會來", true}, {"王明", "王明天来", true},
      {"东京", "东京都的服务器", true},   {"京都", "我在京都工作", true},
      {"京都", "东京都的服务器", false},  {"京都", "東京都に住む", false}, {"学生", "大学生活", false},
      {"国人", "中国人民", false},        {"峰", "峰会在北京举行", false}, {"平", "平和的心态", false},
      {"明", "明和", false},              {"静", "安静的房间", false},
  };
  for (const auto& c : cases) {
    const Gate one(nullptr, std::make_shared<WordList>(std::vector<std::string>{c.rule}));
    EXPECT_EQ(!one.decide(surf("app"), [&] { return std::string(c.text); }), c.blocked) << c.rule << " in " << c.text;
  }
}

// The walk classes a space, a line break and an ASCII mark without the full lookup;
// each must read as a mark of the same kind that takes the lookup ("¡", and "¦" for
// the marks that end a word: "|", "'", "\"), in both readings: the same characters
// kept, with the same seams. Each text holds an "é", so that both go the same walk; a
// letter-spaced run is read apart from marks, which open or close one by what they are.
TEST(SearchFolding, TheQuickClassingOfMarksReadsAsTheFullOne) {
  const char* texts[] = {
      "caf\u00e9! pay|roll; c++ x = 1, (a b) q k i m z [end]",
      "if (total > budget) return \"Verdict\"; // caf\u00e9's \\ sum",
      "K I M x E D yes; e d! \u00e9t\u00e9 {\"name\": \"M\u00fcller\", 'x'}",
      "lantern-\nfjord caf\u00e9 lantern_fjord  a  b  c  <d> *e* ?f? &g; %h $i @j ~k ^l `m`",
      "\u00e9\n\n  ,,, !!! ||| '' \\\\\\ ((( ))) \n",
  };
  static constexpr std::string_view marks = "!,;()[]\"*?<>&%$@~^`{}";
  const auto twin = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '|' || c == '\'' || c == '\\') out += "\u00a6";
      else if (marks.find(c) != std::string_view::npos) out += "\u00a1";
      else out += c;
    }
    return out;
  };
  // The kept characters and the seam before each, a mark of either text as one.
  const auto read = [](const text::WordSeams& w) {
    std::vector<std::pair<char32_t, int>> out;
    for (std::size_t k = 0; k < w.joined.size();) {
      const auto lead = static_cast<unsigned char>(w.joined[k]);
      const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t c = text::scalars(std::string_view(w.joined).substr(k, n)).at(0);
      if (c == U'\u00a1' || (c < 0x80 && marks.find(static_cast<char>(c)) != std::string_view::npos)) c = U'!';
      if (c == U'\u00a6' || c == U'|' || c == U'\'' || c == U'\\') c = U'|';
      out.emplace_back(c, w.seams[k]);
      k += n;
    }
    return out;
  };
  for (const char* t : texts) {
    const text::TextSeams quick = text::textSeams(t, true, true);
    const text::TextSeams full = text::textSeams(twin(t), true, true);
    EXPECT_EQ(read(*quick.plain), read(*full.plain)) << t;
    EXPECT_EQ(read(*quick.marked), read(*full.marked)) << t;
    EXPECT_EQ(quick.marked->markedStart, full.marked->markedStart) << t;
    EXPECT_EQ(quick.marked->markedEnd, full.marked->markedEnd) << t;
  }
}

// The walk hands the rest of a run of lower-case letters, or of digits, to its readings
// at once; each reading must be what it is with every character handed over one at a
// time: the same characters, seams, marked ends and break lookups, in an ASCII text and
// in one that goes the folded walk, read exactly and roughly, as a text and as a rule.
// The texts hold what a joint, a token or a case change falls in or next to.
TEST(SearchFolding, TheRunsTakenAtOnceReadAsOneAtATime) {
  const char* texts[] = {
      "  for (const auto& row : rows) total += row.amount;  // the sum of the month",
      "[ 42%] Building CXX object Sources/Report/CMakeFiles/Report.dir/Monthly.cpp.o",
      "IronpikeClient getIronpikeData HTTPServer URLs IRONPIKEs build7 v2 x86_64 utf8mb4",
      "commit 3ed47a1c9f0b 0x1bea05ff v2.3.1-14-g3ed47a1 5ed0-5d3a2b1c 123e4567-e89b-12d3-a456-426614174000",
      "fe80::5ed0:1ff:fe23 1e:d0:4a:9c:33:aa color: #1bea05; #ada 2.0.0-rc.1+ada7 eyJhbGciOiJIUzI1NiJ9.eyJzdWIi.sig",
      "AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 JBSWY3DPEHPK3PXP bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
      "0000: 7f45 4c46 0201 0100 0000 0000 0000 0000  D..H......E...D$\n00000010 02 00 3e 00",
      "K I M and e d, lantern-\nfjord, pay-\n  roll 12345abc abc12345 a1b2c3 0099887766",
      "Date:   Wed Dec 23 14:05:11 2026 +0100 -- review of the quarterly figures c++ .net a.b.c",
  };
  // The same with a letter the folded walk reads, or a script written without spaces
  // around them (looked up exactly, or roughly with the joints to look up kept).
  const auto variants = [](std::string_view t) {
    return std::vector<std::string>{std::string(t), "caf\u00e9 " + std::string(t) + " M\u00fcller",
                                    "\u6771\u4eac\u90fdserver42\u306e" + std::string(t) + "\uc11c\uc5f0abc"};
  };
  const auto same = [](const text::WordSeams& a, const text::WordSeams& b, const std::string& t) {
    EXPECT_EQ(a.joined, b.joined) << t;
    EXPECT_EQ(a.seams, b.seams) << t;
    EXPECT_EQ(a.markedStart, b.markedStart) << t;
    EXPECT_EQ(a.markedEnd, b.markedEnd) << t;
    ASSERT_EQ(a.lookups != nullptr, b.lookups != nullptr) << t;
    if (a.lookups) {
      EXPECT_EQ(a.lookups->guessed, b.lookups->guessed) << t;
    }
  };
  for (const char* base : texts) {
    for (const std::string& t : variants(base)) {
      for (const bool rough : {false, true}) {
        const text::TextSeams atOnce = text::textSeams(t, true, true, rough);
        const text::TextSeams oneByOne = text::search_parts::walkedOneAtATime(t, true, rough);
        EXPECT_EQ(atOnce.rough, oneByOne.rough) << t;
        same(*atOnce.plain, *oneByOne.plain, t);
        same(*atOnce.marked, *oneByOne.marked, t);
      }
      const text::TextSeams rule = text::search_parts::walkedOneAtATime(t, false, false);
      same(text::searchWordSeams(t), *rule.plain, t);
      same(text::markedWordSeams(t), *rule.marked, t);
    }
  }
}

// A letter of a script written without spaces is seen wherever it stands among letters
// of an alphabet (the walk looks at them sixteen at a time): a rough reading says it
// left the breaks out, from the first unit to the last, and a text without one is read
// exactly.
TEST(SearchFolding, ALetterWrittenWithoutSpacesIsSeenAtEveryPlace) {
  for (const char* letter : {"\u6771", "\u30bf", "\u0e01", "\U00020000"}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'e') + letter + std::string(40 - at, 'x') + " caf\u00e9";
      EXPECT_TRUE(text::textSeams(text, true, false, true).rough) << letter << " at " << at;
    }
  }
  EXPECT_FALSE(text::textSeams(std::string(40, 'e') + " caf\u00e9 \uc11c\uc5f0 \u00fc", true, false, true).rough);
}

// Search finds a word inside the form a zero-width non-joiner joins (a Persian plural),
// and the word whole, while a word that only holds its letters stays another word.
TEST(SearchFolding, AWordIsFoundInsideItsNonJoinerForm) {
  const std::vector<std::string> plural = text::searchWords("\u0686\u06A9\u0634\u200C\u0647\u0627");  // چکش‌ها
  const std::string word = text::searchWords("\u0686\u06A9\u0634").at(0);                              // چکش
  EXPECT_NE(std::find(plural.begin(), plural.end(), word), plural.end());
  EXPECT_NE(std::find(plural.begin(), plural.end(), text::searchWords("\u0686\u06A9\u0634\u0647\u0627").at(0)), plural.end());
  const std::vector<std::string> other = text::searchWords("\u067E\u0686\u06A9\u0634\u0647\u0627");
  EXPECT_EQ(std::find(other.begin(), other.end(), word), other.end());
}

// Over English prose, a short rule drops exactly the texts where it stands alone as a
// word: never one where its letters are a contraction ("it's"), the start of a longer
// name ("Annabel", "Leeds") or inside a word ("fleet", "annual"). The prose is every
// pairing of an opening and a closing sentence, 2,400 texts.
TEST(PrivacyPolicies, ShortRulesDropOnlyTheProseWhereTheyStandAlone) {
  const char* openings[] = {
      "It's late, so the review moves to Monday.",
      "The team kept its promise and shipped on time.",
      "Its cover was torn, but the book was fine.",
      "We'd rather wait for the numbers than guess.",
      "I've read the draft twice and it reads well.",
      "She'll call when the train gets in.",
      "Lee said the fleet would sail at dawn.",
      "Ann's notes are on the shared drive.",
      "The annual report is due next week.",
      "Annabel and Joanne booked the room.",
      "The office in Leeds closes early on Fridays.",
      "Bring a coat and/or an umbrella.",
      "The cat licked its paw and went back to sleep.",
      "Sleek designs sell, the committee agreed.",
      "He took the lee side of the hill to keep out of the wind.",
      "Anne and Annie are not the same person.",
      "They announced the winners at noon.",
      "It is what it is, and it's fine by me.",
      "The company changed its name in spring.",
      "Nobody knew whose coat it was.",
      "The sales figures for Ann/Lee were merged by mistake.",
      "Our manager, Ann, will chair the session.",
      "The glee club sang until the lights went out.",
      "A bee flew into the kitchen, then out again.",
      "Please see the attached invoice and the receipt.",
      "The committee met, and its members voted twice.",
      "Let's ask Lee-Ann about the schedule.",
      "He paid the fee before he left the counter.",
      "The plan, in its current form, is too vague.",
      "The spring fair drew a large crowd.",
      "Don't forget to water the plants.",
      "It's been a long week for everyone.",
      "The river flooded its banks overnight.",
      "You'll find the keys under the mat.",
      "They'd already gone when we arrived.",
      "Hannah moved to the annex in June.",
      "The peeler is in the second drawer.",
      "The bill, itself, was never paid.",
      "The canny buyer waited for the sale.",
      "We agreed that its price was fair.",
      "The ferry leaves at ten past eight.",
      "Manny and Lenny played chess all night.",
      "The banner hung above the stage.",
      "A newsletter goes out each Thursday.",
      "The lamp cast its light across the desk.",
      "He couldn't find the tickets anywhere.",
      "The kettle boiled; it's time for tea.",
      "Joe and Lee fixed the roof together.",
      "Every sentence here is plain English prose.",
      "The museum reopens after its renovation.",
  };
  const char* closings[] = {
      "Nobody minded the delay.",
      "The weather stayed mild all afternoon.",
      "It's worth asking again tomorrow.",
      "Lee will bring the slides.",
      "Ann can take the minutes.",
      "The file lost its header on the way.",
      "We'll meet in the lobby.",
      "Leeway is what the schedule needs.",
      "Annual leave starts in August.",
      "The fleet returned before the storm.",
      "Its author declined to comment.",
      "I'd rather not guess.",
      "The annex is locked after six.",
      "That's all for now.",
      "Thanks for reading.",
      "The budget and/or the timeline may change.",
      "Leeds won the match on Saturday.",
      "Ann, please check the totals.",
      "Eileen sent the photos.",
      "The innkeeper lit the fire.",
      "Everything else went to plan.",
      "The board approved its budget.",
      "The door swung on its hinges.",
      "She'd forgotten the password again.",
      "The attendees left at noon.",
      "Dinner is at seven.",
      "Lee's car is in the shop.",
      "The printer ran out of toner.",
      "Anna will open the meeting.",
      "The scanner needs its cable back.",
      "It's raining again.",
      "We'll see.",
      "Joanne plans to visit in May.",
      "The cannery closed years ago.",
      "The report, in its second draft, is clearer.",
      "A steel bridge spans the river.",
      "The lee shore is the dangerous one.",
      "Call me when you're free.",
      "Fleece jackets are on sale.",
      "The committee thanked Ann and Lee.",
      "Breakfast is served until ten.",
      "The cat found its way home.",
      "Who's bringing the cake?",
      "The schedule lost its slack.",
      "Lee/Ann will confirm by email.",
      "The meeting ran long.",
      "Announcements come first.",
      "The plan has its critics.",
  };
  // The words a reader sees: runs of letters and digits, any other character ends one.
  const auto standsAlone = [](const std::string& t, const std::string& rule) {
    for (const auto& word : text::asciiRuns(t))
      if (word == rule) return true;
    return false;
  };
  for (const std::string rule : {"its", "lee", "ann"}) {
    const WordList words({rule});
    int dropped = 0, alone = 0, texts = 0;
    for (const char* opening : openings) {
      for (const char* closing : closings) {
        const std::string t = std::string(opening) + " " + closing;
        const bool blocked = words.blocks(t), isAlone = standsAlone(t, rule);
        ++texts;
        dropped += blocked;
        alone += isAlone;
        EXPECT_EQ(blocked, isAlone) << rule << " in: " << t;
      }
    }
    EXPECT_EQ(texts, 2400);
    EXPECT_GT(alone, 0) << rule;
    EXPECT_EQ(dropped, alone) << rule << ": wrongly dropped " << dropped - alone << " of " << texts;
  }
}

// Developer screens of the kinds a short name meets all day: `git log --stat`, patches
// and prose, made from a fixed seed (a small generator of our own, so the figures are
// the same on every machine): hashes, UUIDs, colours, acronyms' plurals, CamelCase and
// dates among authors, some of whom carry the short names.
class DeveloperScreens {
 public:
  enum class Kind { log, patch, prose, addresses };
  std::string screen(Kind kind) {
    std::string out;
    switch (kind) {
      case Kind::addresses:
        for (int link = 2; link < 5; ++link) out += addressLines(link);
        break;
      case Kind::log:
        for (int commit = 0; commit < 3; ++commit) out += logEntry();
        break;
      case Kind::patch:
        for (int hunk = 0; hunk < 3; ++hunk) out += patchHunk();
        break;
      case Kind::prose:
        for (int line = 0; line < 8; ++line)
          out += pickMostly(sentences(), namedSentences()) + std::string(" ") + pickMostly(sentences(), namedSentences()) + "\n";
        break;
    }
    return out;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {  // xorshift64*: the same sequence everywhere
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  int below(int n) { return static_cast<int>((next() >> 33) % static_cast<std::uint64_t>(n)); }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) { return items[below(static_cast<int>(N))]; }
  std::string hex(int digits) {
    std::string out;
    for (int i = 0; i < digits; ++i) out += "0123456789abcdef"[below(16)];
    return out;
  }
  std::string uuid() { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12); }
  std::string number(int below_) { return std::to_string(1 + below(below_)); }
  // Now and then a line that carries a short name as a word; most do not.
  template <std::size_t N, std::size_t M>
  const char* pickMostly(const char* const (&plain)[N], const char* const (&named)[M]) {
    return below(40) == 0 ? pick(named) : pick(plain);
  }
  static const char* const (&namedAuthors())[3] {
    static const char* const items[] = {"Ed Harris <ed@example.com>", "Ada Park <ada.park@example.com>",
                                        "Lee Chen <lee.chen@example.com>"};
    return items;
  }
  static const char* const (&authors())[10] {
    static const char* const items[] = {"Edith Moreau <edith@example.com>",
                                        "Adam Kovacs <adam.k@example.com>", "Eileen Ford <eileen@example.com>",
                                        "Jos\u00e9 M\u00fcller <jose@example.com>", "Leena Virtanen <leena@example.com>",
                                        "Ted Ng <ted@example.com>", "Adaeze Obi <adaeze@example.com>",
                                        "Priya Raman <priya@example.com>", "Tom\u00e1s Silva <tomas@example.com>",
                                        "Noor Haddad <noor@example.com>"};
    return items;
  }
  static const char* const (&subjects())[14] {
    static const char* const items[] = {"Fix crash when the cache is empty", "Add retry to the upload queue",
                                        "Update URLs in the README", "Remove stale TODOs from the parser",
                                        "Merge branch 'feature/edit-mode'", "Use UUIDs for session ids",
                                        "Bump version to 2.4.1", "Handle LEDs on the status board",
                                        "Speed up the indexer by 12%", "Rename fields after the review",
                                        "Revert \"Add a second cache\"", "Refactor EditorPane and the tests",
                                        "Drop the unused IDs table", "Keep the theme's accent colour"};
    return items;
  }
  static const char* const (&namedSubjects())[3] {
    static const char* const items[] = {"Rename fields after Lee's review", "Refactor EditorPane and its tests",
                                        "Port the parser to Ada"};
    return items;
  }
  static const char* const (&paths())[8] {
    static const char* const items[] = {"src/net/HttpClient.cpp", "src/ui/EditorPane.cpp", "docs/README.md",
                                        "tests/parser_test.py", "src/store/Index.cpp", "src/theme/colors.css",
                                        "src/app/main.cpp", "CHANGELOG.md"};
    return items;
  }
  static const char* const (&namedSentences())[5] {
    static const char* const items[] = {"Ed will review the draft.", "Ada sent the summary on Monday.",
                                        "The team kept its promise.", "Lee and Ann met at noon.",
                                        "Its cover was torn."};
    return items;
  }
  static const char* const (&sentences())[16] {
    static const char* const items[] = {"The draft is ready for review.", "The summary went out on Monday.",
                                        "It's late, so the demo moves.", "The team kept the promise.",
                                        "Ann met the client at noon.", "We edited the deck twice.",
                                        "The office in Leeds closes early.", "Adam asked about the budget.",
                                        "The cover was torn.", "The fleet sailed at dawn.",
                                        "Canada and Nevada signed up.", "Eileen fixed the build.",
                                        "The attendees left early.", "Nobody minded the delay.",
                                        "She'll call when the train gets in.", "The shared drive is full."};
    return items;
  }
  std::string logEntry() {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out = "commit " + hex(40) + "\n";
    if (below(5) == 0) out += "Merge: " + hex(7) + " " + hex(7) + "\n";
    out += std::string("Author: ") + pickMostly(authors(), namedAuthors()) + "\n";
    out += std::string("Date:   ") + pick(days) + " " + pick(months) + " " + number(28) + " 1" + number(9) + ":2" +
           number(9) + ":1" + number(9) + " 2026 +0100\n\n";
    out += std::string("    ") + pickMostly(subjects(), namedSubjects()) + "\n\n";
    if (below(3) == 0) out += std::string("    Reviewed-by: ") + pickMostly(authors(), namedAuthors()) + "\n\n";
    const int files = 1 + below(3);
    for (int f = 0; f < files; ++f) out += std::string(" ") + pick(paths()) + " | " + number(40) + " ++--\n";
    out += " " + std::to_string(files) + " files changed, " + number(90) + " insertions(+), " + number(30) +
           " deletions(-)\n\n";
    return out;
  }
  // What `ip addr` prints for one link: its MAC, an IPv4 and IPv6 addresses.
  std::string addressLines(int link) {
    static const char* const names[] = {"enp3s0", "wlp2s0", "eth0", "docker0", "virbr0", "wg0"};
    const std::string mac = hex(2) + ":" + hex(2) + ":" + hex(2) + ":" + hex(2) + ":" + hex(2) + ":" + hex(2);
    const std::string name = pick(names);
    return std::to_string(link) + ": " + name + ": <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP group default qlen 1000\n" +
           "    link/ether " + mac + " brd ff:ff:ff:ff:ff:ff\n" + "    inet 192.168." + number(254) + "." + number(254) +
           "/24 brd 192.168.1.255 scope global dynamic noprefixroute " + name + "\n" +
           "       valid_lft " + number(86400) + "sec preferred_lft " + number(86400) + "sec\n" +
           "    inet6 fe80::" + hex(4) + ":" + hex(2) + "ff:fe" + hex(2) + ":" + hex(4) + "/64 scope link noprefixroute\n" +
           "    inet6 2a02:" + hex(4) + ":" + hex(4) + "::" + hex(3) + "/128 scope global dynamic\n" +
           "       valid_lft forever preferred_lft forever\n";
  }
  std::string patchHunk() {
    static const char* const functions[] = {"void Editor::save()", "int main(int argc, char** argv)",
                                            "bool HttpClient::send(const Request& r)", ".theme-dark {"};
    const std::string path = pick(paths());
    std::string out = "diff --git a/" + path + " b/" + path + "\nindex " + hex(7) + ".." + hex(7) + " 100644\n--- a/" +
                      path + "\n+++ b/" + path + "\n@@ -" + number(200) + ",7 +" + number(200) + ",9 @@ " +
                      pick(functions) + "\n";
    for (int line = 0; line < 6; ++line) {
      switch (below(8)) {
        case 0: out += "+  const std::string sessionId = \"" + uuid() + "\";\n"; break;
        case 1: out += "+  --accent: #" + hex(6) + ";\n"; break;
        case 2: out += "-  // TODO: check the URLs before saving\n"; break;
        case 3: out += "+  if (state.edited) saveEdits();\n"; break;
        case 4: out += "+  for (auto& led : statusLEDs) led.off();\n"; break;
        case 5: out += "+  const std::uint64_t seed = 0x" + hex(12) + ";\n"; break;
        case 6: out += "+  log(\"pushed %s to %s\", \"" + hex(10) + "\", branch.c_str());\n"; break;
        default: out += "   return result;\n"; break;
      }
    }
    return out;
  }
};

// Over those screens, a short rule drops what a reader sees it in and little else: every
// screen where it stands alone as a word, and at most a tenth more (a CamelCase part
// such as "EditorPane"'s is a word a reader sees too). Hashes, UUIDs, colours and
// acronyms' plurals drop none.
TEST(PrivacyPolicies, ShortRulesDropFewDeveloperScreensBeyondTheirOwnWords) {
  using Kind = DeveloperScreens::Kind;
  DeveloperScreens make;
  std::vector<std::pair<Kind, std::string>> screens;
  for (int i = 0; i < 300; ++i)
    for (Kind kind : {Kind::log, Kind::patch, Kind::prose}) screens.emplace_back(kind, make.screen(kind));
  const auto standsAlone = [](const std::string& t, const std::string& rule) {
    for (const auto& word : text::asciiRuns(t))
      if (word == rule) return true;
    return false;
  };
  for (const std::string rule : {"ed", "ada", "its", "lee"}) {
    const WordList words({rule});
    int dropped = 0, alone = 0;
    for (const auto& [kind, screen] : screens) {
      const bool blocked = words.blocks(screen), isAlone = standsAlone(screen, rule);
      dropped += blocked;
      alone += isAlone;
      if (isAlone) {
        EXPECT_TRUE(blocked) << rule << " stands alone in:\n" << screen;
      }
    }
    EXPECT_GT(alone, 0) << rule;
    EXPECT_LE(dropped * 10, alone * 11) << rule << ": " << dropped << " dropped, " << alone << " where it stands alone";
  }
}

namespace {

// The output of a shell command (its standard error too); empty when it fails.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return ::pclose(p) == 0 ? out : std::string();
}

// A text cut into screens of `lines` lines each.
void addScreens(std::vector<std::string>& screens, const std::string& text, int lines) {
  std::string screen;
  int count = 0;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    screen.append(text, from, end - from).push_back('\n');
    from = end + 1;
    if (++count == lines) {
      screens.push_back(std::move(screen));
      screen.clear();
      count = 0;
    }
  }
  if (!screen.empty()) screens.push_back(std::move(screen));
}

}  // namespace

// Over screens this machine's own tools print (a hex dump of a binary, a PEM bundle, ssh
// public keys and their fingerprints, git describe and git log, a lockfile's integrity
// lines) and the generated addresses, logs, patches and prose, a short rule drops what a
// reader sees it in and little else: every screen where it stands alone as a word, and
// at most a tenth more.
TEST(PrivacyPolicies, ShortRulesDropFewOfTheScreensToolsPrint) {
  char dirTemplate[] = "/tmp/quorvan-screens-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  std::vector<std::string> screens;
  const auto tool = [&](const std::string& what, const std::string& command, int lines) {
    const std::string out = commandOutput(command);
    EXPECT_FALSE(out.empty()) << what << ": " << command;
    addScreens(screens, out, lines);
  };
  tool("a hex dump", "xxd -l 98304 /proc/self/exe", 40);
  tool("a PEM bundle",
       "cd " + dir + " && for i in 1 2 3 4 5 6; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
       "-nodes -subj /CN=host$i.example -days 2 -keyout k$i.pem -out c$i.pem >/dev/null 2>&1 || exit 1; "
       "openssl genrsa 2048 2>/dev/null | openssl req -x509 -new -key /dev/stdin -subj /CN=r$i.example -days 2 || exit 1; done; "
       "cat c*.pem; test -r /etc/ssl/certs/ca-certificates.crt && head -c 400000 /etc/ssl/certs/ca-certificates.crt; true",
       30);
  tool("ssh keys",
       "cd " + dir + " && for i in $(seq 1 24); do ssh-keygen -q -t ed25519 -N '' -C ana@host$i -f id$i || exit 1; done; "
       "for i in 1 2 3; do ssh-keygen -q -t rsa -b 2048 -N '' -C ana@rsa$i -f rsa$i || exit 1; done; "
       "cat id*.pub rsa*.pub; for f in id*.pub rsa*.pub; do ssh-keygen -lf $f; ssh-keygen -E md5 -lf $f; done",
       6);
  tool("git describe and git log",
       "cd " + dir + " && git init -q repo && cd repo && git config user.email ana@example.com && git config user.name Ana && "
       "for i in $(seq 1 30); do echo $i >> f && git add f && git commit -qm \"Step $i of the port\" || exit 1; "
       "[ $((i % 7)) = 1 ] && git tag v2.$i.0; printf 'built %s\\n' \"$(git describe --tags --long)\"; done; "
       "git log --stat -n 12; git log --oneline",
       24);
  tool("a lockfile's integrity lines",
       "for i in $(seq 1 240); do printf '    \"node_modules/pkg%s\": {\\n      \"version\": \"1.%s.0\",\\n      "
       "\"integrity\": \"sha512-%s\"\\n    },\\n' $i $i \"$(head -c 64 /dev/urandom | base64 -w0)\"; done",
       16);
  commandOutput("rm -rf " + dir);
  using Kind = DeveloperScreens::Kind;
  DeveloperScreens make;
  for (int i = 0; i < 200; ++i)
    for (Kind kind : {Kind::addresses, Kind::log, Kind::patch, Kind::prose}) screens.push_back(make.screen(kind));
  const auto standsAlone = [](const std::string& t, const std::string& rule) {
    for (const auto& word : text::asciiRuns(t))
      if (word == rule) return true;
    return false;
  };
  for (const std::string rule : {"ed", "ada", "abe", "its", "lee"}) {
    const WordList words({rule});
    // A run of letters between other characters is all a reader's eye goes by here: a
    // MAC address's "ed" group counts as standing alone, though the rule keeps the
    // address whole.
    int dropped = 0, alone = 0;
    for (const auto& screen : screens) {
      dropped += words.blocks(screen);
      alone += standsAlone(screen, rule);
    }
    RecordProperty("dropped_" + rule, dropped);
    RecordProperty("alone_" + rule, alone);
    EXPECT_LE(dropped * 10, alone * 11) << rule << ": " << dropped << " dropped, " << alone << " where it stands alone, of "
                                        << screens.size();
  }
}

// Over real minified JavaScript (the libraries Debian packages: jQuery, jQuery UI, D3,
// Underscore, Bootstrap), cut into screens of 4 KB, a short rule drops what a reader sees
// it in and little else: every screen where it stands alone as a word, and at most a
// tenth more. Single letters joined by the code's punctuation ("(e,d)", "x.e.d", "a=b+e")
// are no word. What it still drops beyond that, on other bundles: short random keys of
// letters and digits that are no hexadecimal ("1ed8i2"), read as words beside digits.
TEST(PrivacyPolicies, ShortRulesDropFewScreensOfMinifiedJavaScript) {
  std::vector<std::string> screens;
  for (const char* file : {"/usr/share/javascript/jquery/jquery.min.js", "/usr/share/javascript/jquery-ui/jquery-ui.min.js",
                           "/usr/share/javascript/d3/d3.min.js", "/usr/share/javascript/underscore/underscore.min.js",
                           "/usr/share/javascript/bootstrap4/js/bootstrap.min.js"}) {
    const std::string code = commandOutput(std::string("cat ") + file);
    EXPECT_FALSE(code.empty()) << file << " (scripts/install-deps installs it)";
    for (std::size_t at = 0; at + 4096 <= code.size(); at += 4096) screens.push_back(code.substr(at, 4096));
  }
  ASSERT_GT(screens.size(), 100u);
  for (const std::string rule : {"ed", "ada", "abe", "lee", "its", "le"}) {
    const WordList words({rule});
    int dropped = 0, alone = 0;
    for (const auto& screen : screens) {
      bool isAlone = false;
      for (const auto& word : text::asciiRuns(screen)) isAlone = isAlone || word == rule;
      const bool blocked = words.blocks(screen);
      dropped += blocked;
      alone += isAlone;
      if (isAlone) {
        EXPECT_TRUE(blocked) << rule << " stands alone in a screen";
      }
    }
    RecordProperty("dropped_" + rule, dropped);
    EXPECT_LE(dropped * 10, alone * 11) << rule << ": " << dropped << " dropped, " << alone << " where it stands alone, of "
                                        << screens.size();
  }
}

// Search folds Arabic marks as the rules do: the words of a text with its vowel signs,
// shadda or tatweel are those of the text without, and a highlight finds them.
TEST(SearchFolding, ArabicMarksFoldAwayInSearchToo) {
  const std::vector<std::string> plain = text::searchWords("الفخار نوال");
  for (const char* marked : {"الفخّار نَوال", "الفخـار نــوال", "اَلفَخّارُ نَوّال"})
    EXPECT_EQ(text::searchWords(marked), plain) << marked;
  EXPECT_NE(text::searchWords("منوال"), text::searchWords("نوال"));
  const auto hay = text::foldForMatching("جرة من الفخّار");
  const auto hit = text::findFolded(hay, text::foldedForMatching("الفخار"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::string("جرة من الفخّار").substr(hit->begin, hit->end - hit->begin), "الفخّار");
}

// Search reads the modifier letter apostrophe as the apostrophe and folds Hebrew points
// away, as the rules do; letters that differ stay apart.
TEST(SearchFolding, ApostrophesAndHebrewPointsAsTheRulesReadThem) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Ironpike\u02bcs plan", {"ironpike", "s", "plan"}},
      {"Ironpike\u2019s plan", {"ironpike", "s", "plan"}},
      {"Ironpike's plan", {"ironpike", "s", "plan"}},
      // A word is also given without the one-letter prefix it may begin with (ש), as a rule finds it.
      {"\u05e0\u05b4\u05d9\u05e8 \u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd",
       {"\u05e0\u05d9\u05e8", "\u05e9\u05dc\u05d5\u05dd", "\u05dc\u05d5\u05dd"}},
      {"\u05e0\u05d9\u05e8", {"\u05e0\u05d9\u05e8"}},
      {"\u05e0\u05d5\u05e8", {"\u05e0\u05d5\u05e8"}},
      {"\u05d1\u05d9\u05ea\u05be\u05e1\u05e4\u05e8", {"\u05d1\u05d9\u05ea", "\u05e1\u05e4\u05e8"}},  // the maqaf stays a mark
  };
  for (const auto& c : cases) EXPECT_EQ(text::searchWords(c.text), c.words) << c.text;
  const std::string pointed = "\u05e9\u05dc\u05d5\u05dd \u05e0\u05b4\u05d9\u05e8";
  const auto hit = text::findFolded(text::foldForMatching(pointed), text::foldedForMatching("\u05e0\u05d9\u05e8"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(pointed.substr(hit->begin), "\u05e0\u05b4\u05d9\u05e8");
}

// A text of a script written without spaces is first read without its word breaks; the
// breaks a needle's ends meet are looked up, so every needle is found in that reading
// exactly where the exact reading finds it: here every run of one to four characters of
// each text, found ("東京", "都") and not ("京都" in "東京都").
TEST(SearchFolding, ARoughReadingFindsWhatTheExactOneFinds) {
  const char* texts[] = {"東京都に住む友達と京都へ行く", "四半期レビュー：東京本社の会議室で午後三時から", "王明说他会来，东京都的王静的书",
                         "サーバーironpikeの設定を変更", "错误：东京都的服务器在之前应有分号",
                         "Ironpike에서 만나요 東京タワー", "ｻｰﾊﾞｰの〆切は明日です、よろしく"};
  int found = 0, missed = 0;
  for (const char* t : texts) {
    const text::TextSeams rough = text::textSeams(t, true, false, true);
    const text::TextSeams exact = text::textSeams(t, true, false, false);
    ASSERT_TRUE(rough.plain && exact.plain);
    const std::vector<char32_t> letters = text::scalars(exact.plain->joined);
    for (std::size_t from = 0; from < letters.size(); ++from) {
      std::string needleText;
      for (std::size_t to = from; to < letters.size() && to < from + 4; ++to) {
        text::appendScalar(needleText, letters[to]);
        const text::WordSeams needle = text::searchWordSeams(needleText);
        const bool inExact = text::containsAtSeams(*exact.plain, needle);
        EXPECT_EQ(text::containsAtSeams(*rough.plain, needle), inExact) << needleText << " in " << t;
        (inExact ? found : missed) += 1;
      }
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(missed, 0);
  EXPECT_FALSE(WordList({"京都"}).blocks("東京都に住む"));
  EXPECT_TRUE(WordList({"京都"}).blocks("友達と京都へ行く"));
}

// A text is not read for a rule none of whose letters' folded forms it holds; the letters
// are those of the text as folded and as read, so a rule whose letters only folding or a
// decoding brings (full-width and circled letters, a ligature, ß, İ and ı, a percent
// escape) is still found, and one whose letters are all there but apart is not. A rule
// holding the mark a token's parts are glued to is looked for in every text.
TEST(PrivacyPolicies, ARuleIsLookedForWhereverFoldingOrDecodingBringsItsLetters) {
  struct Case {
    const char* rule;
    const char* text;
    bool blocked;
  } cases[] = {
      {"payroll", "ＰＡＹＲＯＬＬ due", true},
      {"payroll", "Ⓟayroll due", true},
      {"payroll", "%70ayroll", true},
      {"payroll", "pay roll", false},
      {"payroll", "the ledger", false},
      {"geheimstraße", "GEHEIMSTRASSE 4", true},
      {"strasse", "Straße 14", true},
      {"file", "ﬁle", true},
      {"file", "the ﬁre", false},
      {"kılıç", "KILIÇ", true},
      {"박서연", "박서연님께서는 오셨나요", true},
      {"박서연", "박서 연 씨", false},
      {"박서연", "김민준 님이 승인했습니다", false},
      {"c++", "C++ Tips", true},
      {"c++", "c and +", false},
      {"c#", "Ｃ＃ notes", true},
      {"c#", "c and #", false},
      {"\uE000ada", "color: #ada;", true},
      {"\uE000ada", "color: ada;", false},
      {"王明", "王明说他会来", true},
      {"東京タワー", "東京 タワー", true},
      {"東京タワー", "タワーの東京", false},
  };
  for (const auto& c : cases) {
    const WordList one({c.rule});
    EXPECT_EQ(one.blocks(c.text), c.blocked) << c.rule << " in " << c.text;
    // Beside rules of the other form and of other scripts, which the text may not hold.
    const WordList many({c.rule, "c++", ".net", "payroll", "박서연", "京都"});
    const bool others = WordList({"c++", ".net", "payroll", "박서연", "京都"}).blocks(c.text);
    EXPECT_EQ(many.blocks(c.text), c.blocked || others) << c.rule << " among others in " << c.text;
  }
}

// A rule is kept without the quotes and the full stop typing or pasting brings along,
// and matches as it was meant; marks that carry a word's meaning stay.
TEST(PrivacyPolicies, RulesAreTrimmedOfQuotesAndEndMarks) {
  struct Case {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"tallowmere.", "tallowmere"},       {"\"tallowmere\"", "tallowmere"},   {"«tallowmere»", "tallowmere"},
      {"„Tallowmere“", "Tallowmere"},      {"  'tallowmere'!? ", "tallowmere"}, {"“tallowmere.”", "tallowmere"},
      {"「東京タワー」。", "東京タワー"},   {"crème brûlée…", "crème brûlée"},  {"c++", "c++"},
      {".net", ".net"},                     {"c#", "c#"},                         {"o'brien", "o'brien"},
      {"node.js.", "node.js"},              {"\"?!\"", ""},                       {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordList::ruleText(c.typed), c.kept) << c.typed;
    if (*c.kept) {
      EXPECT_TRUE(WordList({c.typed}).blocks(std::string("notes on ") + c.kept + " today")) << c.typed;
    }
  }
  EXPECT_FALSE(WordList({"\"tallowmere.\""}).blocks("tallowmeres"));
}

// Every name a desktop entry gives its app, for each shape entries come in; launchers
// and interpreters name no app.
TEST(PrivacyPolicies, AppFamiliesKeepEveryNameADesktopEntryGives) {
  const auto entry = [](std::string body) { return "[Desktop Entry]\nType=Application\nName=X\n" + body; };
  struct Case {
    const char* what;
    std::string id;
    std::string text;
    AppFamily names;
  } cases[] = {
      {"Flatpak export", "org.example.Quietpad",
       entry("Exec=/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=quietpad-bin org.example.Quietpad\n"),
       {"org.example.Quietpad", "Quietpad", "quietpad-bin"}},
      {"Flatpak without a command", "org.example.Quietpad", entry("Exec=flatpak run org.example.Quietpad\n"),
       {"org.example.Quietpad", "Quietpad"}},
      {"plain, program of its own", "gimp", entry("Exec=gimp-2.10 %U\n"), {"gimp", "gimp-2.10"}},
      {"window class named", "code", entry("StartupWMClass=Code\nExec=/usr/share/code/code --unity-launch %F\n"), {"code"}},
      {"window class unlike its id", "org.kde.kate", entry("StartupWMClass=katepart\nExec=kate -b %U\n"),
       {"org.kde.kate", "kate", "katepart"}},
      {"started through env", "org.gnome.Foo", entry("Exec=env GDK_BACKEND=x11 /usr/bin/foo-app --new\n"),
       {"org.gnome.Foo", "Foo", "foo-app"}},
      {"a script", "tool", entry("Exec=python3 /usr/share/tool/main.py\n"), {"tool"}},
      {"a quoted path", "myapp-launcher", entry("Exec=\"/opt/My App/myapp\" --x\n"), {"myapp-launcher", "myapp"}},
      {"keys in another group", "pad", "[Desktop Action New]\nExec=other\n[Desktop Entry]\nType=Application\nExec=pad\n",
       {"pad"}},
      {"no application", "site", "[Desktop Entry]\nType=Link\nURL=https://a.example\n", {}},
      // A web app, a shortcut or a game is known by its own id and class, never by the
      // browser, launcher or runtime that starts it.
      {"Chrome web app", "chrome-abcdef-Default",
       entry("StartupWMClass=crx_abcdef\nExec=/opt/google/chrome/google-chrome --profile-directory=Default "
             "--app-id=abcdef\n"),
       {"chrome-abcdef-Default", "crx_abcdef"}},
      {"Chromium web app through Flatpak", "org.chromium.Chromium.flextop.chrome-abcdef-Default",
       entry("StartupWMClass=crx_abcdef\nExec=flatpak run --command=/app/bin/chromium --file-forwarding "
             "org.chromium.Chromium --profile-directory=Default --app-id=abcdef\n"),
       {"org.chromium.Chromium.flextop.chrome-abcdef-Default", "chrome-abcdef-Default", "crx_abcdef"}},
      {"browser handed an address", "mail-shortcut", entry("Exec=chromium --app=https://mail.example\n"),
       {"mail-shortcut"}},
      {"Firefox web-app shortcut", "WebApp-notes",
       entry("StartupWMClass=WebApp-notes\nExec=firefox --class WebApp-notes --profile /home/a/.local/ice/notes "
             "https://notes.example\n"),
       {"WebApp-notes"}},
      {"Firefox PWA", "FFPWA-01ABC", entry("StartupWMClass=FFPWA-01ABC\nExec=/usr/bin/firefoxpwa site launch 01ABC\n"),
       {"FFPWA-01ABC"}},
      {"Steam game", "steam_app_570", entry("Exec=steam steam://rungameid/570\n"), {"steam_app_570"}},
      {"Electron app", "discord", entry("Exec=/usr/bin/electron28 /usr/lib/discord/app.asar %U\n"), {"discord"}},
      {"an own program handed an archive", "chat", entry("Exec=/opt/chat/chat-runner /opt/chat/app.asar\n"),
       {"chat"}},
      {"a versioned interpreter", "tool", entry("Exec=python3.11 -m tool\n"), {"tool"}},
      {"a terminal", "htop", entry("Exec=gnome-terminal -- htop\n"), {"htop"}},
      {"an id ending in a generic word", "com.example.app", entry("Exec=AppRun\n"), {"com.example.app"}},
      // Kept: a program of its own beside a generic word.
      {"a program of its own beside a generic id", "org.example.Desktop", entry("Exec=quietpad %U\n"),
       {"org.example.Desktop", "quietpad"}},
      // An AppImage's windows carry the name in its image's file name.
      {"AppImage", "appimagekit_1a2b3c-Obsidian", entry("Exec=/home/u/Applications/Obsidian-1.5.3.AppImage --no-sandbox %U\n"),
       {"appimagekit_1a2b3c-Obsidian", "Obsidian-1.5.3.AppImage", "Obsidian"}},
      {"AppImage through appimage-run", "krita-image", entry("Exec=appimage-run /opt/krita-5.2.2-x86_64.appimage\n"),
       {"krita-image", "krita"}},
      // Named by its windows' name, and by the name an earlier build stored for a pick.
      {"AppImage with a commit id", "appimagekit_e7c3-Quillmap",
       entry("Exec=/home/u/Apps/Quillmap-e7c3feb-x86_64.AppImage %U\n"),
       {"appimagekit_e7c3-Quillmap", "Quillmap-e7c3feb-x86_64.AppImage", "Quillmap", "Quillmap-e7c3feb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppFamilies::namesOf(c.id, c.text), c.names) << c.what;
  const std::vector<AppFamily> families{{"org.example.Quietpad", "Quietpad", "quietpad-bin"}, {"gimp", "gimp-2.10"}};
  EXPECT_EQ(AppFamilies::aliasesOf("QUIETPAD", families), (std::vector<std::string>{"org.example.Quietpad", "quietpad-bin"}));
  EXPECT_EQ(AppFamilies::aliasesOf("gimp.desktop", families), (std::vector<std::string>{"gimp-2.10"}));
  EXPECT_TRUE(AppFamilies::aliasesOf("almanac", families).empty());
  // Picking a web app picks only it; picking the browser picks no web app's names.
  const std::vector<AppFamily> webApps{
      AppFamilies::namesOf("chrome-abcdef-Default", entry("StartupWMClass=crx_abcdef\nExec=google-chrome --app-id=abcdef\n")),
      AppFamilies::namesOf("google-chrome", entry("Exec=/usr/bin/google-chrome-stable %U\n"))};
  EXPECT_EQ(AppFamilies::aliasesOf("crx_abcdef", webApps), (std::vector<std::string>{"chrome-abcdef-Default"}));
  EXPECT_TRUE(AppFamilies::aliasesOf("google-chrome", webApps).empty());
}

// The name an AppImage's windows carry, read from its image: the release parts after
// the name go; anything that is no AppImage, or leaves no name of its own, gives none.
TEST(PrivacyPolicies, AnAppImageIsNamedByItsImage) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/opt/Obsidian-1.5.3.AppImage %U", "Obsidian"},
      {"/opt/balenaEtcher-1.18.11-x86_64.AppImage", "balenaEtcher"},
      {"/opt/LM_Studio-0.3.5.AppImage", "LM_Studio"},
      {"/opt/Cursor-v0.42.3.AppImage", "Cursor"},
      {"env DESKTOPINTEGRATION=1 /home/u/nvim.appimage", "nvim"},
      {"\"/home/u/My Apps/Joplin-2.13.11.AppImage\" --no-sandbox", "Joplin"},
      {"/usr/bin/obsidian %U", std::nullopt},
      {"firefox https://example.com/get.AppImage", std::nullopt},
      {"/opt/App-1.0.AppImage", std::nullopt},
      {"/opt/1.0.AppImage", std::nullopt},
      {"/opt/.AppImage", std::nullopt},
      // A commit id or a release channel is no part of the name, whatever follows it.
      {"/home/u/Apps/Quillmap-e7c3feb-x86_64.AppImage", "Quillmap"},
      {"/opt/Foo-1.2.3-x86_64.AppImage", "Foo"},
      {"/opt/Foo_nightly.AppImage", "Foo"},
      {"/opt/Foo-beta2-linux-x86_64.AppImage", "Foo"},
      {"/opt/Foo-g1a2b3c4d.AppImage", "Foo"},
      {"/opt/Foo-2a9d0c41e5b7f3a8c6d4e2b1a0f9e8d7c6b5a4f3.AppImage", "Foo"},
      // Kept whole: a word after a release-like part is the name's own, a short or
      // digit-less hexadecimal word is a word, so no two apps are merged.
      {"/opt/Foo-Linux-Tools.AppImage", "Foo-Linux-Tools"},
      {"/opt/Pencil-Canary-Notes.AppImage", "Pencil-Canary-Notes"},
      {"/opt/Foo-Deadbeef.AppImage", "Foo-Deadbeef"},
      {"/opt/Foo-cafe42.AppImage", "Foo-cafe42"},
      {"/opt/Foo-Release-Notes-2.0.AppImage", "Foo-Release-Notes"},
      {"/opt/Canary-Notes_beta.AppImage", "Canary-Notes"},
  };
  for (const auto& [exec, name] : cases) EXPECT_EQ(AppFamilies::appImageClass(exec), name) << exec;
  // The name earlier builds read, where it was longer: a rule picked then still holds.
  const std::pair<const char*, std::optional<std::string>> former[] = {
      {"/home/u/Apps/Quillmap-e7c3feb-x86_64.AppImage", "Quillmap-e7c3feb"},
      {"/opt/Foo_nightly.AppImage", "Foo_nightly"},
      {"/opt/Obsidian-1.5.3.AppImage", std::nullopt},
      {"/opt/Foo-Linux-Tools.AppImage", std::nullopt},
      {"/usr/bin/obsidian", std::nullopt},
  };
  for (const auto& [exec, name] : former) EXPECT_EQ(AppFamilies::appImageFormerClass(exec), name) << exec;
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
      {"full, blocked address", surf("browser", "git.example", "https://git.example/projects/secret/settings"), "clean",
       std::nullopt, 1},
      {"full, address holding the letters only", surf("browser", "git.example", "https://git.example/secretary"),
       "clean", Kept{Route::full, "clean", true}, 1},
      {"title only, blocked address", surf("title.app", "a.example", "https://a.example/secret"), "x", std::nullopt, 0},
      {"title only, clean address", surf("title.app", "a.example", "https://a.example/b"), "x",
       Kept{Route::titleOnly, std::nullopt, false}, 0},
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

namespace quorvan::engine {
namespace {

// The text as read on hostile input: layers nested as deep as the text is long are all
// taken off (never a fixed count of them), a layer of one escape nested in itself in one
// pass, and a text of marks alone stays as written; it never throws.
TEST(SearchFolding, TheTextAsReadTakesOffEveryLayerOfAHostileText) {
  const auto repeated = [](const std::string& piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
  };
  const auto nested = [](const std::string& layer, int depth, const std::string& inner) {
    std::string out = inner;
    for (int k = 0; k < depth; ++k) out.insert(out.find(inner.substr(0, 1)) + 1, layer);
    return out;
  };
  struct Case {
    std::string text;
    std::string holds;  // a word the reading holds; empty: it reads as written
  } cases[] = {
      {"q=pelm" + nested("25", 2000, "%C3%B6") + "ra", "pelmöra"},
      {"brassw" + nested("25", 20000, "%68") + "elk", "brasswhelk"},
      {"brassw&" + [] { std::string a; for (int k = 0; k < 20000; ++k) a += "amp;"; return a; }() + "#104;elk", "brasswhelk"},
      {"brassw" + nested("3D", 20000, "=C3=A9") + "lk", "brasswélk"},
      {std::string(40000, '%') + std::string(40000, '\\') + std::string(40000, '='), ""},
      // A layer a round, as deep as the text is long: one escape of a backslash in
      // another, and a percent escape and a backslash escape each the other's layer; two
      // such chains, far apart, in one text.
      {"brassw\\x5c" + repeated("x5c", 100000) + "x68elk", "brasswhelk"},
      {"brassw\\u005c" + repeated("u005c", 60000) + "u0068elk", "brasswhelk"},
      // Each layer needs a decoder that reads a wide context: an encoded-word uncovering
      // a backslash escape uncovering an encoded-word; quoted-printable and a backslash
      // escape in turn in a line naming a mail's charset.
      {"brassw=?utf-8?Q?\\?=" + repeated("x3D?utf-8?Q?\\?=", 20000) + "x68elk", "brasswhelk"},
      {"User: Content-Type: text/plain; charset=utf-8\nquoted-printable\nbrassw=5C" + repeated("x3D5C", 60000) + "x68elk",
       "brasswhelk"},
      {"brassw%5C" + repeated("x255C", 60000) + "x68elk", "brasswhelk"},
      {"pelm\\134" + repeated("134", 50000) + "366ra " + repeated("an ordinary line\n", 20000) + "brassw%5C" +
           repeated("x255C", 50000) + "x68elk",
       "pelmöra brasswhelk"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> read;
    ASSERT_NO_THROW(read = text::textAsRead(c.text));
    if (c.holds.empty()) continue;
    ASSERT_TRUE(read) << c.text.substr(0, 40);
    const auto words = text::searchWords(*read);
    for (const auto& word : text::searchWords(c.holds))
      EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word << " in " << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quorvan::engine
