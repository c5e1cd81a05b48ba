#include "Platforms/Linux/DesktopLinux/PrivateWindows.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "Platforms/Linux/DesktopLinux/ProcFiles.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::platform::PrivateWindows {
namespace {

namespace fs = std::filesystem;
using engine::Bytes;
using engine::PrivateTitleMark;

constexpr std::size_t judgedLimit = 512;

std::optional<Bytes> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

// Folder entries sorted by name (the file system's own order is arbitrary).
std::vector<fs::path> listed(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

struct Family {
  std::mutex lock;
  std::map<std::string, std::vector<PrivateTitleMark>> chromeByApp;
  std::map<std::string, FirefoxTable> firefoxByApp;
  // Each window's verdict, by its X number and its process: a number the X server hands
  // out again once its window is gone names another process's window, which is judged
  // afresh (a private window's verdict never passes to a later window of another browser).
  std::map<std::pair<std::int64_t, std::int32_t>, bool> judged;
};

Family& chrome() {
  static Family f;
  return f;
}
Family& firefox() {
  static Family f;
  return f;
}

std::string homeOf(const Context& c) {
  if (!c.home.empty()) return c.home;
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

const Pak& defaultMarking() {
  static const Pak p{{"$1 (Incognito)", "$1 (Private)", "$1 (InPrivate)"}};
  return p;
}

std::vector<PrivateTitleMark> marksFor(const std::string& bundleID, const std::string& appDir) {
  if (const Marking* m = markingFor(engine::AppTable::canonical(bundleID))) return chromeMarks(appDir, *m, true);
  return chromeMarks(appDir, defaultMarking(), false);
}

// What the accessibility bus shows of the focused window; false on any failure.
bool viaAccessibility(const Context& c, std::int32_t pid,
                      std::function<bool(AccessibleElement& window)> judge) {
  if (!c.bus) return false;
  auto verdict = std::make_shared<std::atomic<bool>>(false);
  c.bus->withApplication(pid, c.accessibilityDeadline, [verdict, judge = std::move(judge)](AccessibleElement& app) {
    auto window = app.focusedWindow();
    if (window && judge(*window)) verdict->store(true);
  });
  return verdict->load();
}

// A label of the set in the window's top fifth, outside page content.
bool toolbarShowsLabel(AccessibleElement& window, const std::set<std::string>& labels) {
  auto frame = window.frame();
  bool found = false;
  std::function<void(AccessibleElement&, int)> walk = [&](AccessibleElement& e, int depth) {
    if (depth > 9 || found) return;
    const std::string role = e.role();
    if (role == "AXWebArea") return;
    if (role == "AXStaticText") {
      std::optional<std::string> text = e.title();
      if (!text || !labels.count(*text)) {
        if (auto v = e.values({"AXValue"}); v && v->size() == 1)
          if (auto s = std::get_if<std::string>(&v->front())) text = *s;
      }
      if (text && labels.count(*text)) {
        auto own = e.frame();
        if (!frame || !own || own->y - frame->y <= 0.2 * frame->height) found = true;
      }
    }
    if (auto children = e.elements("AXChildren"))
      for (auto& child : *children) walk(*child, depth + 1);
  };
  walk(window, 0);
  return found;
}

bool remembered(Family& f, std::int64_t window, std::int32_t pid, std::optional<bool>& verdict) {
  std::lock_guard guard(f.lock);
  auto it = f.judged.find({window, pid});
  if (it == f.judged.end()) return false;
  verdict = it->second;
  return true;
}

void remember(Family& f, std::int64_t window, std::int32_t pid, bool verdict) {
  std::lock_guard guard(f.lock);
  f.judged[{window, pid}] = verdict;
  if (f.judged.size() > judgedLimit) f.judged.clear();
}

}  // namespace

const Marking* markingFor(const std::string& bundleID) {
  static const std::map<std::string, Marking> markings{
      {"chromium", Pak{{"$1 (Incognito)"}}},
      {"google-chrome", Pak{{"$1 (Incognito)"}}},
      {"brave-browser", Pak{{"$1 (Private)"}}},
      {"microsoft-edge", ConstantSuffixes{{" (InPrivate)"}}},
      {"opera", NoMarker{"Opera marks no titles"}},
      {"vivaldi-stable", NoMarker{"Vivaldi marks no titles"}},
  };
  auto it = markings.find(bundleID);
  return it == markings.end() ? nullptr : &it->second;
}

const std::vector<std::string>& frozenChromeFormats() {
  static const std::vector<std::string> formats{"%@ (Incognito)", "%@ (Navigation privée)", "%@ (anonym)",
                                                "%@（シークレット モード）", "%@（无痕）", "%@ (التصفح المتخفي)",
                                                "%@ (โหมดไม่ระบุตัวตน)"};
  return formats;
}

std::vector<std::string> loadFormats(const std::string& appDir, const std::vector<std::string>& calibrationValues) {
  const fs::path locales = fs::path(appDir) / "locales";
  auto english = readFile(locales / "en-US.pak");
  if (!english) return {};
  auto strings = engine::PakStrings::parse(*english);
  for (const auto& value : calibrationValues) {
    auto id = engine::PakStrings::findID(strings, value);
    if (!id) continue;
    std::vector<std::string> out;
    for (const auto& pack : listed(locales)) {
      if (pack.extension() != ".pak") continue;
      auto bytes = readFile(pack);
      if (!bytes) continue;
      auto texts = engine::PakStrings::parse(*bytes);
      if (auto it = texts.find(*id); it != texts.end()) out.push_back(it->second);
    }
    if (!out.empty()) return out;
  }
  return {};
}

std::vector<PrivateTitleMark> chromeMarks(const std::string& appDir, const Marking& marking, bool known) {
  Family& f = chrome();
  {
    std::lock_guard guard(f.lock);
    if (auto it = f.chromeByApp.find(appDir); it != f.chromeByApp.end()) return it->second;
  }
  std::vector<PrivateTitleMark> marks;
  if (auto c = std::get_if<ConstantSuffixes>(&marking)) {
    for (const auto& s : c->suffixes) marks.push_back({"", s});
  } else if (auto n = std::get_if<NoMarker>(&marking)) {
    engine::Trace::log("privacy", [&] { return appDir + ": private windows NOT detectable — " + n->why; });
  } else if (auto p = std::get_if<Pak>(&marking)) {
    auto formats = loadFormats(appDir, p->calibrationValues);
    if (!formats.empty()) {
      engine::Trace::log("privacy", [&] {
        return "chrome privacy: " + std::to_string(formats.size()) + " incognito templates calibrated from " + appDir;
      });
      for (const auto& format : formats)
        if (auto m = PrivateTitleMark::fromFormat(replaced(format, "$1", "%@"))) marks.push_back(*m);
    } else if (known) {
      engine::Trace::log("privacy", [&] {
        return "CHROME PRIVACY DEGRADED — no incognito templates readable under " + appDir + "; running on the " +
               std::to_string(frozenChromeFormats().size()) + "-format frozen snapshot";
      });
      for (const auto& format : frozenChromeFormats())
        if (auto m = PrivateTitleMark::fromFormat(format)) marks.push_back(*m);
    } else {
      engine::Trace::log("privacy", [&] {
        return "no private-title calibration for " + appDir + " — its private windows are not detectable";
      });
    }
  }
  std::lock_guard guard(f.lock);
  f.chromeByApp[appDir] = marks;
  return marks;
}

FirefoxTable firefoxTable(const std::string& appDir, const std::string& home) {
  Family& f = firefox();
  {
    std::lock_guard guard(f.lock);
    if (auto it = f.firefoxByApp.find(appDir); it != f.firefoxByApp.end()) return it->second;
  }
  std::vector<std::string> suffixes;
  std::set<std::string> badges;
  auto harvest = [&](const fs::path& archive) {
    auto bytes = readFile(archive);
    if (!bytes) return;
    for (const auto& member : engine::ZipStored::entries(*bytes, "/browser/browser.ftl")) {
      std::string text(member.data.begin(), member.data.end());
      if (!text::isValidUtf8(text)) continue;
      if (auto v = engine::ZipStored::fluentValue(text, "browser-main-private-suffix-for-content")) suffixes.push_back(*v);
      if (auto v = engine::ZipStored::fluentValue(text, "private-browsing-indicator-label")) badges.insert(*v);
    }
  };
  const auto langpacks = [&](const fs::path& dir) {
    for (const auto& file : listed(dir)) {
      auto name = file.filename().string();
      if (name.starts_with("langpack-") && name.ends_with(".xpi")) harvest(file);
    }
  };
  harvest(fs::path(appDir) / "browser" / "omni.ja");
  langpacks(fs::path(appDir) / "browser" / "extensions");
  for (const auto& profile : listed(fs::path(home) / ".mozilla" / "firefox")) langpacks(profile / "extensions");
  if (!suffixes.empty()) {
    engine::Trace::log("privacy", [&] {
      return "firefox privacy: " + std::to_string(suffixes.size()) + " locale(s) calibrated from " + appDir +
             "'s omni.ja";
    });
  } else {
    engine::Trace::log("privacy", [&] {
      return "FIREFOX PRIVACY DEGRADED — no private-suffix strings readable in " + appDir +
             "'s omni.ja; running on the frozen English marks";
    });
    suffixes = {"Private Browsing"};
  }
  if (badges.empty()) badges = {"Private browsing"};
  FirefoxTable table;
  // On this desktop the title reads "<page> — <brand> <suffix>", the brand between the
  // dash and the suffix, so the mark is the suffix after a space.
  for (const auto& s : suffixes) table.marks.push_back({"", " " + s});
  table.badges = std::move(badges);
  std::lock_guard guard(f.lock);
  f.firefoxByApp[appDir] = table;
  return table;
}

// A check that failed cannot say the window is not private: it is taken as private (not
// recorded), and why is said.
namespace {
Verdict undecided(std::string why) { return {true, std::move(why)}; }
Verdict judged(bool isPrivate) { return {isPrivate, ""}; }
}  // namespace

std::optional<std::string> appDirOf(const std::string& procRoot, std::int32_t pid) {
  auto exe = ProcFiles::exePath(procRoot, pid);
  if (!exe) return std::nullopt;
  auto dir = fs::path(*exe).parent_path();
  if (dir.empty()) return std::nullopt;
  return dir.string();
}

Verdict privateByTitle(const std::string& bundleID, const std::string& title, std::int32_t pid, const Context& context) {
  try {
    auto family = engine::AppTable::browserFamily(bundleID);
    auto dir = appDirOf(context.procRoot, pid);
    if (!dir) return undecided("the browser's program could not be read");
    if (family == engine::BrowserFamily::firefox)
      return judged(engine::judgePrivate(firefoxTable(*dir, homeOf(context)).marks, title));
    return judged(engine::judgePrivate(marksFor(bundleID, *dir), title));
  } catch (const std::exception& e) {
    return undecided(e.what());
  } catch (...) {
    return undecided("an unknown failure");
  }
}

Verdict isPrivate(const std::string& bundleID, const std::string& title, std::int32_t pid, std::int64_t windowNumber,
                  bool chromeCheck, const Context& context) {
  try {
    auto dir = appDirOf(context.procRoot, pid);
    if (!dir) return undecided("the browser's program could not be read");
    const bool isFirefox = engine::AppTable::browserFamily(bundleID) == engine::BrowserFamily::firefox;
    Family& f = isFirefox ? firefox() : chrome();
    if (isFirefox) {
      auto table = firefoxTable(*dir, homeOf(context));
      if (engine::judgePrivate(table.marks, title)) return judged(true);
      std::optional<bool> verdict;
      if (remembered(f, windowNumber, pid, verdict)) return judged(*verdict);
      if (!chromeCheck) return judged(false);
      bool v = viaAccessibility(context, pid, [table](AccessibleElement& window) {
        if (auto t = window.title(); t && engine::judgePrivate(table.marks, *t)) return true;
        return toolbarShowsLabel(window, table.badges);
      });
      remember(f, windowNumber, pid, v);
      return judged(v);
    }
    auto marks = marksFor(bundleID, *dir);
    if (engine::judgePrivate(marks, title)) return judged(true);
    std::optional<bool> verdict;
    if (remembered(f, windowNumber, pid, verdict)) return judged(*verdict);
    if (!chromeCheck) return judged(false);
    bool v = viaAccessibility(context, pid, [marks](AccessibleElement& window) {
      auto t = window.title();
      return t && engine::judgePrivate(marks, *t);
    });
    remember(f, windowNumber, pid, v);
    return judged(v);
  } catch (const std::exception& e) {
    return undecided(e.what());
  } catch (...) {
    return undecided("an unknown failure");
  }
}

}  // namespace quorvan::platform::PrivateWindows
