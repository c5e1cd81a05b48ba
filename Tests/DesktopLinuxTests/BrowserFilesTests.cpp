// Browsers on disk: discovery from desktop entries, private-window marks read from the
// browsers' own localisation files, and favicons read from a copy of the profile's
// database. The files are made by the tests in temporary folders.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "DesktopLinuxTests/FakeAccessibility.h"
#include "DesktopLinuxTests/FakeProc.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/DesktopLinux/LiveBrowser.h"
#include "Platforms/Linux/DesktopLinux/LiveChromiumFavicons.h"
#include "Platforms/Linux/DesktopLinux/PrivateWindows.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;
using testing::FakeBus;
using testing::FakeElement;
using testing::FakeProc;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A resource pack of version 5 (UTF-8) holding the messages given.
std::string pak(const std::map<std::uint16_t, std::string>& messages) {
  std::string out;
  auto u16 = [&](std::uint32_t v) { out.push_back(char(v & 0xff)), out.push_back(char((v >> 8) & 0xff)); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  u32(5);
  out += std::string("\x01\0\0\0", 4);
  u16(static_cast<std::uint32_t>(messages.size()));
  u16(0);
  std::uint32_t offset = static_cast<std::uint32_t>(12 + (messages.size() + 1) * 6);
  for (const auto& [id, text] : messages) {
    u16(id);
    u32(offset);
    offset += static_cast<std::uint32_t>(text.size());
  }
  u16(0);
  u32(offset);
  for (const auto& [id, text] : messages) out += text;
  return out;
}

// A ZIP archive holding one member.
void zipWith(const fs::path& path, const std::string& member, const std::string& content) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_TRUE(z);
  auto* copy = static_cast<char*>(malloc(content.size()));
  std::memcpy(copy, content.data(), content.size());
  zip_source_t* source = zip_source_buffer(z, copy, content.size(), 1);
  ASSERT_GE(zip_file_add(z, member.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(z), 0);
}

TEST(BrowserDiscovery, HttpsHandlersAreBrowsersAndTheUsersEntriesComeFirst) {
  TempDir dirs;
  const auto user = dirs / "user", system = dirs / "system";
  write(system / "falkon.desktop", "[Desktop Entry]\nName=Falkon\nMimeType=text/html;x-scheme-handler/https;\n"
                                   "StartupWMClass=Falkon-Browser\n");
  write(system / "org.example.Mail.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/mailto;\n");
  // A handler key in another group does not count.
  write(system / "viewer.desktop", "[Desktop Entry]\nName=V\n[Desktop Action new]\nMimeType=x-scheme-handler/https\n");
  write(system / "kde/konqueror.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/https\n");
  write(system / "old-browser.desktop", "[Desktop Entry]\nMimeType=x-scheme-handler/https;\n");
  write(user / "old-browser.desktop", "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(BrowserClassifier::discoverBrowsers({user.string(), system.string()}),
            (std::set<std::string>{"falkon", "falkon-browser", "kde-konqueror"}));

  BrowserClassifier classifier(std::vector<std::string>{user.string(), system.string()});
  EXPECT_TRUE(classifier.isBrowser("Google-chrome"));  // the app table's, known at once
  EXPECT_FALSE(classifier.isBrowser("gnome-terminal"));
  EXPECT_FALSE(classifier.isBrowser("Falkon-Browser"));  // learnt only once discovery ends
  classifier.settle();
  EXPECT_TRUE(classifier.isBrowser("Falkon-Browser"));
  EXPECT_FALSE(classifier.isBrowser("old-browser"));
}

// A browser on the accessibility bus whose focused window bears `title`.
std::shared_ptr<FakeElement> focusedWindowTitled(const std::string& title) {
  auto w = FakeElement::make("AXWindow", {{"AXTitle", title}});
  w->active = true;
  return FakeElement::make("AXApplication", {}, {w});
}

TEST(PrivateWindowMarks, ChromiumFamilyReadsItsResourcePacks) {
  TempDir app;
  write(app / "locales/en-US.pak", pak({{101, "Downloads"}, {4242, "$1 (Incognito)"}}));
  write(app / "locales/fr.pak", pak({{101, "Téléchargements"}, {4242, "$1 (navigation privée)"}}));
  write(app / "locales/broken.pak", "not a pack");
  auto marks = PrivateWindows::chromeMarks(app.path().string(), PrivateWindows::Pak{{"$1 (Incognito)"}}, true);
  EXPECT_TRUE(engine::judgePrivate(marks, "Bank - Chromium (Incognito)"));
  EXPECT_TRUE(engine::judgePrivate(marks, "Banque - Chromium (navigation privée)"));
  EXPECT_FALSE(engine::judgePrivate(marks, "Bank - Chromium"));

  // No pack holds the value: a known browser falls back to the frozen formats, an
  // unknown one has no marks.
  TempDir bare;
  auto frozen = PrivateWindows::chromeMarks(bare.path().string(), PrivateWindows::Pak{{"$1 (Incognito)"}}, true);
  EXPECT_TRUE(engine::judgePrivate(frozen, "Bank - Google Chrome (Incognito)"));
  TempDir other;
  EXPECT_TRUE(PrivateWindows::chromeMarks(other.path().string(), PrivateWindows::Pak{{"$1 (Incognito)"}}, false).empty());
  TempDir edge;
  auto inPrivate = PrivateWindows::chromeMarks(edge.path().string(), *PrivateWindows::markingFor("microsoft-edge"), true);
  EXPECT_TRUE(engine::judgePrivate(inPrivate, "Bank - Microsoft Edge (InPrivate)"));
  TempDir opera;
  EXPECT_TRUE(PrivateWindows::chromeMarks(opera.path().string(), *PrivateWindows::markingFor("opera"), true).empty());
}

TEST(PrivateWindowMarks, FirefoxReadsItsArchiveAndLanguagePacks) {
  TempDir app, home;
  zipWith(app / "browser/omni.ja", "localization/en-US/browser/browser.ftl",
          "browser-main-private-suffix-for-content = Private Browsing\n"
          "private-browsing-indicator-label = Private browsing\n");
  zipWith(home / ".mozilla/firefox/abc.default/extensions/langpack-de@firefox.mozilla.org.xpi",
          "localization/de/browser/browser.ftl",
          "browser-main-private-suffix-for-content = Privater Modus\nprivate-browsing-indicator-label = Privates Fenster\n");
  auto table = PrivateWindows::firefoxTable(app.path().string(), home.path().string());
  EXPECT_TRUE(engine::judgePrivate(table.marks, "Bank — Mozilla Firefox Private Browsing"));
  EXPECT_TRUE(engine::judgePrivate(table.marks, "Bank — Mozilla Firefox Privater Modus"));
  EXPECT_FALSE(engine::judgePrivate(table.marks, "Bank — Mozilla Firefox"));
  EXPECT_EQ(table.badges, (std::set<std::string>{"Private browsing", "Privates Fenster"}));

  TempDir bare;
  auto frozen = PrivateWindows::firefoxTable(bare.path().string(), home.path().string() + "/none");
  EXPECT_TRUE(engine::judgePrivate(frozen.marks, "Notes — Mozilla Firefox Private Browsing"));
  EXPECT_EQ(frozen.badges, std::set<std::string>{"Private browsing"});
}

TEST(PrivateWindowMarks, FocusedFirefoxWindowIsPrivateByItsToolbarLabelNotByPageText) {
  TempDir app;
  FakeProc proc;
  proc.add(700, 1, "firefox-esr", (app / "firefox-esr").string());
  FakeBus bus;
  auto label = FakeElement::make("AXStaticText", {{"AXTitle", std::string("Private browsing")}});
  label->box = AXRect{0, 30, 100, 20};
  auto toolbar = FakeElement::make("AXToolbar", {}, {label});
  auto window = FakeElement::make("AXWindow", {{"AXTitle", std::string("Bank — Mozilla Firefox")}}, {toolbar});
  window->box = AXRect{0, 0, 1000, 800};
  window->active = true;
  bus.apps[700] = FakeElement::make("AXApplication", {}, {window});
  PrivateWindows::Context context{proc.root(), "/nonexistent", &bus, 0.5};
  EXPECT_FALSE(PrivateWindows::privateByTitle("firefox-esr", "Bank — Mozilla Firefox", 700, context).isPrivate);
  EXPECT_TRUE(PrivateWindows::isPrivate("firefox-esr", "Bank — Mozilla Firefox", 700, 1, true, context).isPrivate);

  // The same words inside the page, or low in the window, do not count.
  auto page = FakeElement::make("AXWebArea", {}, {FakeElement::make("AXStaticText", {{"AXTitle", std::string("Private browsing")}})});
  auto low = FakeElement::make("AXStaticText", {{"AXTitle", std::string("Private browsing")}});
  low->box = AXRect{0, 700, 100, 20};
  window->children = {page, low};
  EXPECT_FALSE(PrivateWindows::isPrivate("firefox-esr", "Bank — Mozilla Firefox", 700, 2, true, context).isPrivate);
  // Without the accessibility check, not private.
  EXPECT_FALSE(PrivateWindows::isPrivate("firefox-esr", "Bank — Mozilla Firefox", 700, 3, false, context).isPrivate);
}

// A window's verdict is remembered by its X number and its process: a number handed out
// again to another browser's window (an app window opened after an incognito window of
// another Chromium closed) is judged afresh, while the first window keeps its verdict.
TEST(PrivateWindowMarks, AVerdictStaysWithItsWindowNotWithARecycledNumber) {
  TempDir app;
  FakeProc proc;
  proc.add(800, 1, "chromium", (app / "chromium").string());
  proc.add(801, 1, "chromium", (app / "chromium").string());
  FakeBus bus;
  bus.apps[800] = focusedWindowTitled("Hidden - Chromium (Incognito)");
  bus.apps[801] = focusedWindowTitled("App two birch");
  PrivateWindows::Context context{proc.root(), "/nonexistent", &bus, 0.5};
  EXPECT_TRUE(PrivateWindows::isPrivate("chromium", "Hidden - Chromium", 800, 77, true, context).isPrivate);
  EXPECT_FALSE(PrivateWindows::isPrivate("chromium", "App two birch", 801, 77, true, context).isPrivate);
  bus.apps[800] = focusedWindowTitled("Hidden - Chromium");  // remembered: a title read later does not clear it
  EXPECT_TRUE(PrivateWindows::isPrivate("chromium", "Hidden - Chromium", 800, 77, true, context).isPrivate);
}

// Behind other windows nothing is asked of the bus (its focused window is another), but a
// window seen private while in front stays private; one seen not private, or never seen
// in front, is judged by its title alone.
TEST(PrivateWindowMarks, AWindowSeenPrivateInFrontStaysPrivateBehindOthers) {
  TempDir app;
  FakeProc proc;
  proc.add(810, 1, "chromium", (app / "chromium").string());
  FakeBus bus;
  PrivateWindows::Context context{proc.root(), "/nonexistent", &bus, 0.5};
  bus.apps[810] = focusedWindowTitled("Hidden - Chromium (Incognito)");
  ASSERT_TRUE(PrivateWindows::isPrivate("chromium", "Hidden - Chromium", 810, 91, true, context).isPrivate);
  bus.apps[810] = focusedWindowTitled("Plain - Chromium");
  ASSERT_FALSE(PrivateWindows::isPrivate("chromium", "Plain - Chromium", 810, 92, true, context).isPrivate);
  // Now the plain window is in front: the bus's focused window is its frame.
  struct Case {
    const char* what;
    std::int64_t window;
    const char* title;
    bool isPrivate;
  };
  const Case cases[] = {
      {"seen private in front, now behind", 91, "Hidden - Chromium", true},
      {"seen not private in front, now behind", 92, "Plain - Chromium", false},
      {"never in front, unmarked", 93, "Other - Chromium", false},
      {"never in front, marked in its own title", 94, "Other - Chromium (Incognito)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrivateWindows::isPrivate("chromium", c.title, 810, c.window, false, context).isPrivate, c.isPrivate)
        << c.what;
}

// A check that cannot read the browser's program cannot say the window is not private:
// it is taken as private and says why (the window source names the window in health). A
// browser whose program reads is judged by its title as before, with nothing to say.
TEST(PrivateWindowMarks, ACheckThatCannotDecideTakesTheWindowAsPrivateAndSaysWhy) {
  TempDir app;
  FakeProc proc;
  proc.add(700, 1, "firefox-esr", (app / "firefox-esr").string());
  PrivateWindows::Context context{proc.root(), "/nonexistent", nullptr, 0.5};
  struct Case {
    std::int32_t pid;
    const char* title;
    bool chromeCheck;
    PrivateWindows::Verdict verdict;
  };
  const std::string gone = "the browser's program could not be read";
  const Case cases[] = {
      {700, "Bank — Mozilla Firefox", true, {false, ""}},                    // readable, not marked: kept
      {700, "Bank — Mozilla Firefox Private Browsing", false, {true, ""}},   // readable, marked
      {701, "Bank — Mozilla Firefox", true, {true, gone}},                   // program gone: private
      {701, "Bank — Mozilla Firefox", false, {true, gone}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrivateWindows::isPrivate("firefox-esr", c.title, c.pid, 9, c.chromeCheck, context), c.verdict)
        << c.pid << " " << c.title;
    EXPECT_EQ(PrivateWindows::privateByTitle("firefox-esr", c.title, c.pid, context), c.verdict) << c.title;
  }
}

class Favicons : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(config / "google-chrome/Default");
    db = sql::Connection::open((config / "google-chrome/Default/Favicons").string());
    db->execute("PRAGMA journal_mode=WAL");
    db->execute("PRAGMA wal_autocheckpoint=0");
    db->execute(
        "CREATE TABLE icon_mapping(id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
        "CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY, icon_id INTEGER, width INTEGER, image_data BLOB)");
  }
  void icon(const std::string& page, int iconID, int width, const std::string& bytes) {
    db->execute("INSERT INTO icon_mapping(page_url, icon_id) VALUES (?, ?)", {page, std::int64_t(iconID)});
    db->execute("INSERT INTO favicon_bitmaps(icon_id, width, image_data) VALUES (?, ?, ?)",
                {std::int64_t(iconID), std::int64_t(width), sql::Blob(bytes.begin(), bytes.end())});
  }
  std::optional<std::string> read(const std::string& host, const std::string& browser = "google-chrome") {
    auto b = source.read(host, browser);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  }
  bool leftovers() {
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("quorvan-favicons-")) return true;
    return false;
  }

  TempDir root, tmp;
  fs::path config = root / "config";
  std::unique_ptr<sql::Connection> db;
  LiveChromiumFavicons source{config.string(), tmp.path().string()};
};

