#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "DesktopLinuxTests/TextRaster.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "Platforms/Linux/DesktopLinux/LiveScreenshot.h"
#include "Platforms/Linux/DesktopLinux/LiveThumbnail.h"

namespace quorvan::platform {
namespace {

RgbImage filled(std::int64_t w, std::int64_t h, std::uint8_t level) {
  RgbImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(static_cast<std::size_t>(w * h * 3), level);
  return image;
}

Bytes png(const RgbImage& image) { return *ImageCodec::encodePNG(image, 72); }

double psnr(const RgbImage& a, const RgbImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
  }
  double mse = sum / double(a.pixels.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(DesktopImageCodec, PngKeepsPixelsAndResolution) {
  RgbImage image = filled(3, 2, 0);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 13);
  auto bytes = ImageCodec::encodePNG(image, 144);
  ASSERT_TRUE(bytes);
  auto back = ImageCodec::decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.pixels, image.pixels);
  EXPECT_NEAR(back->dpi, 144, 0.1);
}

TEST(DesktopImageCodec, UnreadableBytesDecodeToNothing) {
  for (const Bytes& bad : {Bytes{}, Bytes{1, 2, 3}, Bytes(100, 0x89), Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}})
    EXPECT_FALSE(ImageCodec::decode(bad));
  // A PNG cut short.
  Bytes cut = png(filled(50, 50, 9));
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(ImageCodec::decode(cut));
}

TEST(DesktopImageCodec, HeicFrameDecodesBackCloseToItsSource) {
  if (!testing::fontAvailable()) GTEST_SKIP() << "no DejaVu font to draw the test page";
  std::vector<std::string> text;
  for (int i = 0; i < 20; ++i) text.push_back("Line " + std::to_string(i) + " of the quarterly planning notes");
  auto page = testing::drawPage(1920, 1080, text, 28);
  auto heic = ImageCodec::encodeHEIC(page.image, 0.15, 144);
  if (!heic) GTEST_SKIP() << "no HEVC encoder here; frames fall back to PNG";
  auto back = ImageCodec::decode(*heic);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->image.width, 1920);
  ASSERT_EQ(back->image.height, 1080);
  EXPECT_NEAR(back->dpi, 144, 0.01);
  double p = psnr(page.image, back->image);
  auto pngBytes = png(page.image);
  std::printf("[ heic ] 1920x1080 text page at quality 0.15: %zu bytes (PNG %zu), PSNR %.1f dB\n", heic->size(),
              pngBytes.size(), p);
  EXPECT_GT(p, 20.0);
}

// The encoder runs with one worker thread and no frame parallelism; every size the
// capture hands it (a meeting window, a 320-pixel probe, an odd crop, a picture under
// one coding block) still comes back whole, at its size, close to its source, and the
// same picture encodes to the same bytes each time.
TEST(DesktopImageCodec, HeicFramesOfEveryCaptureSizeComeBackWhole) {
  struct Case {
    std::int64_t width, height;
  } cases[] = {{640, 400}, {320, 200}, {101, 37}, {24, 24}, {1280, 800}};
  for (const auto& c : cases) {
    RgbImage image = filled(c.width, c.height, 0);
    for (std::int64_t y = 0; y < c.height; ++y)
      for (std::int64_t x = 0; x < c.width; ++x) {
        std::uint8_t* p = image.pixels.data() + (y * c.width + x) * 3;
        const bool bar = (x / 16 + y / 8) % 2 == 0;
        p[0] = bar ? 230 : 30;
        p[1] = static_cast<std::uint8_t>(x * 255 / c.width);
        p[2] = static_cast<std::uint8_t>(y * 255 / c.height);
      }
    auto heic = ImageCodec::encodeHEIC(image, 0.15, 72);
    if (!heic) GTEST_SKIP() << "no HEVC encoder here; frames fall back to PNG";
    auto back = ImageCodec::decode(*heic);
    ASSERT_TRUE(back) << c.width << "x" << c.height;
    EXPECT_EQ(back->image.width, c.width);
    EXPECT_EQ(back->image.height, c.height);
    EXPECT_GT(psnr(image, back->image), 18.0) << c.width << "x" << c.height;
    EXPECT_EQ(ImageCodec::encodeHEIC(image, 0.15, 72), heic) << c.width << "x" << c.height;
  }
}

