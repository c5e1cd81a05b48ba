#include "Platforms/Linux/DesktopLinux/LiveBrowser.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

std::string folded(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::set<std::string> seed() {
  std::set<std::string> out;
  for (const auto& a : engine::AppTable::apps())
    if (a.role == engine::AppRole::browser) {
      out.insert(folded(a.id));
      for (const auto& alias : a.aliases) out.insert(folded(alias));
    }
  return out;
}

struct DesktopEntry {
  bool hidden = false;
  bool webHandler = false;
  std::string windowClass;
};

// The [Desktop Entry] group's keys this classifier reads; other groups are ignored.
DesktopEntry parseEntry(const fs::path& file) {
  DesktopEntry out;
  std::ifstream in(file);
  std::string line;
  bool inMain = false;
  while (std::getline(in, line)) {
    std::string_view l = text::trimmed(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      inMain = l == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = text::trimmed(l.substr(0, eq)), value = text::trimmed(l.substr(eq + 1));
    if (key == "Hidden") out.hidden = value == "true";
    else if (key == "StartupWMClass") out.windowClass = std::string(value);
    else if (key == "MimeType") {
      std::size_t start = 0;
      while (start <= value.size()) {
        auto semi = value.find(';', start);
        auto item = text::trimmed(value.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (folded(item) == "x-scheme-handler/https") out.webHandler = true;
        if (semi == std::string_view::npos) break;
        start = semi + 1;
      }
    }
  }
  return out;
}

std::mutex& wakeLock() {
  static std::mutex m;
  return m;
}
std::set<std::int32_t>& woken() {
  static std::set<std::int32_t> s;
  return s;
}
std::function<void(std::int32_t)>& onWakeHook() {
  static std::function<void(std::int32_t)> f;
  return f;
}

}  // namespace

BrowserClassifier::BrowserClassifier(std::optional<std::vector<std::string>> applicationDirs)
    : dirs_(applicationDirs ? std::move(*applicationDirs) : defaultApplicationDirs()), browsers_(seed()) {}

BrowserClassifier::~BrowserClassifier() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::vector<std::string> BrowserClassifier::defaultApplicationDirs() {
  std::vector<std::string> out;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome) out.push_back(std::string(dataHome) + "/applications");
  else if (home && *home) out.push_back(std::string(home) + "/.local/share/applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto colon = dirs.find(':', start);
    std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!d.empty()) out.push_back(d + "/applications");
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::set<std::string> BrowserClassifier::discoverBrowsers(const std::vector<std::string>& applicationDirs) {
  // The first folder holding an id decides for it: a user's entry (even a hidden one)
  // overrides the system's.
  std::map<std::string, DesktopEntry> entries;
  for (const auto& dir : applicationDirs) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it.depth() > 4) it.disable_recursion_pending();
      const auto& p = it->path();
      if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      std::string id = fs::relative(p, dir, ec).replace_extension().string();
      if (ec) continue;
      for (auto& c : id)
        if (c == '/') c = '-';
      if (!entries.count(id)) entries[id] = parseEntry(p);
    }
  }
  std::set<std::string> out;
  for (const auto& [id, entry] : entries) {
    if (entry.hidden || !entry.webHandler) continue;
    out.insert(folded(id));
    if (!entry.windowClass.empty()) out.insert(folded(entry.windowClass));
  }
  return out;
}

bool BrowserClassifier::isBrowser(const std::string& bundleID) {
  const std::string id = folded(bundleID);
  bool answer = false, fresh = false, wasBooted = false;
  {
    std::lock_guard guard(lock_);
    answer = browsers_.count(id) > 0;
    if (!answer && !known_.count(id)) fresh = asked_.insert(id).second;
    wasBooted = booted_;
    booted_ = true;
  }
  if (fresh || !wasBooted) scheduleRefresh();
  return answer;
}

void BrowserClassifier::scheduleRefresh() {
  std::lock_guard guard(lock_);
  if (refreshing_ || stopping_) return;
  refreshing_ = true;
  try {
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  } catch (...) {
    refreshing_ = false;
    return;
  }
  wake_.notify_all();
}

void BrowserClassifier::settle() {
  std::unique_lock guard(lock_);
  wake_.wait(guard, [&] { return !refreshing_ || stopping_; });
}

void BrowserClassifier::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return stopping_ || refreshing_; });
    if (stopping_) return;
    guard.unlock();
    std::set<std::string> found;
    try {
      found = discoverBrowsers(dirs_);
    } catch (...) {
    }
    guard.lock();
    browsers_ = seed();
    browsers_.insert(found.begin(), found.end());
    known_.insert(asked_.begin(), asked_.end());
    asked_.clear();
    refreshing_ = false;
    const std::size_t size = browsers_.size();
    wake_.notify_all();
    guard.unlock();
    engine::Trace::log("privacy", [&] {
      return "browser classifier: " + std::to_string(size) + " bundle ids (claimed-web ∪ seed)";
    });
    guard.lock();
  }
}