TEST_F(Favicons, WidestIconOfTheHostOrItsSubdomainsFromACopyThatIsRemoved) {
  // The writer keeps its connection and never checkpoints: the rows live in the WAL.
  icon("https://docs.example.com/page", 1, 16, "small");
  icon("https://docs.example.com/other", 2, 64, "large");
  icon("https://example.org/", 3, 32, "org");
  icon("http://notexample.com/", 4, 128, "lookalike");
  ASSERT_TRUE(fs::exists(config / "google-chrome/Default/Favicons-wal"));
  EXPECT_EQ(read("example.com"), "large");
  EXPECT_EQ(read("example.org"), "org");
  EXPECT_EQ(read("absent.net"), std::nullopt);
  EXPECT_EQ(read("example.com", "firefox"), std::nullopt);
  EXPECT_EQ(read("example.com", "chromium"), std::nullopt);
  EXPECT_EQ(source.readAny("example.org").value_or(Bytes{}), (Bytes{'o', 'r', 'g'}));
  // A host with quotes or wildcards is a value, never SQL.
  EXPECT_EQ(read("x' OR '1'='1"), std::nullopt);
  EXPECT_FALSE(leftovers());
  // The browser's database is unchanged by the reads.
  EXPECT_EQ(db->scalar<std::int64_t>("SELECT count(*) FROM favicon_bitmaps"), 4);
}

}  // namespace
}  // namespace quorvan::platform
