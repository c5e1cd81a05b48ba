#include "QuorvanEngine/Privacy/AppFamilies.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::AppFamilies {

namespace {

// Browsers: a shortcut or web app they are handed is another app, and a shortcut with
// no window class of its own opens in the browser's own windows.
constexpr std::array<std::string_view, 16> browsers = {
    "google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "brave-browser", "brave",
    "microsoft-edge", "microsoft-edge-stable", "vivaldi", "vivaldi-stable", "opera", "firefox", "firefox-esr",
    "librewolf", "waterfox", "epiphany"};

// Programs that start other programs: the app is whatever they are handed. Shells,
// interpreters and runtimes, wrappers, terminals, game launchers, and the browsers
// (above) whose web apps and shortcuts start them with the app's address or id.
constexpr std::array<std::string_view, 83> launchers = {
    "env", "flatpak", "snap", "sh", "bash", "dash", "zsh", "fish", "ksh", "csh", "tcsh",
    "python", "pypy", "pypy3", "perl", "ruby", "php", "lua", "tclsh", "wish", "node", "nodejs", "deno", "bun",
    "java", "javaw", "mono", "dotnet", "gjs", "cjs", "seed", "qml", "qmlscene", "wine", "wine64", "wine-stable",
    "proton", "umu-run", "sudo", "pkexec", "gksu", "kdesu", "gtk-launch", "xdg-open", "gio", "kioclient",
    "kioclient5", "kstart", "kstart5", "bwrap", "firejail", "nohup", "setsid", "nice", "ionice", "taskset",
    "systemd-run", "dbus-launch", "dbus-run-session", "appimage-run", "prime-run", "gamemoderun", "mangohud",
    "gamescope", "torsocks", "steam", "lutris", "heroic", "itch", "bottles", "x-terminal-emulator",
    "gnome-terminal", "konsole", "xterm", "kitty", "alacritty", "tilix", "xfce4-terminal", "wezterm", "foot",
    "falkon", "firefoxpwa", "sensible-browser"};

bool isBrowser(std::string_view program) {
  return std::find(browsers.begin(), browsers.end(), program) != browsers.end();
}

// Runtimes that carry their version in their name ("python3.11", "electron28").
bool versionedLauncher(std::string_view program) {
  for (std::string_view stem : {"python", "electron", "pypy", "node", "java", "ruby", "php", "lua", "perl"}) {
    if (!program.starts_with(stem)) continue;
    const std::string_view rest = program.substr(stem.size());
    if (std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }))
      return true;
  }
  return false;
}

// Words that name no app of their own: an id "com.example.app" is not the app "app", a
// program "run" or "AppRun" not the app "run".
bool genericName(std::string_view name) {
  static constexpr std::array<std::string_view, 26> words = {
      "app",    "apps",    "application", "desktop", "client", "main",   "launcher", "launch",  "run",
      "start",  "bin",     "exe",         "gui",     "web",    "webapp", "browser",  "apprun",  "default",
      "stable", "beta",    "nightly",     "wrapper", "helper", "flextop", "player",  "program"};
  const std::string folded = appName(name);
  return std::find(words.begin(), words.end(), folded) != words.end();
}

// An argument by which a launcher or a browser is handed the app it starts: a web app's
// id or address, a window class or profile of its own, a game's address, an Electron
// app's archive.
bool handsAnApp(std::string_view arg) {
  for (std::string_view flag : {"--app-id", "--app=", "--app", "--class", "--name", "--profile", "-P", "--kiosk",
                                "--ssb", "--application-mode", "--site-specific-browser"})
    if (arg == flag || (flag.ends_with("=") ? arg.starts_with(flag) : arg.starts_with(std::string(flag) + "=")))
      return true;
  return arg.find("://") != std::string_view::npos || arg.ends_with(".asar") ||
         arg.find(".asar/") != std::string_view::npos;
}

