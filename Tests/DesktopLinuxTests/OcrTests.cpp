#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopLinuxTests/TextRaster.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "Platforms/Linux/DesktopLinux/LiveOCR.h"
#include "Platforms/Linux/DesktopLinux/LiveScreenshot.h"
#include "Platforms/Linux/DesktopLinux/LiveThumbnail.h"
#include "Platforms/Linux/MeetingPlatformsLinux/ZoomGlowReader.h"
#include "QuorvanEngine/Capture/ScreenText.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Transcribe/NameCensus.h"

namespace quorvan::platform {
namespace {

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

const std::vector<std::string> pageText = {
    "Quarterly planning review for the storage migration",
    "Owner Priya Raman signed off the rollout checklist",
    "Database replicas move to the northern region on Monday",
    "Latency budget stays under forty milliseconds per request",
    "Open question about archive retention and legal holds",
    "Next meeting scheduled with the platform team Thursday",
};

TEST(DesktopOCR, ReadsKnownWordsWithTheirBoxesOnAFullHdPage) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(1920, 1080, pageText, 26, 60);
  LiveOCR ocr(1600, 30.0);
  auto lines = ocr.read(*ImageCodec::encodePNG(page.image, 72));
  ASSERT_FALSE(lines.empty());
  std::multiset<std::string> seen;
  for (const auto& l : lines)
    for (auto& w : wordsOf(l.text)) seen.insert(w);
  int total = 0, found = 0;
  for (const auto& l : pageText)
    for (auto& w : wordsOf(l)) {
      ++total;
      if (seen.count(w)) ++found;
    }
  double recall = double(found) / total;
  std::printf("[ ocr ] word recall %.1f%% (%d of %d) on a 1920x1080 page\n", recall * 100, found, total);
  EXPECT_GT(recall, 0.9);
  // The first drawn line comes back where it was drawn, as top-left fractions with y
  // the line's centre.
  const auto& drawn = page.lines.front();
  bool located = false;
  for (const auto& l : lines) {
    if (l.text.find("Quarterly") == std::string::npos) continue;
    located = true;
    EXPECT_NEAR(l.x, drawn.left / 1920.0, 0.01);
    EXPECT_NEAR(l.y, (drawn.top + drawn.bottom) / 2.0 / 1080.0, 0.01);
    EXPECT_NEAR(l.width, (drawn.right - drawn.left) / 1920.0, 0.02);
    EXPECT_GT(l.height, 0.0);
  }
  EXPECT_TRUE(located);
}

TEST(DesktopOCR, BlankAndUnreadableFramesGiveNoLines) {
  LiveOCR ocr(1600, 30.0);
  RgbImage blank;
  blank.width = 400;
  blank.height = 300;
  blank.pixels.assign(400 * 300 * 3, 255);
  EXPECT_TRUE(ocr.read(*ImageCodec::encodePNG(blank, 72)).empty());
  EXPECT_TRUE(ocr.read(Bytes{1, 2, 3}).empty());
  // Read to their end: a cache may keep them.
  EXPECT_TRUE(ocr.reading(*ImageCodec::encodePNG(blank, 72)).whole);
  EXPECT_TRUE(ocr.reading(Bytes{1, 2, 3}).whole);
}

// A missed deadline gives no lines and says the reading was cut short, so that no cache
// keeps it as what the page says; the same page read in time is whole.
TEST(DesktopOCR, AMissedDeadlineIsAReadingCutShort) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(1920, 1080, pageText, 26, 60);
  const Bytes frame = *ImageCodec::encodePNG(page.image, 72);
  LiveOCR missed(1600, 0.000001);
  EXPECT_TRUE(missed.read(frame).empty());
  const engine::ScreenReading cut = missed.reading(frame);
  EXPECT_TRUE(cut.lines.empty());
  EXPECT_FALSE(cut.whole);
  LiveOCR inTime(1600, 30.0);
  const engine::ScreenReading read = inTime.reading(frame);
  EXPECT_FALSE(read.lines.empty());
  EXPECT_TRUE(read.whole);
}


// After a while without frames the model is put down with the word lists Tesseract
// caches for itself, and the next frame loads both again: it reads the page as the
// first load did. A second recogniser that keeps its model (a meeting's) reads on
// meanwhile, its word lists untouched by the other's put-down.
TEST(DesktopOCR, AModelPutDownLoadsAgainAndReadsTheSame) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(1920, 1080, pageText, 26, 60);
  const auto frame = *ImageCodec::encodePNG(page.image, 72);
  const auto texts = [](const std::vector<engine::TextLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
  };
  LiveOCR resting(1600, 30.0, 0.2);
  LiveOCR keeping(1600, 30.0, 0);
  const auto first = texts(resting.read(frame));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(texts(keeping.read(frame)), first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (resting.holdsModel() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(resting.holdsModel()) << "no put-down within 20 s of the last frame";
  EXPECT_TRUE(keeping.holdsModel());
  EXPECT_EQ(texts(keeping.read(frame)), first) << "the other recogniser's word lists were kept";
  EXPECT_EQ(texts(resting.read(frame)), first) << "read again after the reload";
  EXPECT_TRUE(resting.holdsModel());
}
TEST(DesktopOCR, AFrameScaledDownKeepsTheSameFractions) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(3200, 2000, {pageText[0]}, 52, 120);
  LiveOCR ocr(1600, 30.0);
  auto lines = ocr.read(*ImageCodec::encodePNG(page.image, 72));
  ASSERT_FALSE(lines.empty());
  EXPECT_NEAR(lines.front().x, page.lines.front().left / 3200.0, 0.01);
  EXPECT_NEAR(lines.front().y, (page.lines.front().top + page.lines.front().bottom) / 2.0 / 2000.0, 0.01);
}

