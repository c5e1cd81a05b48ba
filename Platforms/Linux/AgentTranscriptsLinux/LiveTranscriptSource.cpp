#include "Platforms/Linux/AgentTranscriptsLinux/LiveTranscriptSource.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "Platforms/Linux/AgentTranscriptsLinux/LiveFileAccess.h"
#include "QuorvanEngine/Refs/ClaudeSession.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::live {

namespace {
bool allHex(const std::string& s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string recordPath(const std::string& transcript) {
  return transcript.substr(0, transcript.size() - 6) + ".meta.json";
}

bool isAgentTranscript(const std::string& name) {
  return files::endsWith(name, ".jsonl") && LiveTranscriptSource::isAgentStem(name.substr(0, name.size() - 6));
}

// The place a path names once every link along it is followed; empty when it names none.
std::string realPlace(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string out(real);
  std::free(real);
  return out;
}
}  // namespace

bool LiveTranscriptSource::staysInside(const std::string& path) const {
  // What an agent (a mod run's among them) leaves in its transcripts folder is read only
  // where it lies in the projects folder: a link out of it (to a credentials file, say)
  // is never followed.
  const std::string root = realPlace(root_);
  const std::string real = realPlace(path);
  return !root.empty() && real.size() > root.size() + 1 && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/';
}

LiveTranscriptSource::LiveTranscriptSource(std::string root, double enrollmentWindow, Clock clock)
    : root_(std::move(root)), enrollmentWindow_(enrollmentWindow), clock_(std::move(clock)) {}

bool LiveTranscriptSource::isUUIDShaped(const std::string& text) {
  static constexpr std::size_t widths[] = {8, 4, 4, 4, 12};
  std::size_t piece = 0, start = 0;
  for (;;) {
    auto dash = text.find('-', start);
    std::string part = text.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (piece >= 5 || part.size() != widths[piece] || !allHex(part)) return false;
    ++piece;
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return piece == 5;
}

bool LiveTranscriptSource::isAgentStem(const std::string& stem) {
  return stem.size() > 6 && stem.compare(0, 6, "agent-") == 0 && allHex(stem, 6);
}

bool LiveTranscriptSource::walk(const Visitor& visit) {
  auto projects = files::list(root_);
  if (!projects) {
    engine::Trace::log("transcript", [&] { return "projects dir unreadable at " + root_ + " — no sessions to tail"; });
    return false;
  }
  for (const auto& p : *projects) {
    std::string folder = root_ + "/" + p;
    auto entries = files::list(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (files::endsWith(e, ".jsonl")) {
        visit(folder + "/" + e, e, std::nullopt);
      } else if (isUUIDShaped(e)) {
        subagents(folder + "/" + e, e, visit);
      }
    }
  }
  return true;
}

void LiveTranscriptSource::subagents(const std::string& sessionFolder, const std::string& parent,
                                     const Visitor& visit) {
  std::string d = sessionFolder + "/subagents";
  auto entries = files::list(d);
  if (!entries) return;
  for (const auto& n : *entries) {
    if (isAgentTranscript(n)) {
      visit(d + "/" + n, n, parent);
      continue;
    }
    if (n != "workflows") continue;
    auto flows = files::list(d + "/workflows");
    if (!flows) continue;
    for (const auto& w : *flows) {
      std::string wf = d + "/workflows/" + w;
      auto inner = files::list(wf);
      if (!inner) continue;
      for (const auto& f : *inner) {
        if (isAgentTranscript(f)) visit(wf + "/" + f, f, parent);
      }
    }
  }
}

std::string LiveTranscriptSource::sessionID(const std::string& path, const std::string& name) {
  {
    std::lock_guard lock(lock_);
    if (auto it = idByPath_.find(path); it != idByPath_.end()) return it->second;
  }
  std::string s = files::stem(name);
  std::string id;
  if (isUUIDShaped(s) || isAgentStem(s)) {
    id = s;
  } else {
    auto h = files::head(path, 65536);
    std::optional<std::string> found = h ? engine::ClaudeSession::sessionID(*h) : std::nullopt;
    id = found ? *found : s;
  }
  std::lock_guard lock(lock_);
  idByPath_[path] = id;
  return id;
}

std::optional<engine::ClaudeSubagentMeta> LiveTranscriptSource::meta(const std::string& path, const std::string& name) {
  if (!isAgentTranscript(name)) return std::nullopt;
  {
    std::lock_guard lock(lock_);
    if (auto it = metaByPath_.find(path); it != metaByPath_.end()) return it->second;
  }
  if (!staysInside(recordPath(path))) return std::nullopt;
  auto bytes = files::contents(recordPath(path), files::recordCap);
  if (!bytes) return std::nullopt;
  auto parsed = engine::ClaudeSubagentMeta::parse(*bytes);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(lock_);
  metaByPath_[path] = *parsed;
  return parsed;
}

void LiveTranscriptSource::removeWhenRead(std::string prefix, double quietSeconds) {
  removablePrefix_ = std::move(prefix);
  quietSeconds_ = quietSeconds;
}

std::vector<engine::TranscriptFileRef> LiveTranscriptSource::files() {
  double now = clock_();
  std::set<std::string> seen;
  std::vector<engine::TranscriptFileRef> out;
  // Of each removable folder: whether every transcript in it has been read to its end,
  // and when the newest changed.
  struct Folder {
    bool read = true;
    double newest = 0;
  };
  std::map<std::string, Folder> removable;
  bool ok = walk([&](const std::string& path, const std::string& name, const std::optional<std::string>& parent) {
    seen.insert(path);
    auto st = stamp(path);
    if (!removablePrefix_.empty() && path.size() > root_.size() + 1 &&
        path.compare(root_.size() + 1, removablePrefix_.size(), removablePrefix_) == 0) {
      auto& f = removable[path.substr(0, path.find('/', root_.size() + 1))];
      std::lock_guard lock(lock_);
      const auto it = readTo_.find(path);
      f.read = f.read && st && it != readTo_.end() && it->second == st->size;
      if (st) f.newest = std::max(f.newest, static_cast<double>(st->mtimeSec));
    }
    if (!st) return;
    if (now - static_cast<double>(st->mtimeSec) > enrollmentWindow_) return;
    if (!staysInside(path)) {
      engine::Trace::log("transcript", [&] { return "not enrolled: " + path + " leads out of " + root_ + " by a link"; });
      return;
    }
    std::string id = sessionID(path, name);
    if (id.empty()) return;
    auto record = meta(path, name);
    engine::TranscriptFileRef ref;
    ref.tool = "claude";
    ref.sessionID = id;
    ref.path = path;
    ref.parent = (record && record->parentSession) ? record->parentSession : parent;
    ref.ownHistoryStart = 0;
    if (record) ref.title = record->description;
    out.push_back(std::move(ref));
  });
  if (!ok) return {};
  for (const auto& entry : removable) {
    // Plain names: clang before 16 cannot capture a binding.
    const std::string& folder = entry.first;
    const Folder& f = entry.second;
    if (!f.read || now - f.newest <= quietSeconds_) continue;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // a link in it goes, never what it points at
    engine::Trace::log("transcript", [&] {
      return "removed " + folder + ", a mod run's transcripts, read to their end" + (ec ? ": " + ec.message() : "");
    });
    std::erase_if(out, [&](const auto& ref) { return ref.path.rfind(folder + "/", 0) == 0; });
    for (auto it = seen.begin(); it != seen.end();) it = it->rfind(folder + "/", 0) == 0 ? seen.erase(it) : std::next(it);
  }
  std::lock_guard lock(lock_);
  std::erase_if(idByPath_, [&](const auto& kv) { return !seen.contains(kv.first); });
  std::erase_if(metaByPath_, [&](const auto& kv) { return !seen.contains(kv.first); });
  std::erase_if(readTo_, [&](const auto& kv) { return !seen.contains(kv.first); });
  return out;
}

std::optional<engine::TranscriptFileStamp> LiveTranscriptSource::stamp(const std::string& path) {
  return files::stamp(path);
}

std::optional<std::string> LiveTranscriptSource::read(const std::string& path, std::int64_t offset,
                                                      std::int64_t limit) {
  if (!staysInside(path)) return std::nullopt;  // made a link since it was enrolled
  auto r = files::range(path, offset, limit);
  if (!r.opened) return std::nullopt;
  if (!r.bytes) {
    engine::Trace::log("transcript",
                       [&] { return "read failed " + path + "@" + std::to_string(offset) + ": " + r.error; });
  } else if (!removablePrefix_.empty() && offset >= 0) {
    // Read to its end: what it holds now has been taken.
    const auto st = files::stamp(path);
    const auto end = offset + static_cast<std::int64_t>(r.bytes->size());
    if (st && end >= st->size) {
      std::lock_guard lock(lock_);
      readTo_[path] = st->size;
    }
  }
  return r.bytes;
}

std::map<std::string, engine::ClaudeSubagentMeta> LiveTranscriptSource::subagentMetas(
    const std::set<std::string>& ids) {
  std::map<std::string, engine::ClaudeSubagentMeta> out;
  if (ids.empty()) return out;
  walk([&](const std::string& path, const std::string& name, const std::optional<std::string>&) {
    std::string s = files::stem(name);
    if (!ids.contains(s) || !files::endsWith(name, ".jsonl") || !staysInside(recordPath(path))) return;
    auto bytes = files::contents(recordPath(path), files::recordCap);
    if (!bytes) return;
    if (auto parsed = engine::ClaudeSubagentMeta::parse(*bytes)) out[s] = *parsed;
  });
  return out;
}

}  // namespace quorvan::live