std::vector<std::string> splitColons(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  std::string piece;
  while (std::getline(in, piece, ':'))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

// The words of an Exec= line, quotes honoured (field codes such as %U are words too).
std::vector<std::string> execWords(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '\\' && quoted && i + 1 < line.size()) {
      word += line[++i];
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any || !word.empty()) out.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) out.push_back(std::move(word));
  return out;
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool isLauncher(const std::string& program) {
  return std::find(launchers.begin(), launchers.end(), program) != launchers.end() || isBrowser(program) ||
         versionedLauncher(program);
}

// The words of an Exec= line from the program it starts on: `env` and its settings
// skipped.
std::vector<std::string> startedWords(const std::string& exec) {
  auto words = execWords(exec);
  std::size_t i = 0;
  while (i < words.size() && baseName(words[i]) == "env") {
    ++i;
    while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with("-"))) ++i;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  return words;
}

// Parts of an AppImage's file name that follow its app's name. A version (a digit
// first, or "v" and a digit) ends the name wherever it stands.
bool versionPart(std::string_view part) {
  if (part.empty()) return false;
  if (part[0] >= '0' && part[0] <= '9') return true;
  return (part[0] == 'v' || part[0] == 'V') && part.size() > 1 && part[1] >= '0' && part[1] <= '9';
}

