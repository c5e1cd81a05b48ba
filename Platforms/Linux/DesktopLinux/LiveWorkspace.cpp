#include "Platforms/Linux/DesktopLinux/LiveWorkspace.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

#include "Platforms/Linux/DesktopLinux/ProcFiles.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Refs/ClaudeSession.h"
#include "QuorvanEngine/Refs/CursorSession.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<double> mtimeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Every descendant of `app`, depth first; `app` itself is never among them. A window
// without a process (pid 0 or 1) has no descendants to walk.
template <class F>
void descendants(std::int32_t app, const std::vector<engine::ProcessNode>& procs, F&& visit) {
  if (app <= 1) return;
  std::map<std::int32_t, std::vector<std::int32_t>> children;
  std::map<std::int32_t, const engine::ProcessNode*> byPid;
  for (const auto& p : procs) {
    children[p.ppid].push_back(p.pid);
    byPid[p.pid] = &p;
  }
  std::set<std::int32_t> visited{app};
  std::vector<std::int32_t> stack{app};
  while (!stack.empty()) {
    std::int32_t pid = stack.back();
    stack.pop_back();
    auto it = children.find(pid);
    if (it == children.end()) continue;
    for (auto child : it->second) {
      if (!visited.insert(child).second) continue;
      if (auto n = byPid.find(child); n != byPid.end()) visit(*n->second);
      stack.push_back(child);
    }
  }
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

const std::set<std::string>& LiveWorkspace::shells() {
  static const std::set<std::string> names{"zsh",  "-zsh", "bash", "-bash", "fish", "-fish", "sh",
                                           "-sh",  "nu",   "tcsh", "-tcsh", "ksh",  "-ksh",  "dash"};
  return names;
}

LiveWorkspace::LiveWorkspace(std::optional<engine::TranscriptExclusions> exclusions)
    : LiveWorkspace(std::move(exclusions), Parts{}) {}

LiveWorkspace::LiveWorkspace(std::optional<engine::TranscriptExclusions> exclusions, Parts parts)
    : exclusions_(std::move(exclusions)),
      home_(std::move(parts.home)),
      procRoot_(std::move(parts.procRoot)),
      bus_(std::move(parts.bus)),
      clock_(parts.clock ? std::move(parts.clock) : std::function<double()>(wallClock)) {
  if (home_.empty()) {
    const char* h = std::getenv("HOME");
    home_ = h ? h : "";
  }
  files_ = std::make_unique<AgentSessionFiles>(home_, clock_);
}

std::vector<std::string> LiveWorkspace::refs(const engine::FocusReading& reading,
                                             const engine::ScreenTextCallback& screenText) {
  return core(reading, screenText, true);
}

std::vector<std::string> LiveWorkspace::sessionRefs(const engine::FocusReading& reading,
                                                    const engine::ScreenTextCallback& screenText) {
  std::vector<std::string> out;
  for (auto& r : core(reading, screenText, false))
    if (r.starts_with("session:")) out.push_back(std::move(r));
  return out;
}

bool LiveWorkspace::silenced(const std::string& tool) {
  if (exclusions_ && exclusions_->silences(tool)) {
    bool fresh = false;
    {
      std::lock_guard guard(silencedLock_);
      fresh = silencedLogged_.insert(tool).second;
    }
    if (fresh)
      engine::Trace::log("entity", [&] {
        return "SILENCED " + tool + " — an exclusion rule names this tool; its transcripts are not read for identity (R9)";
      });
    return true;
  }
  std::lock_guard guard(silencedLock_);
  silencedLogged_.erase(tool);
  return false;
}

std::vector<std::string> LiveWorkspace::core(const engine::FocusReading& reading,
                                             const engine::ScreenTextCallback& screenText, bool ax) {
  try {
    const engine::KnownApp* app = engine::AppTable::find(reading.bundleID);
    if (app && app->id == "dev.warp.Warp") {
      if (auto folder = warpCwd(screenText)) return {"cwd:" + *folder};
      return {};
    }
    if (app && app->matchesSessionsByText) {
      const std::string tool = app->tool;
      if (silenced(tool)) return {};
      return files_->resolveDesktop(tool, reading.window, screenText, [&] {
        return tool == "claude" ? files_->claudeTranscripts(freshWithin) : files_->codexTranscripts(freshWithin);
      });
    }
    const auto pid = static_cast<std::int32_t>(reading.pid);
    if (app && app->role == engine::AppRole::editor) {
      std::vector<std::string> out;
      std::optional<std::string> folder;
      std::optional<std::string> document = ax ? documentFile(pid) : std::nullopt;
      if (document && document->starts_with("/")) {
        out.push_back(std::string(engine::TranscriptIdentity::filePrefix) + *document);
        folder = fs::path(*document).parent_path().string();
      } else {
        auto procs = ProcFiles::snapshot(procRoot_);
        if (auto shell = foregroundShell(pid, procs))
          if ((folder = ProcFiles::cwd(procRoot_, *shell))) out.push_back("cwd:" + *folder);
      }
      if (app->tool == "cursor" && !silenced("cursor"))
        if (auto id = cursorSessionID(folder)) out.push_back("session:cursor:" + *id);
      return out;
    }
    if (reading.kind != engine::Kind::terminal) return {};
    std::vector<std::string> out;
    auto procs = ProcFiles::snapshot(procRoot_);
    std::optional<std::string> shellFolder;
    if (auto shell = foregroundShell(pid, procs))
      if ((shellFolder = ProcFiles::cwd(procRoot_, *shell))) out.push_back("cwd:" + *shellFolder);
    auto agent = terminalAgentPID(pid, procs, [&](std::int32_t p) { return ProcFiles::exePath(procRoot_, p); });
    if (!agent || silenced("claude")) return out;
    std::optional<std::string> sessionFolder = ProcFiles::cwd(procRoot_, *agent);
    if (!sessionFolder) sessionFolder = shellFolder;
    if (!sessionFolder) return out;
    const std::string guard = claudeGuardDir(*sessionFolder);
    auto id = cwdCache_.session(
        *sessionFolder, guard, engine::Instant(clock_()),
        [](const std::string& path) -> std::optional<engine::Instant> {
          if (auto m = mtimeOf(path)) return engine::Instant(*m);
          return std::nullopt;
        },
        [&] { return claudeSessionForCwd(*sessionFolder); });
    if (id) out.push_back("session:claude:" + *id);
    return out;
  } catch (...) {
    return {};
  }
}

std::optional<std::int32_t> LiveWorkspace::foregroundShell(std::int32_t app,
                                                           const std::vector<engine::ProcessNode>& procs) {
  std::optional<std::int32_t> best;
  descendants(app, procs, [&](const engine::ProcessNode& n) {
    if (shells().count(n.name) && (!best || n.pid > *best)) best = n.pid;
  });
  return best;
}

std::optional<std::int32_t> LiveWorkspace::terminalAgentPID(
    std::int32_t app, const std::vector<engine::ProcessNode>& procs,
    const std::function<std::optional<std::string>(std::int32_t)>& pathOf) {
  std::optional<std::int32_t> best;
  descendants(app, procs, [&](const engine::ProcessNode& n) {
    bool agent = engine::TerminalAgents::watchedProcesses().count(text::lower(n.name)) > 0 ||
                 engine::TerminalAgents::isWatched(n.name, pathOf ? pathOf(n.pid) : std::nullopt);
    if (agent && (!best || n.pid > *best)) best = n.pid;
  });
  return best;
}

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where a path under a home folder starts in `token` (no white space in it): "~/x",
// "/home/<user>/x" or "/root/x", at least one character after the slash.
bool homePathAt(std::string_view token, std::size_t at) {
  std::string_view rest = token.substr(at);
  auto slashThenMore = [](std::string_view tail) { return tail.size() >= 2 && tail[0] == '/'; };
  if (rest.starts_with("~")) return slashThenMore(rest.substr(1));
  if (rest.starts_with("/root")) return slashThenMore(rest.substr(5));
  if (!rest.starts_with("/home/")) return false;
  const std::size_t user = rest.find('/', 6);
  return user != std::string_view::npos && user > 6 && slashThenMore(rest.substr(user));
}

}  // namespace

