#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "QuorvanEngine/Capture/CachedOCR.h"
#include "QuorvanEngine/Capture/LineBoxes.h"
#include "QuorvanEngine/Capture/ScreenText.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"

namespace quorvan::engine {
namespace {

using testing::bytesOf;

TEST(CaptureLineBoxes, PackUnpackAndRebuild) {
  EXPECT_EQ(LineBoxes::pack({{"a", 0.5, 0.5, 0.25, 0.1}}), (Bytes{0x88, 0x13, 0x94, 0x11, 0xC4, 0x09, 0xE8, 0x03}));
  EXPECT_EQ(LineBoxes::pack({{"a", -0.2, 0.0, 1.5, std::nan("")}}), (Bytes{0, 0, 0, 0, 0x10, 0x27, 0, 0}));
  EXPECT_TRUE(LineBoxes::pack({}).empty());
  Bytes twelve = LineBoxes::pack({{"a", 0.5, 0.5, 0.25, 0.1}});
  twelve.insert(twelve.end(), {1, 2, 3, 4});
  ASSERT_EQ(LineBoxes::unpack(twelve).size(), 1u);
  EXPECT_EQ(LineBoxes::unpack(twelve)[0], (LineBoxes::Box{0.5, 0.45, 0.25, 0.1}));
  const std::vector<TextLine> lines{{"one", 0.1, 0.2, 0.3, 0.04}, {"", 0.2, 0.3, 0.4, 0.06}};
  auto back = LineBoxes::lines("one\n\nextra", LineBoxes::pack(lines));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].text, "");
  EXPECT_NEAR(back[0].y, 0.2, 1e-9);
  EXPECT_NEAR(back[1].width, 0.4, 1e-9);
}

TEST(CaptureLineBoxes, WithBoxesWalksForward) {
  const Bytes boxes = LineBoxes::pack({{"a", 0.1, 0.15, 0.5, 0.1}, {"b", 0.2, 0.35, 0.5, 0.1}, {"c", 0.3, 0.55, 0.5, 0.1}});
  EXPECT_EQ(ScreenText::withBoxes("", "a\nb\nc", boxes), "");
  EXPECT_EQ(ScreenText::withBoxes("a\nc", "a\nb\nc", boxes),
            std::string(ScreenText::legend) + "\n[10,10,50,10] a\n[50,30,50,10] c");
  EXPECT_EQ(ScreenText::withBoxes("zz\nb", "a\nb\nc", boxes), std::string(ScreenText::legend) + "\nzz\n[30,20,50,10] b");
  EXPECT_EQ(ScreenText::withBoxes("c", "a\nb\nc", Bytes{}), std::string(ScreenText::legend) + "\nc");
}

TEST(CaptureCachedOCR, RemembersByAgeOfStoring) {
  auto inner = std::make_shared<testing::FakeOCR>();
  CachedOCR cache(inner, 2);
  cache.read(bytesOf("shot:a"));
  cache.read(bytesOf("shot:a"));
  EXPECT_EQ(inner->reads, 1);
  cache.read(bytesOf("shot:b"));
  cache.read(bytesOf("shot:a"));  // a hit does not make "a" younger
  cache.read(bytesOf("shot:c"));  // evicts "a"
  EXPECT_EQ(inner->reads, 3);
  EXPECT_EQ(cache.read(bytesOf("shot:a"))[0].text, "text of a");
  EXPECT_EQ(inner->reads, 4);
  CachedOCR none(inner, 0);
  none.read(bytesOf("shot:z"));
  none.read(bytesOf("shot:z"));
  EXPECT_EQ(inner->reads, 6);
}

