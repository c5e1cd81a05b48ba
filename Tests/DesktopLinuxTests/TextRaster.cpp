#include "DesktopLinuxTests/TextRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>

namespace quorvan::platform::testing {
namespace {
constexpr const char* fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

bool fontAvailable() { return std::filesystem::exists(fontPath); }

Page drawPage(std::int64_t width, std::int64_t height, const std::vector<std::string>& lines, int pixelSize,
              int margin) {
  Page page;
  page.image.width = width;
  page.image.height = height;
  page.image.pixels.assign(static_cast<std::size_t>(width * height * 3), 255);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, fontPath, 0, &face)) return page;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  std::int64_t baseline = margin + pixelSize;
  for (const auto& text : lines) {
    std::int64_t pen = margin;
    DrawnLine drawn{text, width, height, 0, 0};
    for (unsigned char ch : text) {
      if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) continue;
      FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          std::int64_t x = pen + g->bitmap_left + col, y = baseline - g->bitmap_top + row;
          if (x < 0 || y < 0 || x >= width || y >= height) continue;
          std::uint8_t a = g->bitmap.buffer[row * g->bitmap.pitch + col];
          if (!a) continue;
          auto* p = page.image.pixels.data() + (y * width + x) * 3;
          for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min<int>(p[k], 255 - a));
          drawn.left = std::min(drawn.left, x);
          drawn.right = std::max(drawn.right, x + 1);
          drawn.top = std::min(drawn.top, y);
          drawn.bottom = std::max(drawn.bottom, y + 1);
        }
      pen += g->advance.x >> 6;
    }
    page.lines.push_back(drawn);
    baseline += pixelSize * 8 / 5;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return page;
}

}  // namespace quorvan::platform::testing
