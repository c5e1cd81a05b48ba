#include <gtest/gtest.h>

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
