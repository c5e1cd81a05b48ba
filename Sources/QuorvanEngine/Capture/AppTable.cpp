#include "QuorvanEngine/Capture/AppTable.h"

#include <algorithm>

namespace quorvan::engine::AppTable {
namespace {

char foldASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldASCII(x) == foldASCII(y); });
}

KnownApp terminal(std::string id, std::string name, std::vector<std::string> aliases, std::string command,
                  std::string marker, bool delegate = false) {
  KnownApp a{std::move(id), AppRole::terminal, std::move(name), std::move(aliases)};
  a.command = std::move(command);
  a.pathMarker = std::move(marker);
  a.delegate = delegate;
  return a;
}

KnownApp browser(std::string id, std::string name, std::vector<std::string> aliases, BrowserFamily family,
                 std::string command, std::string pathMarker) {
  KnownApp a{std::move(id), AppRole::browser, std::move(name), std::move(aliases)};
  a.family = family;
  a.command = std::move(command);
  a.pathMarker = std::move(pathMarker);
  return a;
}

KnownApp app(std::string id, AppRole role, std::string name, std::vector<std::string> aliases) {
  return KnownApp{std::move(id), role, std::move(name), std::move(aliases)};
}

std::vector<KnownApp> build() {
  std::vector<KnownApp> t;
  // Terminals. gnome-terminal's windows belong to its server process, whose command
  // name the kernel cuts at 15 bytes.
  t.push_back(terminal("gnome-terminal", "Terminal", {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal"},
                       "gnome-terminal-", "gnome-terminal-server", true));
  t.push_back(terminal("org.gnome.Console", "Console", {"kgx"}, "kgx", "/kgx"));
  t.push_back(terminal("konsole", "Konsole", {"org.kde.konsole"}, "konsole", "/konsole", true));
  t.push_back(terminal("xterm", "XTerm", {"UXTerm", "debian-xterm", "debian-uxterm"}, "xterm", "/xterm"));
  t.push_back(terminal("alacritty", "Alacritty", {"Alacritty", "org.alacritty.Alacritty"}, "alacritty", "alacritty"));
  t.push_back(terminal("kitty", "kitty", {}, "kitty", "kitty", true));
  t.push_back(terminal("org.wezfurlong.wezterm", "WezTerm", {"wezterm"}, "wezterm-gui", "wezterm-gui"));
  t.push_back(terminal("com.mitchellh.ghostty", "Ghostty", {"ghostty"}, "ghostty", "ghostty", true));
  t.push_back(terminal("xfce4-terminal", "Xfce Terminal", {"Xfce4-terminal"}, "xfce4-terminal", "xfce4-terminal"));
  t.push_back(terminal("terminator", "Terminator", {}, "", ""));
  t.push_back(terminal("com.gexperts.Tilix", "Tilix", {"tilix"}, "", ""));
  t.push_back(terminal("foot", "foot", {"footclient"}, "", ""));
  KnownApp warp = terminal("dev.warp.Warp", "Warp", {"warp-terminal", "warp"}, "warp", "warp", true);
  warp.aiTool = true;
  t.push_back(std::move(warp));

  // Browsers.
  t.push_back(browser("firefox", "Firefox", {"Navigator", "org.mozilla.firefox", "firefox_firefox"},
                      BrowserFamily::firefox, "firefox", "firefox"));
  t.push_back(browser("firefox-esr", "Firefox ESR", {}, BrowserFamily::firefox, "firefox-esr", "firefox"));
  t.push_back(browser("librewolf", "LibreWolf", {"io.gitlab.librewolf-community"}, BrowserFamily::firefox,
                      "librewolf", "librewolf"));
  t.push_back(browser("chromium", "Chromium", {"chromium-browser", "org.chromium.Chromium"}, BrowserFamily::chromium,
                      "chromium", "chromium"));
  t.push_back(browser("google-chrome", "Google Chrome", {"google-chrome-stable", "com.google.Chrome"},
                      BrowserFamily::chromium, "chrome", "/chrome"));
  t.push_back(browser("brave-browser", "Brave", {"com.brave.Browser"}, BrowserFamily::chromium, "brave", "brave"));
  t.push_back(browser("microsoft-edge", "Microsoft Edge", {"microsoft-edge-stable", "com.microsoft.Edge"},
                      BrowserFamily::chromium, "msedge", "msedge"));
  t.push_back(browser("vivaldi-stable", "Vivaldi", {"vivaldi"}, BrowserFamily::chromium, "vivaldi-bin", "vivaldi"));
  t.push_back(browser("opera", "Opera", {}, BrowserFamily::chromium, "opera", "opera"));

  // Code editors. Cursor keeps agent transcripts of its own.
  KnownApp code = app("code", AppRole::editor, "Visual Studio Code", {"com.visualstudio.code", "code-oss", "Code - OSS"});
  code.delegate = true;
  t.push_back(std::move(code));
  t.push_back(app("code-insiders", AppRole::editor, "Visual Studio Code - Insiders", {}));
  t.push_back(app("codium", AppRole::editor, "VSCodium", {"VSCodium", "com.vscodium.codium"}));
  KnownApp cursor = app("cursor", AppRole::editor, "Cursor", {"cursor-url-handler"});
  cursor.tool = "cursor";
  cursor.aiTool = true;
  cursor.delegate = true;
  t.push_back(std::move(cursor));
  KnownApp zed = app("dev.zed.Zed", AppRole::editor, "Zed", {"zed"});
  zed.aiTool = true;
  zed.delegate = true;
  t.push_back(std::move(zed));
  KnownApp windsurf = app("windsurf", AppRole::editor, "Windsurf", {});
  windsurf.aiTool = true;
  t.push_back(std::move(windsurf));

  // AI agent apps. Claude's and Codex's desktop apps show a conversation but name no
  // file: their windows are matched to a session by the text on screen.
  KnownApp claude = app("claude-desktop", AppRole::agentApp, "Claude", {"com.anthropic.claude"});
  claude.tool = "claude";
  claude.matchesSessionsByText = true;
  claude.aiTool = true;
  claude.delegate = true;
  t.push_back(std::move(claude));
  KnownApp codex = app("codex-desktop", AppRole::agentApp, "Codex", {"com.openai.codex"});
  codex.tool = "codex";
  codex.matchesSessionsByText = true;
  codex.aiTool = true;
  t.push_back(std::move(codex));
  KnownApp chatgpt = app("chatgpt", AppRole::agentApp, "ChatGPT", {"com.openai.chat"});
  chatgpt.tool = "codex";
  chatgpt.aiTool = true;
  chatgpt.delegate = true;
  t.push_back(std::move(chatgpt));
  KnownApp opencode = app("opencode-desktop", AppRole::agentApp, "OpenCode", {"ai.opencode.desktop"});
  opencode.aiTool = true;
  t.push_back(std::move(opencode));

  // People: calls and chat.
  KnownApp zoom = app("zoom", AppRole::meeting, "Zoom", {"Zoom", "us.zoom.Zoom", "zoom Workplace"});
  zoom.command = "zoom";
  zoom.pathMarker = "/zoom/";
  t.push_back(std::move(zoom));
  t.push_back(app("teams-for-linux", AppRole::meeting, "Microsoft Teams", {"microsoft teams", "com.microsoft.Teams"}));
  // Chat apps that also carry calls (Slack huddles, Discord voice): their main process
  // is known so a call in them is detected and its sound recorded.
  KnownApp slack = app("slack", AppRole::chat, "Slack", {"com.slack.Slack", "com.tinyspeck.slackmacgap"});
  slack.command = "slack";
  slack.pathMarker = "/slack/";
  t.push_back(std::move(slack));
  KnownApp discord = app("discord", AppRole::chat, "Discord", {"com.discordapp.Discord", "com.hnc.Discord"});
  discord.command = "Discord";
  discord.pathMarker = "/discord/";
  t.push_back(std::move(discord));
  t.push_back(app("signal-desktop", AppRole::chat, "Signal", {"signal", "org.signal.Signal"}));
  t.push_back(app("telegram-desktop", AppRole::chat, "Telegram", {"TelegramDesktop", "org.telegram.desktop"}));
  t.push_back(app("whatsapp-for-linux", AppRole::chat, "WhatsApp", {"com.github.eneshecan.WhatsAppForLinux"}));

  // The desktop's own tools: system monitors, settings and file managers.
  t.push_back(app("gnome-system-monitor", AppRole::system, "System Monitor",
                  {"org.gnome.SystemMonitor", "Gnome-system-monitor"}));
  t.push_back(app("org.kde.plasma-systemmonitor", AppRole::system, "System Monitor (KDE)",
                  {"plasma-systemmonitor", "ksysguard"}));
  t.push_back(app("xfce4-taskmanager", AppRole::system, "Task Manager", {"Xfce4-taskmanager"}));
  t.push_back(app("gnome-control-center", AppRole::system, "Settings", {"org.gnome.Settings", "Gnome-control-center"}));
  t.push_back(app("systemsettings", AppRole::system, "System Settings", {"org.kde.systemsettings"}));
  t.push_back(app("xfce4-settings-manager", AppRole::system, "Settings Manager", {"Xfce4-settings-manager"}));
  t.push_back(app("org.gnome.Nautilus", AppRole::system, "Files", {"nautilus", "Nautilus", "org.gnome.Files"}));
  t.push_back(app("org.kde.dolphin", AppRole::system, "Dolphin", {"dolphin"}));
  t.push_back(app("thunar", AppRole::system, "Thunar", {"Thunar", "thunar-settings"}));
  t.push_back(app("nemo", AppRole::system, "Nemo", {"Nemo"}));
  t.push_back(app("pcmanfm", AppRole::system, "PCManFM", {"Pcmanfm", "pcmanfm-qt"}));

  // Password managers and keyrings: what they show is a secret.
  t.push_back(app("org.keepassxc.KeePassXC", AppRole::vault, "KeePassXC", {"keepassxc", "KeePassXC"}));
  t.push_back(app("bitwarden", AppRole::vault, "Bitwarden", {"Bitwarden", "com.bitwarden.desktop"}));
  t.push_back(app("org.gnome.seahorse.Application", AppRole::vault, "Passwords and Keys", {"seahorse", "Seahorse"}));
  t.push_back(app("1password", AppRole::vault, "1Password", {"1Password"}));
  t.push_back(app("org.kde.kwalletmanager5", AppRole::vault, "KWallet Manager", {"kwalletmanager5", "kwalletmanager"}));

  // Music and video players.
  t.push_back(app("vlc", AppRole::media, "VLC media player", {"vlc", "org.videolan.VLC"}));
  t.push_back(app("spotify", AppRole::media, "Spotify", {"Spotify", "com.spotify.Client"}));
  t.push_back(app("mpv", AppRole::media, "mpv", {"io.mpv.Mpv"}));
  t.push_back(app("org.gnome.Totem", AppRole::media, "Videos", {"totem", "Totem"}));
  t.push_back(app("org.gnome.Rhythmbox3", AppRole::media, "Rhythmbox", {"rhythmbox", "Rhythmbox"}));
  t.push_back(app("org.kde.elisa", AppRole::media, "Elisa", {"elisa"}));
  return t;
}

}  // namespace

