// Fakes of the capture seams for the engine's tests: a scripted window source, a
// camera whose images are the window's title, an OCR that reads an image back as one
// line (optionally slowly), and scripted meeting and people readers.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::engine::testing {

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct FakeWindowSource final : WindowSource {
  std::optional<FocusReading> front;
  std::vector<FocusReading> windows;
  std::optional<FocusReading> focused() override { return front; }
  std::vector<FocusReading> all() override { return windows; }
};

// Images hold "shot:<title>" or "probe:<title>"; `text` overrides what a title reads as.
struct FakeCamera final : FrameCamera {
  int shots = 0;
  int probes = 0;
  bool blind = false;
  // Shots of these titles are padded with zeros to this many bytes (a raw frame's size).
  std::map<std::string, std::size_t> padTo;
  // What the windows show beyond their title, added to every image ("shot:<title><scene>"):
  // a screen that changes while its title stays.
  std::string scene;
  // Added to shots only: a difference the coarse probe cannot see.
  std::string shotScene;
  // While set, every window's pictures show this title's page instead of its own: a
  // browser that has changed its address and title but not yet painted the new page.
  std::optional<std::string> stillShows;
  // What a page framed by these titles' pages shows, in pictures that leave nothing blank.
  std::map<std::string, std::string> framed;
  std::string shows(const FocusReading& r) const {
    const std::string page = stillShows.value_or(r.title);
    auto it = framed.find(page);
    return page + (it != framed.end() && r.blanked.empty() ? it->second : "");
  }
  std::optional<Bytes> shoot(const FocusReading& r) override {
    ++shots;
    if (blind) return std::nullopt;
    Bytes out = bytesOf("shot:" + shows(r) + scene + shotScene);
    if (auto it = padTo.find(r.title); it != padTo.end() && it->second > out.size()) out.resize(it->second, 0);
    return out;
  }
  std::optional<Bytes> probe(const FocusReading& r) override {
    ++probes;
    if (blind) return std::nullopt;
    return bytesOf("probe:" + shows(r) + scene);
  }
};

// Reads "shot:<title>" as the line `pages[title]` when set, else "text of <title>".
struct FakeOCR final : ScreenOCR {
  std::vector<std::pair<std::string, std::string>> pages;
  std::atomic<int> reads{0};
  std::chrono::milliseconds delay{0};
  // The next this many reads find no words, as a recogniser whose time ran out.
  std::atomic<int> outOfTime{0};
  std::vector<TextLine> read(const Bytes& image) override {
    ++reads;
    if (delay.count()) std::this_thread::sleep_for(delay);
    if (outOfTime > 0) {
      --outOfTime;
      return {};
    }
    // Copied whole, not byte by byte: a padded shot is a raw frame's megabytes.
    std::string s(reinterpret_cast<const char*>(image.data()), image.size());
    std::string title = s.rfind("shot:", 0) == 0 ? s.substr(5) : s;
    for (auto& [t, text] : pages)
      if (t == title) return text.empty() ? std::vector<TextLine>{} : std::vector<TextLine>{{text, 0.1, 0.2, 0.5, 0.1}};
    return {{"text of " + title, 0.1, 0.2, 0.5, 0.1}};
  }
  // The next this many readings are cut short and say so, as a recogniser whose time ran
  // out midway: each line keeps only its first word.
  std::atomic<int> cutShort{0};
  ScreenReading reading(const Bytes& image) override {
    std::vector<TextLine> lines = read(image);
    if (cutShort <= 0) return {std::move(lines), true};
    --cutShort;
    for (auto& l : lines) l.text = l.text.substr(0, l.text.find(' '));
    return {std::move(lines), false};
  }
};

struct FakeMeeting final : MeetingDetector {
  CallReading answer = CallReading::noCall();
  CallReading meeting() override { return answer; }
};

struct FakePeople final : PeopleReader {
  std::vector<std::string> names;
  std::vector<std::string> people(const FocusReading&) override { return names; }
};

inline FocusReading window(std::int64_t number, std::string app, std::string title,
                           std::optional<std::string> url = std::nullopt, Kind kind = Kind::app) {
  FocusReading r;
  r.window = WindowID{"bundle." + app, number};
  r.pid = 100 + number;
  r.app = app;
  r.bundleID = "bundle." + app;
  r.kind = url ? Kind::browser : kind;
  r.title = std::move(title);
  r.url = std::move(url);
  return r;
}

}  // namespace quorvan::engine::testing
