// quorvan-test-window: opens one top-level window for the desktop tests.
//   --title TEXT   _NET_WM_NAME (UTF-8) and WM_NAME
//   --class NAME   WM_CLASS class
//   --instance NAME  WM_CLASS instance (default "quorvan-test")
//   --app-id ID    _GTK_APPLICATION_ID, the desktop-file id a GTK application names
//   --pid N        _NET_WM_PID (default: this process); "none" sets no _NET_WM_PID, as
//                  xterm and other plain X programs do
//   --size WxH     window size (default 640x400)
//   --image FILE   a PNG drawn at the window's top-left corner (default: plain white)
//   --text LINE    a line of black text (DejaVu Sans, 28 px); repeat for more lines;
//                  drawn instead of --image
//   --later LINE   a line shown instead of the --text lines once --change-after has
//                  passed; repeat for more lines
//   --change-after SECONDS  when the window's text changes (default 0: never)
//   --text-file FILE  the lines of FILE, drawn again whenever the file changes (looked
//                  at every 0.1 s), as a log viewer or a dashboard shows them: the last
//                  lines that fit when there are more; drawn instead of --text
// Prints "window <id>" on stdout once mapped, then redraws on exposure until killed.
//
//   quorvan-test-window --activate ID
// asks the window manager to bring window ID to the front and give it the focus (as a
// pager would), then exits: how the scripted desktop activity changes focus.
#include <poll.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"

using quorvan::platform::RgbImage;

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(value.size()),
                      value.data());
}

// Puts the picture in strips small enough for one request each.
void draw(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, const RgbImage& image) {
  if (image.empty()) return;
  const std::int64_t rowsPerStrip = std::max<std::int64_t>(1, 65536 / image.width);
  std::vector<std::uint8_t> strip;
  for (std::int64_t y0 = 0; y0 < image.height; y0 += rowsPerStrip) {
    std::int64_t rows = std::min(rowsPerStrip, image.height - y0);
    strip.assign(static_cast<std::size_t>(rows * image.width * 4), 0);
    for (std::int64_t y = 0; y < rows; ++y)
      for (std::int64_t x = 0; x < image.width; ++x) {
        const std::uint8_t* p = image.pixels.data() + ((y0 + y) * image.width + x) * 3;
        std::uint8_t* q = strip.data() + (y * image.width + x) * 4;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
      }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, static_cast<std::uint16_t>(image.width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, 24,
                  static_cast<std::uint32_t>(strip.size()), strip.data());
  }
  xcb_flush(c);
}

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kTextPixels = 28;

// Black lines of text on white, from a 40 px margin, one every 1.6 x the text size.
// Empty when the font cannot be loaded (the window stays white and says so).
RgbImage textPage(int width, int height, const std::vector<std::string>& lines) {
  RgbImage page;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return page;
  if (FT_New_Face(library, kFontPath, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return page;
  }
  page.width = width;
  page.height = height;
  page.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255);
  FT_Set_Pixel_Sizes(face, 0, kTextPixels);
  std::int64_t baseline = 40 + kTextPixels;
  for (const auto& line : lines) {
    std::int64_t pen = 40;
    for (unsigned char ch : line) {
      if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
      FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const std::int64_t x = pen + g->bitmap_left + col, y = baseline - g->bitmap_top + row;
          if (x < 0 || y < 0 || x >= width || y >= height) continue;
          const std::uint8_t a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          auto* p = page.pixels.data() + (y * width + x) * 3;
          for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min<int>(p[k], 255 - a));
        }
      pen += g->advance.x >> 6;
    }
    baseline += kTextPixels * 8 / 5;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return page;
}

// The lines of `path` that fit a window `height` pixels high, the last ones when there
// are more; none when the file cannot be read.
std::vector<std::string> fileLines(const std::string& path, int height) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto fit = static_cast<std::size_t>(std::max(1, (height - 40) / (kTextPixels * 8 / 5)));
  if (lines.size() > fit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(fit));
  return lines;
}

