#include "QuorvanConnectors/HookCommand.h"

#include <sys/stat.h>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::connectors {

namespace {

bool clean(const std::string& v) { return !v.empty() && v.find(' ') == std::string::npos; }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool existsAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool shellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' || c == '-';
}

}  // namespace

std::string toText(HookOwnership o) { return o == HookOwnership::current ? "current" : "stale"; }

std::string ShellWord::quoted(const std::string& text) {
  bool safe = !text.empty();
  for (char c : text) safe = safe && shellSafe(c);
  if (safe) return text;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<std::string> ShellWord::unquoted(const std::string& word) {
  if (word.empty()) return std::nullopt;
  std::string out;
  std::size_t i = 0;
  bool quotedAny = false;
  while (i < word.size()) {
    const char c = word[i];
    if (c == '\'') {
      const auto close = word.find('\'', i + 1);
      if (close == std::string::npos) return std::nullopt;
      out += word.substr(i + 1, close - i - 1);
      i = close + 1;
      quotedAny = true;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < word.size()) {
        if (word[i] == '\\' && i + 1 < word.size() &&
            (word[i + 1] == '"' || word[i + 1] == '\\' || word[i + 1] == '$' || word[i + 1] == '`')) {
          out += word[i + 1];
          i += 2;
        } else if (word[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          out += word[i++];
        }
      }
      if (!closed) return std::nullopt;
      quotedAny = true;
    } else if (c == '\\' && i + 1 < word.size()) {
      out += word[i + 1];
      i += 2;
    } else if (c == ' ' || c == '\t') {
      return std::nullopt;  // two words
    } else {
      out += c;
      ++i;
    }
  }
  (void)quotedAny;
  return out;
}

std::string BundleCommand::withoutSlot(const std::string& command) {
  std::size_t at = command.rfind(" --slot ");
  std::size_t len = 8;
  if (at == std::string::npos) {
    at = command.rfind(" --slot=");
    if (at == std::string::npos) return command;
  }
  return clean(command.substr(at + len)) ? command.substr(0, at) : command;
}

std::optional<std::string> BundleCommand::harness(const std::string& command) {
  const std::string rest = withoutSlot(command);
  std::size_t at = rest.rfind(" --harness ");
  if (at == std::string::npos) at = rest.rfind(" --harness=");
  if (at == std::string::npos) return std::nullopt;
  const std::string name = rest.substr(at + 11);
  if (!clean(name)) return std::nullopt;
  return name;
}

std::optional<std::string> BundleCommand::hookExecutable(const std::string& command, const std::string& harnessName) {
  if (harnessName.empty()) return std::nullopt;
  const std::string rest = withoutSlot(command);
  std::string head;
  if (endsWith(rest, " --harness " + harnessName))
    head = rest.substr(0, rest.size() - (11 + harnessName.size()));
  else if (endsWith(rest, " --harness=" + harnessName))
    head = rest.substr(0, rest.size() - (11 + harnessName.size()));
  else
    return std::nullopt;
  if (head.empty()) return std::nullopt;
  // A quoted word is this build's spelling; a bare path holding spaces is how older
  // builds wrote an install root with a space (broken for the shell, but ours).
  if (auto word = ShellWord::unquoted(head)) return word;
  if (head.front() == '/' && head.find_first_of("'\"") == std::string::npos) return head;
  return std::nullopt;
}

namespace {
// <root>/bin/<binary> with an absolute root: the shape of every installation's programs.
bool installShaped(const std::string& path, const std::string& binary) {
  if (path.empty() || path.front() != '/') return false;
  if (ConfigPath::nameOf(path) != binary) return false;
  return ConfigPath::nameOf(ConfigPath::folderOf(path)) == "bin";
}
}  // namespace

bool BundleCommand::vanished(const std::string& path, const std::string& binary) {
  return installShaped(path, binary) && !existsAt(path);
}

bool BundleCommand::names(const std::string& path, const std::string& binary) {
  if (!installShaped(path, binary)) return false;
  // An installation that was moved or deleted leaves its lines behind; they run nothing
  // but a "not found" on every prompt, and only the product will ever take them out.
  if (!existsAt(path)) return true;
  const auto root = engine::InstallLayout::rootOf(path);
  return root && existsAt(engine::InstallLayout::shareDir(*root) + "/install.json");
}

std::vector<std::string> HookCommand::spellings(const std::string& command) {
  std::vector<std::string> list{command};
  for (const std::string flag : {"--harness", "--slot"}) {
    std::vector<std::string> next;
    for (const auto& item : list) {
      next.push_back(item);
      const auto at = item.rfind(flag + " ");
      if (at == std::string::npos) continue;
      std::string copy = item;
      copy.replace(at, flag.size() + 1, flag + "=");
      if (copy != item) next.push_back(copy);
    }
    list = std::move(next);
  }
  return list;
}

std::optional<std::string> HookCommand::legacyScriptPath(const std::string& command) {
  if (command.rfind("python3 ", 0) != 0) return std::nullopt;
  const std::string rest = command.substr(8);
  if (!clean(rest) || rest.front() != '/') return std::nullopt;
  if (!endsWith(ConfigPath::folderOf(rest), "/plumewick/quorvan/Scripts")) return std::nullopt;
  return rest;
}

std::optional<HookOwnership> HookCommand::tier(const std::string& command, const std::vector<std::string>& currents) {
  for (const auto& c : currents)
    for (const auto& s : spellings(c))
      if (command == s) return HookOwnership::current;
  if (auto script = legacyScriptPath(command)) {
    const std::string name = ConfigPath::nameOf(*script);
    if (name == "quorvan-hook.py" || name == "rules-hook.py" || name == "prime-hook.py") return HookOwnership::stale;
  }
  std::optional<std::string> harnessName;
  std::optional<std::string> ownExecutable;
  for (const auto& c : currents) {
    if (auto h = BundleCommand::harness(c)) {
      harnessName = h;
      ownExecutable = BundleCommand::hookExecutable(c, *h);
      break;
    }
  }
  if (!harnessName) return std::nullopt;
  const auto exe = BundleCommand::hookExecutable(command, *harnessName);
  if (!exe) return std::nullopt;
  if (ownExecutable && *exe == *ownExecutable) return HookOwnership::stale;
  if (BundleCommand::names(*exe, "quorvan-hook")) return HookOwnership::stale;
  return std::nullopt;
}

std::vector<std::string> Drift::reasons(const std::string& found, const std::string& expected,
                                        const std::string& binary) {
  std::vector<std::string> out;
  if (found != expected) {
    const std::size_t before = out.size();
    if (found.find("/plumewick/quorvan") != std::string::npos)
      out.push_back("the command points into a source checkout: " + found);
    if (found.find("dist-dev") != std::string::npos)
      out.push_back("the command points at a development build: " + found);
    if (found.find("dist-prod") != std::string::npos)
      out.push_back("the command points at a development build: " + found);
    if (out.size() == before) out.push_back("the command is not the one this build writes: " + found);
  }
  if (found != expected)
    if (const auto h = BundleCommand::harness(found))
      if (const auto exe = BundleCommand::hookExecutable(found, *h); exe && *exe != binary && !existsAt(*exe))
        out.push_back("the program this command runs is not on disk any more: " + *exe);
  if (!existsAt(binary)) out.push_back("the file the command names is not on disk: " + binary);
  return out;
}

std::optional<std::string> InstalledRoot::current() {
  const auto exe = engine::InstallLayout::currentExecutable();
  if (!exe) return std::nullopt;
  return engine::InstallLayout::rootOf(*exe);
}

}  // namespace quorvan::connectors