// A platform, an architecture, a release channel ("nightly", "beta2") or a commit id
// (seven to forty hexadecimal digits, a digit among them, "g" first as git describes
// it): these end the name only when every part after them is a release part too, so
// "Foo-Linux-Tools" and "Pencil-Canary-Notes" keep their names. The names earlier
// builds read stopped at the platform words wherever they stood (`loose`).
bool releaseTag(std::string_view part, bool loose) {
  const std::string folded = text::lower(part);
  for (std::string_view w : {"x86", "x64", "amd64", "aarch64", "arm64", "armhf", "i386", "i686", "linux", "universal",
                             "latest", "appimage"})
    if (folded == w) return true;
  if (loose) return false;
  std::string_view word = folded;
  while (!word.empty() && word.back() >= '0' && word.back() <= '9') word.remove_suffix(1);
  for (std::string_view w : {"nightly", "beta", "alpha", "rc", "canary", "preview", "insiders", "snapshot",
                             "continuous", "stable", "release", "git"})
    if (word == w) return true;
  std::string_view hex = folded;
  if (hex.size() > 7 && hex[0] == 'g') hex.remove_prefix(1);
  return hex.size() >= 7 && hex.size() <= 40 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         std::any_of(hex.begin(), hex.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The app's name in an AppImage's file stem: it ends at a version, or at the first
// release tag from which every part to the end is a release part; none when that
// leaves no name of its own.
std::optional<std::string> nameInStem(const std::string& stem, bool loose) {
  std::vector<std::pair<std::size_t, std::string_view>> parts;  // (separator position, the part after it)
  for (std::size_t at = 1; at < stem.size(); ++at) {
    const char c = stem[at];
    if (c != '-' && c != '_' && c != '.' && c != ' ') continue;
    const std::size_t next = stem.find_first_of("-_. ", at + 1);
    parts.emplace_back(at, std::string_view(stem).substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
  }
  std::size_t end = stem.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool release = versionPart(parts[i].second) ||
                         (releaseTag(parts[i].second, loose) &&
                          (loose || std::all_of(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end(), [](const auto& p) {
                            return p.second.empty() || versionPart(p.second) || releaseTag(p.second, false);
                          })));
    if (release) {
      end = parts[i].first;
      break;
    }
  }
  const std::string name = stem.substr(0, end);
  if (text::characterCount(name) < 2 || genericName(name)) return std::nullopt;
  return name;
}

// The program an Exec= line starts, when it is the app's own: never a launcher, a
// runtime or a browser handed the app, nor any program handed an app's id, address or
// archive, nor a generic word.
std::optional<std::string> programOf(const std::string& exec) {
  const auto words = execWords(exec);
  const auto handedAnApp = [&](std::size_t from) {
    return std::any_of(words.begin() + static_cast<std::ptrdiff_t>(from), words.end(),
                       [](const std::string& w) { return handsAnApp(w); });
  };
  const auto own = [&](const std::string& program, std::size_t argsFrom) -> std::optional<std::string> {
    if (program.empty() || isLauncher(program) || genericName(program) || handedAnApp(argsFrom)) return std::nullopt;
    return program;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string program = baseName(words[i]);
    if (program == "env") {
      while (i + 1 < words.size() && (words[i + 1].find('=') != std::string::npos || words[i + 1].starts_with("-"))) ++i;
      continue;
    }
    if (program == "flatpak") {
      for (const auto& w : words)
        if (w.starts_with("--command=")) return own(baseName(w.substr(std::string_view("--command=").size())), i + 1);
      return std::nullopt;
    }
    return own(program, i + 1);
  }
  return std::nullopt;
}

}  // namespace

namespace {
std::optional<std::string> appImageStem(const std::string& exec) {
  auto words = startedWords(exec);
  if (!words.empty() && baseName(words[0]) == "appimage-run") words.erase(words.begin());
  if (words.empty()) return std::nullopt;
  const std::string file = baseName(words[0]);
  constexpr std::string_view suffix = ".appimage";
  if (file.size() <= suffix.size() || text::lower(file).substr(file.size() - suffix.size()) != suffix)
    return std::nullopt;
  return file.substr(0, file.size() - suffix.size());
}
}  // namespace

std::optional<std::string> appImageClass(const std::string& exec) {
  // The name ends where its release parts begin: "Obsidian-1.5.3" is "Obsidian",
  // "balenaEtcher-1.18.11-x86_64" "balenaEtcher", "LM_Studio-0.3.5" "LM_Studio",
  // "Quillmap-e7c3feb-x86_64" "Quillmap", "Foo_nightly" "Foo".
  auto stem = appImageStem(exec);
  return stem ? nameInStem(*stem, false) : std::nullopt;
}

std::optional<std::string> appImageFormerClass(const std::string& exec) {
  auto stem = appImageStem(exec);
  if (!stem) return std::nullopt;
  auto now = nameInStem(*stem, false), before = nameInStem(*stem, true);
  if (!now || !before || before->size() <= now->size()) return std::nullopt;
  return before;
}

std::optional<std::string> browserShortcutAddress(const std::string& entryText) {
  std::string type, windowClass, exec;
  eachEntryKey(entryText, [&](std::string_view key, std::string_view value) {
    if (key == "Type") type = value;
    else if (key == "StartupWMClass") windowClass = value;
    else if (key == "Exec") exec = value;
  });
  if (type != "Application" || !windowClass.empty()) return std::nullopt;
  const auto words = startedWords(exec);
  if (words.empty()) return std::nullopt;
  std::size_t from = 1;
  std::string program = baseName(words[0]);
  if (program == "flatpak") {
    // "flatpak run org.mozilla.firefox <address>": the browser is the app id's last part.
    program.clear();
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "run" || words[i].starts_with("-")) continue;
      program = text::lower(words[i].substr(words[i].find_last_of('.') + 1));
      from = i + 1;
      break;
    }
  }
  if (!isBrowser(program)) return std::nullopt;
  std::optional<std::string> address;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A window of its own: a web app, known by its own class or id.
    for (std::string_view flag : {"--class", "--name", "--app", "--app-id", "--ssb", "--site-specific-browser"})
      if (w == flag || w.starts_with(std::string(flag) + "=")) return std::nullopt;
    for (std::string_view scheme : {"https://", "http://"})
      if (auto at = w.find(scheme); at != std::string::npos && !address) address = w.substr(at);
  }
  return address;
}