namespace LiveBrowserURL {

namespace {

// In the user's words, with what to do: Chromium and the browsers built on it put their
// pages on the accessibility bus only when asked to.
constexpr std::string_view noPage =
    "its pages are not open to accessibility tools; a Chromium-based browser opens them only when started with "
    "--force-renderer-accessibility";

struct Document {
  std::optional<std::string> url;
  bool showing = false;
  bool busy = false;
  std::shared_ptr<AccessibleElement> element;  // alive while shownPage runs
};

std::optional<std::string> addressOf(AccessibleElement& document) {
  auto url = document.documentURL();
  if (url && url->empty()) url.reset();
  return url;
}

// The documents (web areas) under `element`, depth first; a document's own frames
// (iframes) are pages it frames, not documents of the window's tabs.
void documentsUnder(const std::shared_ptr<AccessibleElement>& element, int depth, std::vector<Document>& out) {
  if (depth > 11) return;
  if (element->role() == "AXWebArea") {
    out.push_back({addressOf(*element), element->isShowing(), element->isBusy(), element});
    return;
  }
  auto children = element->elements("AXChildren");
  if (!children) return;
  for (auto& child : *children)
    if (child) documentsUnder(child, depth + 1, out);
}

// The pages a shown document frames, frames of frames too, each with its address and
// its place on the screen. A document whose frames cannot be read frames one page of
// no address and no place, which keeps the whole window out (see engine::FramedPages).
// `busy` is set when one of them that shows on the screen is still loading: a hidden or
// zero-size frame that never settles (a tracker's, a long poll's) shows nothing a later
// read would find, and must not keep the whole page from ever counting as read.
std::vector<FramedPage> framesOf(AccessibleElement& document, bool& busy) {
  auto inside = document.webAreasWithin(11);
  if (!inside) return {FramedPage{}};
  std::vector<FramedPage> out;
  for (auto& area : *inside)
    if (area && area.get() != &document) {
      const auto box = area->frame();
      const bool shown = area->isShowing();
      out.push_back({addressOf(*area), box, shown});
      const bool hasArea = !box || (box->width > 0 && box->height > 0);
      busy = busy || (shown && hasArea && area->isBusy());
    }
  return out;
}
}  // namespace

ShownPage shownPage(AccessibleElement& frame) {
  std::vector<Document> documents;
  // The frame itself is not owned here: an alias that owns nothing, alive for the call.
  documentsUnder(std::shared_ptr<AccessibleElement>(std::shared_ptr<void>(), &frame), 0, documents);
  ShownPage out;
  out.documents = documents.size();
  if (documents.empty()) {
    out.why = std::string(noPage);
    return out;
  }
  out.hasDocument = true;
  std::vector<const Document*> shown;
  for (const auto& d : documents)
    if (d.showing) shown.push_back(&d);
  // A frame that marks none of its pages as shown is read only when it holds one page:
  // of several, which one is in front cannot be told, and no order decides it.
  if (shown.empty() && documents.size() == 1) shown.push_back(&documents.front());
  if (shown.empty()) {
    out.why = "none of the window's " + std::to_string(documents.size()) +
              " pages is marked as the one shown, so which tab is in front cannot be told";
    return out;
  }
  std::set<std::string> urls;
  bool anyWithout = false;
  for (const auto* d : shown) {
    if (d->url) urls.insert(*d->url);
    else anyWithout = true;
  }
  if (urls.size() == 1 && !anyWithout) {
    out.url = *urls.begin();
    for (const auto* d : shown) {
      out.loading = out.loading || d->busy;
      auto framed = framesOf(*d->element, out.loading);
      out.frames.insert(out.frames.end(), framed.begin(), framed.end());
    }
    return out;
  }
  if (urls.empty() && shown.size() == 1) out.why = "the page has no address yet";
  else
    out.why = std::to_string(shown.size()) +
              " pages of the window are marked as shown, so which tab is in front cannot be told";
  return out;
}

void setOnWake(std::function<void(std::int32_t)> onWake) {
  std::lock_guard guard(wakeLock());
  onWakeHook() = std::move(onWake);
}

namespace {

// The X window's box and the frame's agree on the size; the place may differ by the
// window manager's decoration (Firefox reports its frame's top below the title bar).
constexpr double sizeSlack = 2, placeSlack = 64;

bool sameSize(const AXRect& a, const AXRect& b) {
  return std::abs(a.width - b.width) <= sizeSlack && std::abs(a.height - b.height) <= sizeSlack;
}
bool nearPlace(const AXRect& a, const AXRect& b) {
  return std::abs(a.x - b.x) <= placeSlack && std::abs(a.y - b.y) <= placeSlack;
}

struct Frame {
  std::shared_ptr<AccessibleElement> element;
  std::optional<std::string> title;
  std::optional<AXRect> box;
};

// Keeps those of `frames` that `test` holds for, unless none does.
void narrow(std::vector<Frame>& frames, const std::function<bool(Frame&)>& test) {
  std::vector<Frame> kept;
  for (auto& f : frames)
    if (test(f)) kept.push_back(f);
  if (!kept.empty()) frames = std::move(kept);
}

}  // namespace

std::vector<std::shared_ptr<AccessibleElement>> framesOf(AccessibleElement& app, const Window& window) {
  auto windows = app.elements("AXWindows");
  if (!windows) return {};
  std::vector<Frame> all;
  for (auto& w : *windows)
    if (w) all.push_back({w, w->title(), w->frame()});
  std::vector<Frame> frames;
  // A frame's title may carry a mark in brackets that the X window's lacks (Chromium's
  // " (Incognito)"): such a frame is the window's as much as one of its very title.
  const auto marked = [&](const std::string& t) {
    return !window.title.empty() && t.size() > window.title.size() + 3 && t.starts_with(window.title + " (") &&
           t.ends_with(')') && t.find(')', window.title.size()) == t.size() - 1;
  };
  for (auto& f : all)
    if (f.title && (*f.title == window.title || marked(*f.title))) frames.push_back(f);
  const auto sized = [&](Frame& f) { return window.frame && f.box && sameSize(*f.box, *window.frame); };
  const auto placed = [&](Frame& f) { return sized(f) && nearPlace(*f.box, *window.frame); };
  if (frames.empty()) {
    // A title that changed between the two reads: the one frame of the window's size
    // and place, if only one is there.
    for (auto& f : all)
      if (placed(f)) frames.push_back(f);
    if (frames.size() != 1) return {};
  }
  if (frames.size() > 1) narrow(frames, sized);
  if (frames.size() > 1) narrow(frames, placed);
  if (frames.size() > 1 && window.focused) narrow(frames, [](Frame& f) { return f.element->isActive(); });
  std::vector<std::shared_ptr<AccessibleElement>> out;
  for (auto& f : frames) out.push_back(f.element);
  return out;
}

Reading read(AccessibilityBus& bus, const Window& window, double deadlineSeconds) {
  Reading out;
  const std::int32_t pid = window.pid;
  if (pid <= 0) {
    out.why = "the window's process is unknown";
    return out;
  }
  struct Result {
    std::mutex lock;
    Reading reading;
    bool wake = false;
  };
  auto result = std::make_shared<Result>();
  bool answered = bus.withApplication(pid, deadlineSeconds, [result, window, pid](AccessibleElement& app) {
    const auto frames = framesOf(app, window);
    Reading reading;
    bool anyWebArea = false;
    if (frames.empty()) {
      reading.why = "no accessible frame of the browser matches the window";
    } else {
      std::set<std::string> urls;
      std::string why;
      bool unresolved = false;
      std::vector<FramedPage> framed;
      bool loading = false;
      for (const auto& f : frames) {
        if (auto t = f->title()) reading.frameTitles.push_back(*t);
        auto page = shownPage(*f);
        anyWebArea = anyWebArea || page.hasDocument;
        framed.insert(framed.end(), page.frames.begin(), page.frames.end());
        loading = loading || page.loading;
        if (page.url) urls.insert(std::move(*page.url));
        else if (page.hasDocument) {
          unresolved = true;
          if (why.empty()) why = page.why;
        }
      }
      // Alike frames showing one page read as that page; frames showing different pages,
      // or one whose page cannot be told, read as none.
      if (urls.size() == 1 && !unresolved) {
        reading.url = *urls.begin();
        reading.frames = std::move(framed);
        reading.loading = loading;
      }
      else if (urls.size() > 1)
        reading.why = std::to_string(frames.size()) + " accessible frames match the window and show different pages";
      else if (unresolved) reading.why = frames.size() == 1 ? why : std::to_string(frames.size()) +
                                                                    " accessible frames match the window and one's page cannot be told";
      else reading.why = noPage;
    }
    bool wake = false;
    if (!reading.url && !frames.empty() && !anyWebArea) {
      std::lock_guard guard(wakeLock());
      wake = woken().insert(pid).second;
    }
    if (wake) app.wake();
    std::lock_guard guard(result->lock);
    result->reading = std::move(reading);
    result->wake = wake;
  });
  if (!answered) {
    out.why = "the browser's application did not answer on the accessibility bus";
    return out;
  }
  std::lock_guard guard(result->lock);
  if (result->wake) {
    std::function<void(std::int32_t)> hook;
    {
      std::lock_guard w(wakeLock());
      hook = onWakeHook();
    }
    if (hook) hook(pid);
  }
  return result->reading;
}

}  // namespace LiveBrowserURL
}  // namespace quorvan::platform