// The last path under a home folder (home folders on this system live under /home,
// root's under /root): from its start to the end of its run of non-space characters.
// One pass, no backtracking, whatever the screen holds (a 50,000-character token).
std::optional<std::string> LiveWorkspace::lastHomePath(std::string_view text) {
  std::optional<std::string> last;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !isAsciiSpace(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    for (std::size_t at = 0; at < token.size(); ++at) {
      const char c = token[at];
      if ((c == '~' || c == '/') && homePathAt(token, at)) {
        last = std::string(token.substr(at));
        break;
      }
    }
    i = end;
  }
  return last;
}

std::optional<std::string> LiveWorkspace::warpCwd(const engine::ScreenTextCallback& screenText) const {
  if (!screenText) return std::nullopt;
  auto text = screenText();
  if (!text || text->empty()) return std::nullopt;
  auto last = lastHomePath(*text);
  if (!last) return std::nullopt;
  std::string path = *last;
  if (path.starts_with("~")) path = home_ + path.substr(1);
  return isDir(path) ? std::optional<std::string>(path) : std::nullopt;
}

std::string LiveWorkspace::claudeGuardDir(const std::string& folder) const {
  const std::string projects = home_ + "/.claude/projects";
  const std::string own = projects + "/" + engine::ClaudeSession::projectSlug(folder);
  return isDir(own) ? own : projects;
}

