#include <gtest/gtest.h>

#include <map>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Capture/DelegateList.h"
#include "QuorvanEngine/Capture/TerminalAgents.h"
#include "QuorvanEngine/Data/AttentionLedger.h"
#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"

namespace quorvan::engine {
namespace {

TEST(AppTable, WindowClassesAndPackageIdsNameOneApp) {
  struct Case {
    const char* seen;
    const char* id;
    AppRole role;
  } cases[] = {
      {"Gnome-terminal", "gnome-terminal", AppRole::terminal},
      {"gnome-terminal-server", "gnome-terminal", AppRole::terminal},
      {"org.kde.konsole", "konsole", AppRole::terminal},
      {"Alacritty", "alacritty", AppRole::terminal},
      {"Navigator", "firefox", AppRole::browser},
      {"Google-chrome", "google-chrome", AppRole::browser},
      {"Chromium-browser", "chromium", AppRole::browser},
      {"Code", "code", AppRole::editor},
      {"Cursor", "cursor", AppRole::editor},
      {"Zoom", "zoom", AppRole::meeting},
      {"Slack", "slack", AppRole::chat},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppTable::canonical(c.seen), c.id) << c.seen;
    EXPECT_TRUE(AppTable::is(c.seen, c.role)) << c.seen;
  }
  EXPECT_EQ(AppTable::canonical("SomeApp"), "SomeApp");
  EXPECT_EQ(AppTable::find(""), nullptr);

  // No name may stand for two apps: the first entry would silently win.
  std::map<std::string, std::string> owner;
  for (const auto& a : AppTable::apps()) {
    std::vector<std::string> names = a.aliases;
    names.push_back(a.id);
    for (auto n : names) {
      for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      auto [it, fresh] = owner.emplace(n, a.id);
      EXPECT_TRUE(fresh || it->second == a.id) << n << " names " << it->second << " and " << a.id;
    }
  }
}

// A Chromium-based browser's app window shows its page alone (no toolbar to cut off the
// picture); its ordinary windows, in any profile, and other browsers' windows do not.
TEST(AppTable, AnAppWindowOfAChromiumBasedBrowserShowsItsPageAlone) {
  struct Case {
    const char* windowClass;
    const char* instance;
    bool alone;
  } cases[] = {
      {"Chromium", "127.0.0.1__cr-1.html", true},
      {"Chromium", "tmp_site_page.html", true},
      {"Google-chrome", "crx_abcdefghijklmnop", true},
      {"Brave-browser", "mail.example.com", true},
      {"Chromium", "chromium", false},
      {"Chromium", "chromium (/home/user/.config/other-profile)", false},
      {"Chromium-browser", "chromium-browser", false},
      {"Google-chrome", "google-chrome", false},
      {"Microsoft-edge", "microsoft-edge", false},
      {"Chromium", "", false},
      {"firefox-esr", "Navigator", false},
      {"firefox", "some_page.html", false},
      {"SomeApp", "127.0.0.1__page.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppTable::showsPageAlone(c.windowClass, c.instance), c.alone) << c.windowClass << " / " << c.instance;
}

TEST(AppTable, EveryListReadsTheSameTable) {
  // The agent latch covers the terminals the sensor can see on this desktop.
  const auto& covered = TerminalAgents::coveredTerminals();
  EXPECT_TRUE(covered.count("gnome-terminal") && covered.count("konsole") && covered.count("kitty") &&
              covered.count("xterm"));
  EXPECT_FALSE(covered.count("terminator"));  // its process is not known

  EXPECT_TRUE(BrowserApps::isBrowser("firefox", ""));
  EXPECT_TRUE(BrowserApps::isBrowser("Google-chrome", ""));
  EXPECT_FALSE(BrowserApps::isBrowser("gnome-terminal", "Terminal"));
  EXPECT_TRUE(AttentionLists::aiApps().contains("", std::string("cursor")));
  EXPECT_TRUE(AttentionLists::humansApps().contains("", std::string("zoom")));
  EXPECT_TRUE(AttentionLists::humansApps().contains("Slack", std::nullopt));
  EXPECT_TRUE(DelegateList::seed().allowsBackground("", std::string("claude-desktop")));

  std::map<std::string, std::vector<std::string>> tools;
  for (const auto& t : TranscriptExclusions::shipped()) tools[t.tool] = t.bundles;
  EXPECT_EQ(tools["claude"], std::vector<std::string>{"claude-desktop"});
  EXPECT_EQ(tools["cursor"], std::vector<std::string>{"cursor"});
  EXPECT_EQ(tools["codex"], (std::vector<std::string>{"codex-desktop", "chatgpt"}));
}

}  // namespace
}  // namespace quorvan::engine
