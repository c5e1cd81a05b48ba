// The desktop sensors' costly reads:
//   - naming the session of a desktop agent window over 20 transcripts of 192 KiB read
//     (64 KiB head + 128 KiB tail each): cold (files read and prepared), warm (a new
//     screen text over unchanged files) and an unchanged screen (the window's verdict);
//   - a favicon look-up in a Chromium profile database of 2,000 icons (copy, open,
//     query, remove);
//   - one shot of a window hidden under another (Composite), which needs an X display:
//     run under scripts/test-desktop.
#include <benchmark/benchmark.h>

#include <sys/time.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "DesktopLinuxTests/TextRaster.h"
#include "Platforms/Linux/DesktopLinux/AgentSessionFiles.h"
#include "Platforms/Linux/DesktopLinux/LiveChromiumFavicons.h"
#include "Platforms/Linux/DesktopLinux/LiveScreenshot.h"
#include "QuorvanSQL/Connection.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvan::platform;

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

struct TempHome {
  fs::path path;
  TempHome() {
    std::string base = (fs::temp_directory_path() / "quorvan-bench-XXXXXX").string();
    path = mkdtemp(base.data());
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    const char* base[] = {"queue",  "export", "billing", "retry", "budget", "schema", "index", "cache", "token",
                          "window", "screen", "folder",  "patch", "review", "merge",  "build", "test",  "deploy"};
    for (const char* b : base)
      for (int i = 0; i < 12; ++i) w.push_back(std::string(b) + std::to_string(i));
    return w;
  }();
  return words;
}

std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) out += (i ? " " : "") + vocabulary()[rng() % vocabulary().size()];
  return out;
}

// 20 Claude Code transcripts of about 200 KiB each.
struct Transcripts {
  TempHome home;
  std::string screen;
  Transcripts() {
    std::mt19937 rng(7);
    for (int f = 0; f < 20; ++f) {
      auto dir = home.path / ".claude/projects/p";
      fs::create_directories(dir);
      std::ofstream out(dir / ("s" + std::to_string(f) + ".jsonl"));
      std::size_t size = 0;
      std::string last;
      while (size < 200 * 1024) {
        last = sentence(rng, 40);
        std::string line = R"({"sessionId":"session-)" + std::to_string(f) + R"(","message":")" + last + "\"}\n";
        out << line;
        size += line.size();
      }
      if (f == 13) screen = "Claude\n" + last;
    }
  }
};

Transcripts& transcripts() {
  static Transcripts t;
  return t;
}