std::optional<std::string> LiveWorkspace::claudeSessionForCwd(const std::string& cwd) {
  std::optional<std::string> best;
  double bestTime = 0;
  for (const auto& t : files_->claudeTranscripts(freshWithin)) {
    if (!t->cwd || *t->cwd != cwd) continue;
    if (!best || t->mtime.seconds > bestTime) {
      best = t->sessionID;
      bestTime = t->mtime.seconds;
    }
  }
  return best;
}

std::optional<std::string> LiveWorkspace::cursorSessionID(const std::optional<std::string>& folder) const {
  if (!folder) return std::nullopt;
  const std::string root = home_ + "/.cursor/projects";
  std::error_code ec;
  fs::directory_iterator projects(root, ec);
  if (ec) return std::nullopt;
  std::optional<std::pair<std::string, double>> newest;
  for (fs::directory_iterator end; projects != end; projects.increment(ec)) {
    if (ec) break;
    const std::string slug = projects->path().filename().string();
    auto project = engine::CursorSession::projectDir(slug, isDir);
    if (!project) continue;
    if (!(*folder == *project || folder->starts_with(*project + "/"))) continue;
    std::error_code tec;
    for (fs::directory_iterator t(projects->path() / "agent-transcripts", tec), e2; !tec && t != e2; t.increment(tec)) {
      const std::string name = t->path().filename().string();
      auto m = mtimeOf((t->path() / (name + ".jsonl")).string());
      if (!m) continue;
      if (!newest || *m > newest->second) newest = {name, *m};
    }
  }
  if (!newest || clock_() - newest->second > freshWithin) return std::nullopt;
  return engine::CursorSession::sessionIDInFilename(newest->first + ".jsonl");
}

std::optional<std::string> LiveWorkspace::documentFile(std::int32_t pid) {
  if (!bus_ || pid <= 0) return std::nullopt;
  auto found = std::make_shared<std::optional<std::string>>();
  auto lock = std::make_shared<std::mutex>();
  bus_->withApplication(pid, 0.5, [found, lock](AccessibleElement& app) {
    auto window = app.focusedWindow();
    if (!window) return;
    std::optional<std::string> url = window->documentURL();
    if (!url) {
      // The document may sit below the window.
      if (auto children = window->elements("AXChildren"))
        for (auto& c : *children)
          if ((url = c->documentURL())) break;
    }
    std::lock_guard guard(*lock);
    *found = url;
  });
  std::optional<std::string> value;
  {
    std::lock_guard guard(*lock);
    value = *found;
  }
  if (!value) return std::nullopt;
  if (value->starts_with("file://")) {
    std::string rest = value->substr(7);
    auto slash = rest.find('/');
    value = slash == std::string::npos ? std::string() : percentDecoded(rest.substr(slash));
  }
  if (value->empty()) return std::nullopt;
  return value;
}

}  // namespace quorvan::platform