const std::vector<KnownApp>& apps() {
  static const std::vector<KnownApp> table = build();
  return table;
}

const KnownApp* find(std::string_view idOrAlias) {
  if (idOrAlias.empty()) return nullptr;
  for (const auto& a : apps()) {
    if (equalsFolded(a.id, idOrAlias)) return &a;
    for (const auto& alias : a.aliases)
      if (equalsFolded(alias, idOrAlias)) return &a;
  }
  return nullptr;
}

std::string canonical(std::string_view idOrAlias) {
  const KnownApp* a = find(idOrAlias);
  return a ? a->id : std::string(idOrAlias);
}

bool is(std::string_view idOrAlias, AppRole role) {
  const KnownApp* a = find(idOrAlias);
  return a && a->role == role;
}

std::vector<std::string> ids(AppRole role) {
  std::vector<std::string> out;
  for (const auto& a : apps())
    if (a.role == role) out.push_back(a.id);
  return out;
}

std::optional<std::string> tool(std::string_view idOrAlias) {
  const KnownApp* a = find(idOrAlias);
  if (!a || a->tool.empty()) return std::nullopt;
  return a->tool;
}

BrowserFamily browserFamily(std::string_view idOrAlias) {
  const KnownApp* a = find(idOrAlias);
  return a && a->role == AppRole::browser ? a->family : BrowserFamily::none;
}

bool showsPageAlone(std::string_view windowClass, std::string_view instance) {
  const KnownApp* a = find(windowClass);
  if (!a || a->role != AppRole::browser || a->family != BrowserFamily::chromium) return false;
  // A profile of its own is named after the browser, its folder in brackets.
  if (auto open = instance.find(" ("); open != std::string_view::npos && instance.ends_with(')'))
    instance = instance.substr(0, open);
  if (instance.empty() || equalsFolded(instance, windowClass)) return false;
  return find(instance) != a;
}

const KnownApp* byCommand(std::string_view comm) {
  if (comm.empty()) return nullptr;
  for (const auto& a : apps())
    if (a.command == comm) return &a;
  return nullptr;
}

}  // namespace quorvan::engine::AppTable