void BM_DesktopSessionColdFiles(benchmark::State& state) {
  auto& t = transcripts();
  for (auto _ : state) {
    AgentSessionFiles files(t.home.path.string(), now);
    auto refs = files.resolveDesktop("claude", {"claude-desktop", 1}, [&] { return std::optional(t.screen); },
                                     [&] { return files.claudeTranscripts(14400); });
    if (refs.size() != 1) state.SkipWithError("no session");
  }
}
BENCHMARK(BM_DesktopSessionColdFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DesktopSessionChangedScreen(benchmark::State& state) {
  auto& t = transcripts();
  AgentSessionFiles files(t.home.path.string(), now);
  files.resolveDesktop("claude", {"claude-desktop", 1}, [&] { return std::optional(t.screen); },
                       [&] { return files.claudeTranscripts(14400); });  // the files, read once
  std::int64_t n = 0;
  for (auto _ : state) {
    // A different screen text each time: the window's verdict misses, the files do not.
    std::string screen = t.screen + " " + std::to_string(n++);
    auto refs = files.resolveDesktop("claude", {"claude-desktop", 1}, [&] { return std::optional(screen); },
                                     [&] { return files.claudeTranscripts(14400); });
    if (refs.size() != 1) state.SkipWithError("no session");
  }
}
BENCHMARK(BM_DesktopSessionChangedScreen)->Unit(benchmark::kMillisecond);

void BM_DesktopSessionSameScreen(benchmark::State& state) {
  auto& t = transcripts();
  AgentSessionFiles files(t.home.path.string(), now);
  files.resolveDesktop("claude", {"claude-desktop", 1}, [&] { return std::optional(t.screen); },
                       [&] { return files.claudeTranscripts(14400); });  // the window's first verdict
  for (auto _ : state) {
    auto refs = files.resolveDesktop("claude", {"claude-desktop", 1}, [&] { return std::optional(t.screen); },
                                     [&] { return files.claudeTranscripts(14400); });
    benchmark::DoNotOptimize(refs);
  }
}
BENCHMARK(BM_DesktopSessionSameScreen)->Unit(benchmark::kMicrosecond);

void BM_DesktopFaviconLookup(benchmark::State& state) {
  TempHome root;
  auto dir = root.path / "config/google-chrome/Default";
  fs::create_directories(dir);
  fs::create_directories(root.path / "tmp");
  {
    auto db = quorvan::sql::Connection::open((dir / "Favicons").string());
    db->execute(
        "CREATE TABLE icon_mapping(id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
        "CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY, icon_id INTEGER, width INTEGER, image_data BLOB);"
        "CREATE INDEX icon_mapping_page_url_idx ON icon_mapping(page_url)");
    db->transaction([&](quorvan::sql::Connection& c) {
      for (int i = 0; i < 2000; ++i) {
        c.execute("INSERT INTO icon_mapping(page_url, icon_id) VALUES (?, ?)",
                  {"https://site" + std::to_string(i) + ".example/", std::int64_t(i)});
        c.execute("INSERT INTO favicon_bitmaps(icon_id, width, image_data) VALUES (?, 32, ?)",
                  {std::int64_t(i), quorvan::sql::Blob(1500, static_cast<std::uint8_t>(i))});
      }
    });
  }
  LiveChromiumFavicons source((root.path / "config").string(), (root.path / "tmp").string());
  for (auto _ : state) {
    auto icon = source.read("site1234.example", "google-chrome");
    if (!icon) state.SkipWithError("no icon");
  }
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(dir / "Favicons"));
}
BENCHMARK(BM_DesktopFaviconLookup)->Unit(benchmark::kMillisecond);

// Two windows of our own: a page of text, and a plain window over it.
void BM_DesktopCoveredWindowShot(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !testing::fontAvailable()) {
    state.SkipWithError("needs an X display and the DejaVu font: run under scripts/test-desktop");
    return;
  }
  auto display = std::make_shared<XDisplay>();
  auto link = display->link();
  if (!link) {
    state.SkipWithError("the display does not open");
    return;
  }
  LiveScreenshot camera(display, 0, 4.0);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto make = [&](std::uint16_t w, std::uint16_t h) {
    xcb_window_t win = xcb_generate_id(c);
    std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
    return win;
  };
  xcb_window_t page = make(1280, 720);
  auto image = testing::drawPage(1280, 720, {"Ledger of covered entries", "Quarterly totals"}, 24).image;
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, page, 0, nullptr);
  for (std::int64_t y0 = 0; y0 < image.height; y0 += 16) {
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(16 * image.width * 4), 0);
    for (std::int64_t y = 0; y < 16 && y0 + y < image.height; ++y)
      for (std::int64_t x = 0; x < image.width; ++x) {
        const auto* p = image.pixels.data() + ((y0 + y) * image.width + x) * 3;
        auto* q = strip.data() + (y * image.width + x) * 4;
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, page, gc, static_cast<std::uint16_t>(image.width), 16, 0,
                  static_cast<std::int16_t>(y0), 0, 24, static_cast<std::uint32_t>(strip.size()), strip.data());
  }
  make(1280, 800);
  xcb_flush(c);
  // A round trip: the server has taken everything above.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  quorvan::engine::FocusReading reading;
  reading.window = {"bench", page};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto shot = camera.shoot(reading);
    if (!shot) {
      state.SkipWithError("no shot");
      break;
    }
    bytes = shot->size();
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
  xcb_disconnect(c);
}
BENCHMARK(BM_DesktopCoveredWindowShot)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
