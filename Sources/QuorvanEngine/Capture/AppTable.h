// AppTable: the one table of desktop applications the engine knows by role: terminals,
// browsers, code editors, AI agent apps, meeting and chat apps. An app is named by its
// desktop-file id (without ".desktop"), which is what a reading's bundle identifier
// holds; the window class (WM_CLASS) an app sets, and other ids it is packaged under,
// are aliases that `find` and `canonical` map to it. Every list that asks "is this app
// a terminal / browser / editor / AI tool / people app" reads this table, so the
// window source, the terminal agent sensor, the workspace reader, the agent latch and
// the attention ledger agree. Constant, pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

// `system`: the desktop's own tools (system monitors, settings, file managers), whose
// windows show the machine rather than the user's work. `vault`: password managers and
// keyrings, whose windows show secrets. `media`: music and video players.
enum class AppRole { terminal, browser, editor, agentApp, meeting, chat, system, vault, media };

// How a browser marks its private windows and where its files are laid out.
enum class BrowserFamily { none, chromium, firefox };

struct KnownApp {
  std::string id;                    // desktop-file id, without ".desktop"
  AppRole role = AppRole::terminal;
  std::string name;                  // the name the app shows
  std::vector<std::string> aliases;  // window classes and instances, other desktop-file ids
  // Terminals, browsers, meeting apps and chat apps that carry calls: the kernel's short command name of the app's
  // main process (at most 15 bytes) and a text its executable path contains, so that a
  // process merely named like the app is not taken for it. Empty when not known.
  std::string command;
  std::string pathMarker;
  // The agent tool whose transcripts this app shows ("claude", "codex", "cursor"), and
  // whether its window is matched to a session by its screen text.
  std::string tool;
  bool matchesSessionsByText = false;
  bool aiTool = false;    // counts as AI attention
  bool delegate = false;  // its on-screen activity counts as AI work while the user is away
  BrowserFamily family = BrowserFamily::none;
};

namespace AppTable {

const std::vector<KnownApp>& apps();
// By id or alias, ignoring ASCII case; none for an app the table does not hold.
const KnownApp* find(std::string_view idOrAlias);
// The table's id for a known app; the text itself otherwise.
std::string canonical(std::string_view idOrAlias);
bool is(std::string_view idOrAlias, AppRole role);
// The ids of one role, in table order.
std::vector<std::string> ids(AppRole role);
// The agent tool of an app, when it has one.
std::optional<std::string> tool(std::string_view idOrAlias);
BrowserFamily browserFamily(std::string_view idOrAlias);
// The app whose main process has this kernel command name (exact); none otherwise.
const KnownApp* byCommand(std::string_view comm);
// Whether a window of this X class and instance is a Chromium-based browser's app window
// (a web app, `--app=URL`): one page alone, without the browser's toolbar. Such a
// browser names its own windows' instance after itself ("chromium", "chromium (<its
// profile folder>)") and an app window's after its page ("127.0.0.1__page.html",
// "crx_<app id>").
bool showsPageAlone(std::string_view windowClass, std::string_view instance);

}  // namespace AppTable
}  // namespace quorvan::engine