void eachEntryKey(const std::string& entryText, const std::function<void(std::string_view, std::string_view)>& each) {
  std::istringstream in(entryText);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    each(text::trimmed(std::string_view(line).substr(0, eq)), text::trimmed(std::string_view(line).substr(eq + 1)));
  }
}

AppFamily namesOf(const std::string& desktopFileID, const std::string& entryText) {
  std::string type, windowClass, exec;
  eachEntryKey(entryText, [&](std::string_view key, std::string_view value) {
    if (key == "Type") type = value;
    else if (key == "StartupWMClass") windowClass = value;
    else if (key == "Exec") exec = value;
  });
  AppFamily out;
  if (type != "Application" || desktopFileID.empty()) return out;
  const auto add = [&](const std::string& name) {
    if (text::characterCount(name) < 2) return;
    const std::string folded = appName(name);
    for (const auto& known : out)
      if (appName(known) == folded) return;
    out.push_back(name);
  };
  add(desktopFileID);
  // A reverse-domain id ("org.example.Quietpad") names its app in its last part, unless
  // that is a generic word ("com.example.app").
  if (std::count(desktopFileID.begin(), desktopFileID.end(), '.') >= 2) {
    const std::string last = desktopFileID.substr(desktopFileID.find_last_of('.') + 1);
    if (!genericName(last)) add(last);
  }
  // A web app or a shortcut is known by its own class and id; the browser or launcher
  // its Exec= starts is another app.
  add(windowClass);
  if (auto program = programOf(exec)) add(*program);
  // An AppImage's windows carry its app's name, never the entry's id (which AppImage
  // integrators make up) nor the image's file name with its version.
  if (auto derived = appImageClass(exec)) add(*derived);
  // A rule picked before the commit id or channel was read as no part of the name
  // still names the app.
  if (auto former = appImageFormerClass(exec)) add(*former);
  return out;
}

std::vector<std::string> folders(const std::optional<std::string>& dataHome, const std::optional<std::string>& dataDirs,
                                 const std::string& home) {
  std::vector<std::string> out;
  out.push_back((dataHome && !dataHome->empty() ? *dataHome : home + "/.local/share") + "/applications");
  for (const auto& d : splitColons(dataDirs && !dataDirs->empty() ? *dataDirs : "/usr/local/share:/usr/share"))
    out.push_back(d + "/applications");
  return out;
}

void eachEntry(const std::vector<std::string>& dirs,
               const std::function<void(const std::string& desktopFileID, const std::string& entryText)>& each) {
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const auto& path = it->path();
      if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      // A desktop-file id names subfolders with dashes: applications/kde/x.desktop is kde-x.
      std::string id = std::filesystem::relative(path, dir, ec).string();
      if (ec) continue;
      id.resize(id.size() - std::string_view(".desktop").size());
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen.insert(id).second) continue;
      std::ifstream file(path);
      std::stringstream text;
      text << file.rdbuf();
      each(id, text.str());
    }
  }
}

std::vector<AppFamily> scan(const std::vector<std::string>& dirs) {
  std::vector<AppFamily> out;
  eachEntry(dirs, [&](const std::string& id, const std::string& text) {
    if (auto names = namesOf(id, text); names.size() > 1) out.push_back(std::move(names));
  });
  return out;
}

std::vector<AppFamily> installed() {
  const auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return scan(folders(env("XDG_DATA_HOME"), env("XDG_DATA_DIRS"), env("HOME").value_or("")));
}

std::vector<std::string> aliasesOf(const std::string& name, const std::vector<AppFamily>& families) {
  std::vector<std::string> out;
  const std::string wanted = appName(name);
  if (wanted.empty()) return out;
  for (const auto& family : families) {
    const bool holds = std::any_of(family.begin(), family.end(), [&](const std::string& n) { return appName(n) == wanted; });
    if (!holds) continue;
    for (const auto& n : family)
      if (appName(n) != wanted && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

}  // namespace quorvan::engine::AppFamilies