TEST(DesktopOCR, AnUnchangedScreenIsTheSameFrameForTheDelta) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(1920, 1080, pageText, 26, 60);
  auto a = *ImageCodec::encodePNG(page.image, 72);
  auto b = *ImageCodec::encodePNG(page.image, 72);
  EXPECT_EQ(LiveFrameDelta::identity(a, b), 0.0);
  auto changed = testing::drawPage(1920, 1080, {pageText[1], pageText[0]}, 26, 60);
  EXPECT_EQ(LiveFrameDelta::identity(a, *ImageCodec::encodePNG(changed.image, 72)), 1.0);
}

// A browser window as the capture reads it: the address on the toolbar's line, cut off
// with the toolbar, then the page. In a window 520 pixels high the toolbar cut falls
// across the address line; the glyph halves it would leave read as short words ("ee DE
// ED"), which the never-record rule "Ed" matched, dropping an ordinary page. The page
// read is the page's lines alone, at either height: the rule stops the page that names
// Ed, and keeps the page that does not.
TEST(DesktopOCR, ABrowserPageIsReadWithoutPiecesOfItsToolbarAndShortRulesMatchOnlyThePage) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  const engine::WordList rules({"Kim", "orchidvale", "quillmarsh", "shell", "Ed"});
  struct Case {
    std::int64_t height;
    std::string page;
    bool blocked;
  } cases[] = {
      {520, "Encoded control: the word is yakgarnet", false},
      {800, "Encoded control: the word is yakgarnet", false},
      {520, "Ask Ed about the yakgarnet plan", true},
      {800, "Ask Ed about the yakgarnet plan", true},
  };
  LiveOCR ocr(1600, 30.0);
  for (const auto& c : cases) {
    auto window = testing::drawPage(1000, c.height, {"search.example/search?q=%51uill%20marsh%20notes", "", c.page}, 28, 40);
    const auto lines = ocr.read(*ImageCodec::encodePNG(LiveScreenshot::cropToContent(window.image), 72));
    const std::string text = engine::ScreenText::joined(lines);
    const std::string at = "height " + std::to_string(c.height) + ", read: " + text;
    EXPECT_EQ(lines.size(), 1u) << at;
    EXPECT_NE(text.find("yakgarnet"), std::string::npos) << at;
    EXPECT_EQ(rules.blocks(text), c.blocked) << at;
  }
}

// A gallery frame drawn at scale 2: two participants' names, a green border around the
// first one's tile. Tesseract reads the names with their pixel boxes and confidences,
// and the Zoom glow reader hands back the glow in points, where the name inside it is
// the one picked.
TEST(DesktopOCR, ReadsTheNameInsideAGlowingTile) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  auto page = testing::drawPage(1600, 900, {"Grace Hopper", "", "", "", "", "Alan Turing"}, 40, 120);
  const auto& name = page.lines.front();
  const auto paint = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    for (auto y = y0; y <= y1; ++y)
      for (auto x = x0; x <= x1; ++x) {
        auto* p = &page.image.pixels[static_cast<std::size_t>(y * page.image.width + x) * 3];
        p[0] = 35, p[1] = 217, p[2] = 89;
      }
  };
  const std::int64_t gx0 = name.left - 30, gy0 = 20, gx1 = name.left + 700, gy1 = name.bottom + 30, t = 8;
  paint(gx0, gy0, gx1, gy0 + t - 1);
  paint(gx0, gy1 - t + 1, gx1, gy1);
  paint(gx0, gy0, gx0 + t - 1, gy1);
  paint(gx1 - t + 1, gy0, gx1, gy1);

  auto ocr = std::make_shared<LiveOCR>(0, 30.0);
  ZoomGlowReader reader(ocr);
  const auto read = reader.read(*ImageCodec::encodePNG(page.image, 144));
  ASSERT_TRUE(read.glow.has_value());
  EXPECT_NEAR(read.glow->x0, gx0 / 2, 1);
  EXPECT_NEAR(read.glow->y1, gy1 / 2, 1);
  std::set<std::string> texts;
  for (const auto& box : read.names) {
    texts.insert(box.text);
    EXPECT_GT(box.conf, 0.0);
    EXPECT_LE(box.conf, 1.0);
  }
  EXPECT_TRUE(texts.count("Grace Hopper")) << "read: " << ::testing::PrintToString(texts);
  EXPECT_TRUE(texts.count("Alan Turing")) << "read: " << ::testing::PrintToString(texts);
  EXPECT_EQ(engine::GlowGeometry::nameInGlow(*read.glow, read.names), std::optional<std::string>("Grace Hopper"));
}

}  // namespace
}  // namespace quorvan::platform