// Frames that are only read stay raw pixels; one that is kept becomes a screen frame
// as it always was, and bytes that only look like a raw frame are neither read nor kept.
TEST(DesktopImageCodec, RawFramesAreReadAsTheyAreAndEncodedOnlyToBeKept) {
  RgbImage image = filled(7, 5, 0);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 29);
  const Bytes raw = ImageCodec::encodeRaw(image, 22.5);
  ASSERT_TRUE(ImageCodec::isRaw(raw));
  auto back = ImageCodec::decode(raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.width, 7);
  EXPECT_EQ(back->image.height, 5);
  EXPECT_EQ(back->image.pixels, image.pixels);
  EXPECT_NEAR(back->dpi, 22.5, 0.001);

  // Kept: encoded as a screen frame (HEIC, else PNG) at the frame's own resolution.
  auto banked = ImageCodec::bankable(raw, 0.15);
  ASSERT_TRUE(banked);
  EXPECT_FALSE(ImageCodec::isRaw(*banked));
  EXPECT_EQ(*banked, *ImageCodec::encodeFrame(image, 0.15, 22.5));
  auto stored = ImageCodec::decode(*banked);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->image.width, 7);
  // Bytes already encoded are kept as they are.
  const Bytes encoded = png(image);
  EXPECT_EQ(ImageCodec::bankable(encoded, 0.15), encoded);

  Bytes cut = raw;
  cut.pop_back();
  Bytes extra = raw;
  extra.push_back(0);
  Bytes noWidth = ImageCodec::encodeRaw(filled(0, 5, 0), 72);
  Bytes header(raw.begin(), raw.begin() + 20);
  Bytes signatureOnly(raw.begin(), raw.begin() + 8);
  for (const Bytes& bad : {cut, extra, noWidth, header, signatureOnly}) {
    EXPECT_FALSE(ImageCodec::isRaw(bad));
    EXPECT_FALSE(ImageCodec::decode(bad));
    EXPECT_FALSE(ImageCodec::bankable(bad, 0.15));
  }
  Bytes notRaw = raw;
  notRaw[0] = 'X';
  EXPECT_FALSE(ImageCodec::decode(notRaw));
  EXPECT_EQ(ImageCodec::bankable(notRaw, 0.15), notRaw);  // not ours: kept as given
}

TEST(DesktopImageCodec, DownscaleAveragesTheAreaEachPixelCovers) {
  RgbImage image = filled(4, 1, 0);
  // Grey levels 0, 100, 200, 40 across; halving averages pairs, thirds weigh overlaps.
  std::uint8_t levels[] = {0, 100, 200, 40};
  for (int x = 0; x < 4; ++x)
    for (int k = 0; k < 3; ++k) image.pixels[x * 3 + k] = levels[x];
  auto half = ImageCodec::downscale(image, 2, 1);
  EXPECT_EQ(half.pixels[0], 50);
  EXPECT_EQ(half.pixels[3], 120);
  auto three = ImageCodec::downscale(image, 3, 1);  // each covers 4/3 source pixels
  EXPECT_EQ(three.pixels[0], 25);                   // (0 + 100/3) * 3/4
  EXPECT_EQ(three.pixels[3], 150);                  // (100*2/3 + 200*2/3) * 3/4
  EXPECT_EQ(three.pixels[6], 80);                   // (200/3 + 40) * 3/4
  auto one = ImageCodec::downscale(image, 0, 0);
  EXPECT_EQ(one.width, 1);
  EXPECT_EQ(one.pixels[0], 85);
}

