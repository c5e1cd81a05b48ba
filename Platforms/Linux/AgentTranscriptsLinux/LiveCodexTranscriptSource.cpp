#include "Platforms/Linux/AgentTranscriptsLinux/LiveCodexTranscriptSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Platforms/Linux/AgentTranscriptsLinux/LiveFileAccess.h"
#include "Platforms/Linux/AgentTranscriptsLinux/LiveTranscriptSource.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::live {

namespace {

bool isDecimal(const std::string& s) {
  if (s.empty()) return false;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// A non-empty text under `key`, else nothing.
std::optional<std::string> nonEmptyText(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

ssize_t readSome(int fd, char* buf, std::size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::optional<std::string> LiveCodexTranscriptSource::Meta::savedName() const {
  std::string path = agentPath.value_or("");
  if (path.rfind("/root/", 0) == 0) path = path.substr(6);
  if (!path.empty()) return agentNickname ? path + " · " + *agentNickname : path;
  return agentNickname;
}

LiveCodexTranscriptSource::LiveCodexTranscriptSource(std::string root, double enrollmentWindow, Clock clock)
    : root_(std::move(root)),
      enrollmentWindow_(enrollmentWindow),
      clock_(std::move(clock)),
      sessionIndex_((std::filesystem::path(root_).parent_path() / "session_index.jsonl").string()) {}

std::optional<std::string> LiveCodexTranscriptSource::firstLine(const std::string& path, std::size_t cap,
                                                                std::size_t chunk) {
  files::RegularFile f(path);
  if (!f.ok()) return std::nullopt;
  std::string buffer, piece;
  while (buffer.size() < cap) {
    piece.resize(chunk);
    ssize_t n = readSome(f.fd(), piece.data(), chunk);
    if (n <= 0) break;
    piece.resize(static_cast<std::size_t>(n));
    buffer += piece;
    if (auto nl = buffer.find('\n'); nl != std::string::npos) return buffer.substr(0, nl);
  }
  if (buffer.size() < cap) {
    if (buffer.empty()) return std::nullopt;
    return buffer;
  }
  engine::Trace::log("transcript", [&] {
    return "codex head: no newline in the first " + std::to_string(cap) + "B of " + path +
           " — not a session_meta line; falling back to the filename";
  });
  return std::nullopt;
}

std::optional<LiveCodexTranscriptSource::Meta> LiveCodexTranscriptSource::sessionMeta(const std::string& line) {
  auto j = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto type = j.find("type");
  if (type == j.end() || !type->is_string() || *type != "session_meta") return std::nullopt;
  auto payload = j.find("payload");
  if (payload == j.end() || !payload->is_object()) return std::nullopt;
  const auto& p = *payload;
  Meta m;
  if (auto sid = p.find("session_id"); sid != p.end() && sid->is_string()) {
    m.sessionID = sid->get<std::string>();
  } else if (auto id = p.find("id"); id != p.end() && id->is_string()) {
    m.sessionID = id->get<std::string>();
  }
  if (m.sessionID.empty()) return std::nullopt;
  if (auto cwd = nonEmptyText(p, "cwd"); cwd && cwd->front() == '/') m.cwd = cwd;
  m.threadID = nonEmptyText(p, "id");
  m.parent = nonEmptyText(p, "parent_thread_id");
  m.copied = nonEmptyText(p, "forked_from_id").has_value();
  if (auto src = p.find("source"); src != p.end() && src->is_object()) {
    if (auto sub = src->find("subagent"); sub != src->end() && sub->is_object()) {
      auto other = sub->find("other");
      m.guardian = other != sub->end() && other->is_string() && *other == "guardian";
    }
  }
  m.agentPath = nonEmptyText(p, "agent_path");
  m.agentNickname = nonEmptyText(p, "agent_nickname");
  return m;
}

std::optional<std::string> LiveCodexTranscriptSource::savedNameAt(const std::string& path) {
  auto line = firstLine(path, 1'048'576, 65'536);
  if (!line) return std::nullopt;
  auto meta = sessionMeta(*line);
  return meta ? meta->savedName() : std::nullopt;
}

std::optional<std::int64_t> LiveCodexTranscriptSource::ownHistoryStart(const std::string& path,
                                                                        const std::string& threadID,
                                                                        std::size_t chunk) {
  files::RegularFile f(path);
  if (!f.ok()) return std::nullopt;
  std::string buffer, piece;
  std::int64_t offset = 0;  // file offset of buffer[0]
  bool skipping = false;    // inside a line too long to be an event, dropped whole
  for (;;) {
    piece.resize(chunk);
    ssize_t n = readSome(f.fd(), piece.data(), chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(piece.data(), static_cast<std::size_t>(n));
    if (skipping) {
      auto nl = buffer.find('\n');
      std::size_t drop = nl == std::string::npos ? buffer.size() : nl + 1;
      offset += static_cast<std::int64_t>(drop);
      buffer.erase(0, drop);
      skipping = nl == std::string::npos;
      if (skipping) continue;
    }
    std::size_t start = 0;
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
      std::string_view line(buffer.data() + start, nl - start);
      std::int64_t at = offset + static_cast<std::int64_t>(start);
      start = nl + 1;
      if (line.size() <= 12 || line.find("task_started") == std::string_view::npos) continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object() || j.value("type", nlohmann::json()) != "event_msg") continue;
      auto p = j.find("payload");
      if (p == j.end() || !p->is_object() || p->value("type", nlohmann::json()) != "task_started") continue;
      auto turn = p->find("turn_id");
      if (turn == p->end() || !turn->is_string()) continue;
      if (!(turn->get_ref<const std::string&>() < threadID)) return at;
    }
    buffer.erase(0, start);
    offset += static_cast<std::int64_t>(start);
    if (buffer.size() > files::recordCap) {
      offset += static_cast<std::int64_t>(buffer.size());
      buffer.clear();
      skipping = true;
    }
  }
}

std::optional<LiveCodexTranscriptSource::Head> LiveCodexTranscriptSource::resolve(const std::string& path,
                                                                                  const std::string& name) {
  {
    std::lock_guard lock(lock_);
    if (auto it = heads_.find(path); it != heads_.end()) return it->second;
  }
  std::string s = files::stem(name);
  std::optional<Meta> meta;
  if (auto line = firstLine(path, 1'048'576, 65'536)) meta = sessionMeta(*line);
  std::string id;
  if (s.size() >= 36 && LiveTranscriptSource::isUUIDShaped(s.substr(s.size() - 36))) {
    id = s.substr(s.size() - 36);
  } else if (meta) {
    id = meta->sessionID;
  } else {
    id = s;
  }
  Head head;
  head.sessionID = id;
  if (meta) {
    head.cwd = meta->cwd;
    head.parent = meta->parent;
    head.savedName = meta->savedName();
    head.skipped = meta->guardian;
    if (meta->copied && !meta->guardian) {
      auto start = ownHistoryStart(path, meta->threadID.value_or(id), 65'536);
      if (!start) return std::nullopt;  // no own turn yet: resolved afresh next walk
      head.ownHistoryStart = *start;
    }
  }
  std::lock_guard lock(lock_);
  heads_[path] = head;
  return head;
}

std::vector<engine::TranscriptFileRef> LiveCodexTranscriptSource::walk(std::optional<double> window) {
  auto years = files::list(root_);
  if (!years) {
    engine::Trace::log("transcript",
                       [&] { return "codex sessions dir unreadable at " + root_ + " — no sessions to tail"; });
    return {};
  }
  double now = clock_();
  auto names = sessionIndex_.names();
  std::set<std::string> seen;
  std::vector<engine::TranscriptFileRef> out;
  for (const auto& y : *years) {
    if (!isDecimal(y)) continue;
    auto months = files::list(root_ + "/" + y);
    if (!months) continue;
    for (const auto& m : *months) {
      if (!isDecimal(m)) continue;
      auto days = files::list(root_ + "/" + y + "/" + m);
      if (!days) continue;
      for (const auto& d : *days) {
        if (!isDecimal(d)) continue;
        std::string folder = root_ + "/" + y + "/" + m + "/" + d;
        auto entries = files::list(folder);
        if (!entries) continue;
        for (const auto& e : *entries) {
          if (!files::endsWith(e, ".jsonl")) continue;
          std::string path = folder + "/" + e;
          seen.insert(path);
          if (window) {
            auto st = files::stamp(path);
            if (!st) continue;
            double mtime = static_cast<double>(st->mtimeSec) + static_cast<double>(st->mtimeNsec) / 1e9;
            if (now - mtime > *window) continue;
          }
          auto head = resolve(path, e);
          if (!head || head->skipped || head->sessionID.empty()) continue;
          engine::TranscriptFileRef ref;
          ref.tool = "codex";
          ref.sessionID = head->sessionID;
          ref.path = path;
          ref.cwd = head->cwd;
          ref.parent = head->parent;
          ref.ownHistoryStart = head->ownHistoryStart;
          if (head->savedName) {
            ref.title = head->savedName;
          } else if (auto it = names.find(head->sessionID); it != names.end()) {
            ref.title = it->second;
          }
          out.push_back(std::move(ref));
        }
      }
    }
  }
  std::lock_guard lock(lock_);
  std::erase_if(heads_, [&](const auto& kv) { return !seen.contains(kv.first); });
  return out;
}

std::vector<engine::TranscriptFileRef> LiveCodexTranscriptSource::files() { return walk(enrollmentWindow_); }

std::vector<engine::TranscriptFileRef> LiveCodexTranscriptSource::allFiles() { return walk(std::nullopt); }

std::optional<engine::TranscriptFileStamp> LiveCodexTranscriptSource::stamp(const std::string& path) {
  return files::stamp(path);
}

std::optional<std::string> LiveCodexTranscriptSource::read(const std::string& path, std::int64_t offset,
                                                           std::int64_t limit) {
  auto r = files::range(path, offset, limit);
  if (!r.opened) return std::nullopt;
  if (!r.bytes) {
    engine::Trace::log("transcript",
                       [&] { return "codex read failed " + path + "@" + std::to_string(offset) + ": " + r.error; });
  }
  return r.bytes;
}

}  // namespace quorvan::live
