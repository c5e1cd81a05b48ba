#include <gtest/gtest.h>

#include "QuorvanDaemon/RecoveryPhrase.h"

namespace quorvan::daemon {
namespace {

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The standard's English vectors for 128 bits of entropy.
TEST(RecoveryPhrase, MatchesTheStandardVectorsBothWays) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"00000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
      {"80808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
      {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
      {"9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
  };
  for (const auto& [hex, phrase] : vectors) {
    const auto key = fromHex(hex);
    EXPECT_EQ(joined(RecoveryPhrase::words(key)), phrase);
    EXPECT_EQ(RecoveryPhrase::entropy(RecoveryPhrase::split(phrase)), key);
    EXPECT_EQ(RecoveryPhrase::passphrase(key), hex);
  }
  EXPECT_EQ(RecoveryPhrase::passphrase(fromHex("0a0b")), "0a0b");
}

TEST(RecoveryPhrase, RoundTripsAndAcceptsCapitals) {
  std::string key(16, '\0');
  for (int round = 0; round < 64; ++round) {
    for (int i = 0; i < 16; ++i) key[i] = static_cast<char>((round * 37 + i * 101) & 0xff);
    auto words = RecoveryPhrase::words(key);
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(RecoveryPhrase::entropy(words), key);
  }
  auto words = RecoveryPhrase::split("LEGAL winner Thank year wave sausage worth useful legal winner thank yellow");
  EXPECT_EQ(RecoveryPhrase::passphrase(RecoveryPhrase::entropy(words)), "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
}

// A pasted phrase: every Unicode space separates words, after compatibility composition
// (full-width letters read as the list's own); a joiner or a hyphen inside a word does not.
TEST(RecoveryPhrase, SplitsOnEveryUnicodeSpaceAndNothingElse) {
  const std::string key = fromHex("7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
  struct Case {
    const char* name;
    std::string separator;
    std::size_t words;
  };
  const Case cases[] = {
      {"a plain space", " ", 12},
      {"a no-break space", "\u00a0", 12},
      {"a narrow no-break space", "\u202f", 12},
      {"an ideographic space", "\u3000", 12},
      {"an em space", "\u2003", 12},
      {"a tab and a line break", "\t\n", 12},
      {"a zero-width space", "\u200b", 11},
      {"a word joiner", "\u2060", 11},
      {"a hyphen", "-", 11},
  };
  const std::vector<std::string> list = RecoveryPhrase::words(key);
  for (const auto& c : cases) {
    // The separator between the first two words only; the rest are split by spaces.
    std::string text = list[0] + c.separator + list[1];
    for (std::size_t i = 2; i < list.size(); ++i) text += " " + list[i];
    const auto split = RecoveryPhrase::split(text);
    EXPECT_EQ(split.size(), c.words) << c.name;
    if (c.words == 12) {
      EXPECT_EQ(RecoveryPhrase::entropy(split), key) << c.name;
    }
  }
  // Full-width letters, as an East Asian input method types them, are the list's words.
  auto wide = RecoveryPhrase::words(key);
  wide[0] = "\uff4c\uff45\uff47\uff41\uff4c";  // "legal"
  EXPECT_EQ(RecoveryPhrase::entropy(wide), key);
}

TEST(RecoveryPhrase, RefusesWithTheUserFacingTexts) {
  auto failureOf = [](const std::vector<std::string>& words) -> std::pair<RecoveryPhrase::Failure, std::string> {
    try {
      RecoveryPhrase::entropy(words);
    } catch (const RecoveryPhrase::Error& e) {
      return {e.failure, e.what()};
    }
    ADD_FAILURE() << "no failure";
    return {RecoveryPhrase::BadChecksum{}, ""};
  };
  auto valid = RecoveryPhrase::split("legal winner thank year wave sausage worth useful legal winner thank yellow");

  auto eleven = valid;
  eleven.back() = "notaword";  // the count is checked before any word
  eleven.pop_back();
  eleven.back() = "notaword";
  auto [f11, t11] = failureOf(eleven);
  EXPECT_EQ(f11, RecoveryPhrase::Failure(RecoveryPhrase::WrongWordCount{11}));
  EXPECT_EQ(t11, "a recovery phrase is 12 words — this one has 11");
  auto thirteen = valid;
  thirteen.push_back("zoo");
  EXPECT_EQ(failureOf(thirteen).first, RecoveryPhrase::Failure(RecoveryPhrase::WrongWordCount{13}));
  EXPECT_EQ(failureOf({}).first, RecoveryPhrase::Failure(RecoveryPhrase::WrongWordCount{0}));

  auto unknown = valid;
  unknown[3] = "Yeer";
  unknown[7] = "alsonot";
  auto [fu, tu] = failureOf(unknown);
  EXPECT_EQ(fu, RecoveryPhrase::Failure(RecoveryPhrase::UnknownWord{"Yeer"}));
  EXPECT_EQ(tu, "\"Yeer\" is not one of the recovery words — check its spelling");
  auto stray = valid;
  stray[0] = "legal,";
  EXPECT_EQ(failureOf(stray).first, RecoveryPhrase::Failure(RecoveryPhrase::UnknownWord{"legal,"}));

  // Twelve list words whose last word carries the wrong checksum bits ("about" is right).
  auto [fc, tc] = failureOf(std::vector<std::string>(12, "abandon"));
  EXPECT_EQ(fc, RecoveryPhrase::Failure(RecoveryPhrase::BadChecksum{}));
  EXPECT_EQ(tc, "that phrase failed its checksum — one of the twelve words is wrong or out of order");
}

}  // namespace
}  // namespace quorvan::daemon