// A box the gate keeps out of a window's picture is painted white where it lies on the
// screen (grown by the margin), in a shot and in a probe of fewer pixels; the rest of
// the picture is left as it is, and a box off the picture paints nothing.
TEST(DesktopScreenshot, ABoxKeptOutIsPaintedWhiteWhereItLies) {
  const auto m = LiveScreenshot::blankMargin;
  struct Case {
    const char* what;
    engine::Rect box;
    double originX, originY, scale;
    std::int64_t x0, y0, x1, y1;  // the white pixels, [x0, x1) x [y0, y1); none when x0 == x1
  } cases[] = {
      {"a box inside the window", {110 + m, 220 + m, 4, 3}, 100, 200, 1, 10, 20, 14 + 2 * 2, 23 + 2 * 2},
      {"a box running off the picture", {150, 200 + m, 100, 4}, 100, 200, 1, 50 - 2, 0, 64, 4 + 2 * 2},
      {"a probe at half the pixels", {100 + m, 200 + m, 8, 8}, 100, 200, 2, 0, 0, 4 + 2, 4 + 2},
      {"a box beside the window", {0, 0, 20, 20}, 100, 200, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    RgbImage image = filled(64, 32, 0);
    LiveScreenshot::blankOut(image, {c.box}, c.originX, c.originY, c.scale);
    for (std::int64_t y = 0; y < image.height; ++y)
      for (std::int64_t x = 0; x < image.width; ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        ASSERT_EQ(image.pixels[static_cast<std::size_t>((y * 64 + x) * 3)], inside ? 255 : 0)
            << c.what << " at " << x << "," << y;
      }
  }
}

// The top 12% goes; a cut that would cross ink moves down to the first plain row, never
// past a quarter of the height.
TEST(DesktopScreenshot, WebContentCropCutsTheTopTwelvePercentAtAPlainRow) {
  struct Case {
    std::int64_t height, keptHeight;
    std::uint8_t firstKeptRow;
  } cases[] = {{10, 9, 1}, {1, 1, 0}, {100, 88, 12}};
  for (const auto& c : cases) {
    RgbImage image = filled(2, c.height, 0);
    for (std::int64_t y = 0; y < c.height; ++y) image.pixels[static_cast<std::size_t>(y * 6)] = static_cast<std::uint8_t>(y);
    auto cropped = LiveScreenshot::cropToContent(image);
    EXPECT_EQ(cropped.height, c.keptHeight) << c.height;
    EXPECT_EQ(cropped.pixels[0], c.firstKeptRow) << c.height;
  }
  // A white window 100 rows high with a dark mark across some rows of a line.
  struct Ink {
    std::int64_t from, to, firstKept;
  } inks[] = {
      {5, 15, 16},   // a line across the cut: it goes whole
      {0, 11, 12},   // a line ending above the cut: the cut stays
      {12, 12, 13},  // one row of ink at the cut
      {10, 30, 12},  // ink past a quarter of the window: the cut stays
      {13, 20, 12},  // ink below the cut: the cut stays
  };
  for (const auto& ink : inks) {
    RgbImage image = filled(40, 100, 255);
    for (std::int64_t y = ink.from; y <= ink.to; ++y)
      for (std::int64_t x = 10; x < 14; ++x)
        for (int k = 0; k < 3; ++k) image.pixels[static_cast<std::size_t>((y * 40 + x) * 3 + k)] = 20;
    auto cropped = LiveScreenshot::cropToContent(image);
    EXPECT_EQ(cropped.height, 100 - ink.firstKept) << ink.from << "-" << ink.to;
    EXPECT_EQ(cropped.width, 40);
  }
}

// Screenshots of real Chromium and Firefox windows (900 pixels wide, a local page, made
// by scripts/browser-window-shots): the
// toolbar cut moves down past the address field to the toolbar's end at every height,
// though Chromium's frame draws light columns at either edge of every row. A window 480
// to 520 pixels high puts the 12% cut across the address field.
TEST(DesktopScreenshot, TheToolbarCutEndsAtTheToolbarOfRealBrowserWindows) {
  struct Case {
    const char* file;
    std::int64_t height, fieldEnd, toolbarEnd;  // the address field's last row, the toolbar's border row
  } cases[] = {
      {"chromium-480.png", 480, 79, 86}, {"chromium-500.png", 500, 79, 86}, {"chromium-520.png", 520, 79, 86},
      {"chromium-700.png", 700, 79, 86}, {"firefox-480.png", 480, 79, 84},  {"firefox-500.png", 500, 79, 84},
      {"firefox-520.png", 520, 79, 84},  {"firefox-700.png", 700, 79, 84},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(QUORVAN_BROWSER_WINDOWS) + "/" + c.file;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    Bytes bytes;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    const auto decoded = ImageCodec::decode(bytes);
    ASSERT_TRUE(decoded) << c.file;
    ASSERT_EQ(decoded->image.height, c.height) << c.file;
    const auto kept = LiveScreenshot::cropToContent(decoded->image);
    const std::int64_t cut = c.height - kept.height;
    EXPECT_GT(cut, c.fieldEnd) << c.file << ": the cut at row " << cut << " leaves part of the address field";
    EXPECT_LE(cut, c.toolbarEnd + 1) << c.file << ": the cut at row " << cut << " takes the page";
  }
}

TEST(DesktopThumbnail, ScalesToTheTargetWidthAndNeverGrows) {
  LiveThumbnail thumbs(320, 0.5);
  // Noise compresses badly, so the thumbnail is smaller than the frame.
  RgbImage big = filled(1280, 801, 0);
  for (std::size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  auto thumb = thumbs.thumbnail(png(big));
  ASSERT_TRUE(thumb);
  auto back = ImageCodec::decode(*thumb);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.width, 320);
  EXPECT_EQ(back->image.height, 200);
  // A narrow frame keeps its size; a plain one encodes no smaller than its frame.
  auto narrow = thumbs.thumbnail(png(filled(300, 200, 128)));
  if (narrow) {
    EXPECT_LT(narrow->size(), png(filled(300, 200, 128)).size());
    EXPECT_EQ(ImageCodec::decode(*narrow)->image.width, 300);
  }
  EXPECT_FALSE(thumbs.thumbnail(Bytes{1, 2, 3}));
}

TEST(DesktopFrameDelta, MeasuresChangedCellsOnGreyGrids) {
  Bytes base = png(filled(320, 320, 100));
  EXPECT_EQ(LiveFrameDelta::magnitude(base, png(filled(320, 320, 112))), 0.0);
  EXPECT_EQ(LiveFrameDelta::magnitude(base, png(filled(320, 320, 113))), 1.0);
  // The top quarter of the 32 x 32 cells (10 x 10 pixels each) changed.
  RgbImage quarter = filled(320, 320, 100);
  std::fill(quarter.pixels.begin(), quarter.pixels.begin() + 320 * 80 * 3, 200);
  EXPECT_DOUBLE_EQ(LiveFrameDelta::magnitude(base, png(quarter)), 0.25);
  EXPECT_EQ(LiveFrameDelta::magnitude(base, Bytes{9}), 1.0);

  EXPECT_EQ(LiveFrameDelta::identity(base, png(filled(320, 320, 103))), 0.0);
  RgbImage oneCell = filled(320, 320, 100);  // one 5 x 5 cell of the 64 x 64 grid, 4 levels up
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k) oneCell.pixels[static_cast<std::size_t>((y * 320 + x) * 3 + k)] = 104;
  EXPECT_EQ(LiveFrameDelta::identity(base, png(oneCell)), 1.0);
  EXPECT_EQ(LiveFrameDelta::identity(Bytes{}, base), 1.0);
  // Raw probes are measured as their encoded twins are.
  EXPECT_EQ(LiveFrameDelta::identity(ImageCodec::encodeRaw(filled(320, 320, 100), 72), base), 0.0);
  EXPECT_EQ(LiveFrameDelta::identity(ImageCodec::encodeRaw(oneCell, 72), base), 1.0);
  EXPECT_DOUBLE_EQ(LiveFrameDelta::magnitude(base, ImageCodec::encodeRaw(quarter, 72)), 0.25);
}

}  // namespace
}  // namespace quorvan::platform