// A reading cut short (the recogniser out of time) is handed on but never remembered:
// the same picture asked again is recognised again until a whole reading is kept.
TEST(CaptureCachedOCR, KeepsOnlyWholeReadings) {
  struct Case {
    const char* name;
    int cutShort;  // the first readings the recogniser cuts short
    int reads;     // recognitions over three asks of one picture
    bool firstWhole;
  } cases[] = {
      {"read whole: recognised once", 0, 1, true},
      {"cut short once: recognised again, then kept", 1, 2, false},
      {"cut short twice: recognised a third time", 2, 3, false},
  };
  for (const auto& c : cases) {
    auto inner = std::make_shared<testing::FakeOCR>();
    inner->pages = {{"a", "the ledger shows walrusteacup"}};
    inner->cutShort = c.cutShort;
    CachedOCR cache(inner, 4);
    const ScreenReading first = cache.reading(bytesOf("shot:a"));
    EXPECT_EQ(first.whole, c.firstWhole) << c.name;
    cache.reading(bytesOf("shot:a"));
    const ScreenReading last = cache.reading(bytesOf("shot:a"));
    EXPECT_EQ(inner->reads, c.reads) << c.name;
    EXPECT_TRUE(last.whole) << c.name;
    ASSERT_EQ(last.lines.size(), 1u) << c.name;
    EXPECT_EQ(last.lines[0].text, "the ledger shows walrusteacup") << c.name;
  }
}

// Frames are megabytes of pixels: the key must still tell every changed frame from the
// one it was, wherever the change falls, and find the very same pixels again.
TEST(CaptureCachedOCR, AChangedFrameIsReadAgainAndTheSameFrameIsNot) {
  Bytes frame(1'000'003);  // not a whole number of the key's steps
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
  const auto flipped = [&](std::size_t at) {
    Bytes b = frame;
    b[at] ^= 1;
    return b;
  };
  Bytes swapped = frame;  // two 8-byte words trade places
  std::swap_ranges(swapped.begin() + 64, swapped.begin() + 72, swapped.begin() + 72);
  Bytes longer = frame;
  longer.push_back(0);
  Bytes shorter(frame.begin(), frame.end() - 1);
  Bytes blank(frame.size(), 0), blankLonger(frame.size() + 1, 0);
  struct Case {
    const char* name;
    Bytes first, second;
    bool readAgain;
  } cases[] = {
      {"the same pixels", frame, Bytes(frame), false},
      {"the same blank frame", blank, Bytes(blank), false},
      {"first byte changed", frame, flipped(0), true},
      {"a middle byte changed", frame, flipped(500'000), true},
      {"a byte of the tail changed", frame, flipped(frame.size() - 1), true},
      {"two words swapped", frame, swapped, true},
      {"one byte longer", frame, longer, true},
      {"one byte shorter", frame, shorter, true},
      {"blank frames of two sizes", blank, blankLonger, true},
  };
  for (const auto& c : cases) {
    auto inner = std::make_shared<testing::FakeOCR>();
    CachedOCR cache(inner, 4);
    cache.read(c.first);
    cache.read(c.second);
    EXPECT_EQ(inner->reads, c.readAgain ? 2 : 1) << c.name;
    EXPECT_EQ(CachedOCR::keyOf(c.first) != CachedOCR::keyOf(c.second), c.readAgain) << c.name;
  }
  EXPECT_EQ(CachedOCR::keyOf(frame).size(), 32u);
  EXPECT_EQ(CachedOCR::keyOf(Bytes{}), CachedOCR::keyOf(Bytes{}));
  EXPECT_NE(CachedOCR::keyOf(Bytes{}), CachedOCR::keyOf(Bytes{0}));
}

}  // namespace
}  // namespace quorvan::engine

#include "QuorvanEngine/Capture/TextCanonical.h"

namespace quorvan::engine {
namespace {

TEST(CaptureTextCanonical, FoldsWhatReadingsVaryIn) {
  using TextCanonical::canonicalize;
  const auto a = canonicalize("Hello   World\r\nSecond\tline\n\n\n\nthird");
  const auto b = canonicalize("third\nsecond line\nhello world");
  EXPECT_EQ(a.lines, (std::vector<std::string>{"hello world", "second line", "third"}));
  EXPECT_NE(a.lines, b.lines);
  EXPECT_EQ(a.sortedLineKey(), b.sortedLineKey());
  EXPECT_EQ(canonicalize("zero\u200Bwidth no\u00A0break").tokens, (std::vector<std::string>{"zerowidth", "no", "break"}));
  EXPECT_EQ(canonicalize("  \n \r\n\t").sortedLineKey(), "");
  EXPECT_TRUE(canonicalize("").tokens.empty());
  EXPECT_EQ(canonicalize("dup\ndup").sortedLineKey(), "dup\ndup");
  EXPECT_EQ(canonicalize("caf\u00E9").sortedLineKey(), canonicalize("cafe\u0301").sortedLineKey());
}

}  // namespace
}  // namespace quorvan::engine
