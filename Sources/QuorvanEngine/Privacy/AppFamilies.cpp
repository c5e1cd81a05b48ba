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

// Programs that start other programs: the app is whatever they are handed.
constexpr std::array<std::string_view, 24> launchers = {
    "env",   "flatpak", "snap",  "sh",     "bash",  "dash",    "zsh",   "python", "python2", "python3", "perl", "ruby",
    "node",  "java",    "gjs",   "mono",   "wine",  "sudo",    "pkexec", "gtk-launch", "xdg-open", "gio", "bwrap", "firejail"};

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

// The program an Exec= line starts, when it names one of its own.
std::optional<std::string> programOf(const std::string& exec) {
  const auto words = execWords(exec);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string program = baseName(words[i]);
    if (program == "env") {
      while (i + 1 < words.size() && (words[i + 1].find('=') != std::string::npos || words[i + 1].starts_with("-"))) ++i;
      continue;
    }
    if (program == "flatpak") {
      for (const auto& w : words)
        if (w.starts_with("--command=")) return baseName(w.substr(std::string_view("--command=").size()));
      return std::nullopt;
    }
    if (program.empty() || std::find(launchers.begin(), launchers.end(), program) != launchers.end()) return std::nullopt;
    return program;
  }
  return std::nullopt;
}

}  // namespace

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
  // A reverse-domain id ("org.example.Quietpad") names its app in its last part.
  if (std::count(desktopFileID.begin(), desktopFileID.end(), '.') >= 2)
    add(desktopFileID.substr(desktopFileID.find_last_of('.') + 1));
  add(windowClass);
  if (auto program = programOf(exec)) add(*program);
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