std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// _NET_ACTIVE_WINDOW from a pager (source 2): obeyed without focus-stealing checks.
int activate(const char* idText) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(idText, &end, 0);
  if (end == idText || *end != '\0' || id == 0) {
    std::fprintf(stderr, "--activate needs a window id, not \"%s\"\n", idText);
    return 64;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no display\n");
    xcb_disconnect(c);
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(id);
  event.type = atom(c, "_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 2;
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  xcb_disconnect(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--activate") return activate(argv[2]);
  std::string title = "Test Window", cls = "QuorvanTest", instance = "quorvan-test", appId, imagePath, textFile;
  std::vector<std::string> textLines, laterLines;
  double changeAfter = 0;
  long pid = getpid();
  bool setPid = true;
  int width = 640, height = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--title") title = value;
    else if (key == "--text") textLines.push_back(value);
    else if (key == "--later") laterLines.push_back(value);
    else if (key == "--change-after") changeAfter = std::atof(value.c_str());
    else if (key == "--class") cls = value;
    else if (key == "--instance") instance = value;
    else if (key == "--app-id") appId = value;
    else if (key == "--pid" && value == "none") setPid = false;
    else if (key == "--pid") pid = std::atol(value.c_str());
    else if (key == "--size") std::sscanf(value.c_str(), "%dx%d", &width, &height);
    else if (key == "--image") imagePath = value;
    else if (key == "--text-file") textFile = value;
  }
  std::string shownFile;
  if (!textFile.empty()) {
    shownFile = fileContents(textFile);
    textLines = fileLines(textFile, height);
    if (textLines.empty()) textLines.push_back(" ");
  }
  RgbImage image;
  std::vector<std::string> shownLines;  // the text drawn now, laid out again on a resize
  if (!imagePath.empty()) {
    std::ifstream in(imagePath, std::ios::binary);
    quorvan::engine::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = quorvan::platform::ImageCodec::decode(bytes);
    if (!decoded) {
      std::fprintf(stderr, "cannot read %s\n", imagePath.c_str());
      return 1;
    }
    image = decoded->image;
  } else if (!textLines.empty()) {
    shownLines = textLines;
    image = textPage(width, height, textLines);
    if (image.empty()) std::fprintf(stderr, "the font %s cannot be loaded; the window stays white\n", kFontPath);
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  setText(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), title);
  setText(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  std::string wmClass = instance + '\0' + cls + '\0';
  setText(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
  if (!appId.empty()) setText(c, w, atom(c, "_GTK_APPLICATION_ID"), atom(c, "UTF8_STRING"), appId);
  auto pid32 = static_cast<std::uint32_t>(pid);
  if (setPid)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid32);
  // The --size given, which a resize's message names however many resizes came before.
  const int askedWidth = width, askedHeight = height;
  // The size asked for is the user's (WM_NORMAL_HINTS: USSize, PSize), so that a window
  // manager keeps it where it can; where it cannot, the window lays its text out again
  // for the size it was given (below), as an application does.
  std::uint32_t hints[18] = {};
  hints[0] = (1u << 1) | (1u << 3);
  hints[3] = static_cast<std::uint32_t>(width);
  hints[4] = static_cast<std::uint32_t>(height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  xcb_map_window(c, w);
  xcb_flush(c);
  std::printf("window %u\n", w);
  std::fflush(stdout);
  // The later text: the window redrawn in place (same id, title and focus) once its time
  // has come, as an application whose page fills in.
  bool later = !laterLines.empty() && changeAfter > 0;
  const auto changeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(changeAfter * 1000));
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const auto type = e->response_type & 0x7f;
      if (type == XCB_EXPOSE) draw(c, w, gc, image);
      if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
        if (configure->window == w && (configure->width != width || configure->height != height) &&
            imagePath.empty() && !image.empty()) {
          std::fprintf(stderr, "quorvan-test-window: \"%s\" given %dx%d where %dx%d was asked; its text laid out again\n",
                       title.c_str(), configure->width, configure->height, askedWidth, askedHeight);
          width = configure->width;
          height = configure->height;
          if (!textFile.empty()) {
            shownLines = fileLines(textFile, height);
            if (shownLines.empty()) shownLines.push_back(" ");
          }
          image = textPage(width, height, shownLines);
          draw(c, w, gc, image);
        }
      }
      std::free(e);
    }
    if (xcb_connection_has_error(c)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(changeAt - std::chrono::steady_clock::now());
    int wait = later ? static_cast<int>(std::max<long long>(0, static_cast<long long>(left.count()))) : -1;
    if (!textFile.empty()) wait = 100;
    const int ready = poll(&fd, 1, wait);
    if (ready == 0 && !textFile.empty()) {
      if (std::string now = fileContents(textFile); now != shownFile) {
        shownFile = std::move(now);
        shownLines = fileLines(textFile, height);
        if (shownLines.empty()) shownLines.push_back(" ");
        image = textPage(width, height, shownLines);
        draw(c, w, gc, image);
      }
      continue;
    }
    if (ready == 0 && later && std::chrono::steady_clock::now() >= changeAt) {
      later = false;
      shownLines = laterLines;
      image = textPage(width, height, laterLines);
      draw(c, w, gc, image);
      std::printf("changed\n");
      std::fflush(stdout);
    }
  }
  xcb_disconnect(c);
  return 0;
}
