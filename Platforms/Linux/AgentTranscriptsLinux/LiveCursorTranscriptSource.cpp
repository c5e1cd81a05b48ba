#include "Platforms/Linux/AgentTranscriptsLinux/LiveCursorTranscriptSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platforms/Linux/AgentTranscriptsLinux/LiveFileAccess.h"
#include "QuorvanEngine/Refs/CursorSession.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/CursorAgentTranscript.h"

namespace quorvan::live {

namespace {
void trace(const std::string& line) {
  engine::Trace::log("transcript", [&] { return line; });
}
bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

LiveCursorTranscriptSource::LiveCursorTranscriptSource(std::string root, std::string chats, double enrollmentWindow,
                                                       Clock clock)
    : root_(std::move(root)), chats_(std::move(chats)), enrollmentWindow_(enrollmentWindow), clock_(std::move(clock)) {}

LiveCursorTranscriptSource::FirstLine LiveCursorTranscriptSource::firstLine(const std::string& path,
                                                                            std::size_t chunk) {
  files::RegularFile file(path);
  if (!file.ok()) return NoneYet{};
  const int fd = file.fd();
  std::string buffer, piece;
  FirstLine out = NoneYet{};
  for (;;) {
    if (buffer.size() >= 1'048'576) {
      out = TooLong{};
      break;
    }
    piece.resize(chunk);
    ssize_t n;
    do {
      n = ::read(fd, piece.data(), chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    buffer.append(piece.data(), static_cast<std::size_t>(n));
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      out = buffer.substr(0, nl);
      break;
    }
  }
  return out;
}

std::optional<std::optional<std::string>> LiveCursorTranscriptSource::parent(const std::string& path,
                                                                             const std::string& session) {
  {
    std::lock_guard lock(lock_);
    if (auto it = parentByPath_.find(path); it != parentByPath_.end()) return it->second;
  }
  auto line = firstLine(path, 65'536);
  if (std::holds_alternative<NoneYet>(line)) return std::nullopt;
  std::optional<std::string> answer;
  if (std::holds_alternative<TooLong>(line)) {
    trace("cursor head: no newline in the first 1048576B of " + path + " — no parent tag read");
  } else {
    answer = engine::CursorAgentTranscript::parent(std::get<std::string>(line), session);
  }
  std::lock_guard lock(lock_);
  parentByPath_[path] = answer;
  return answer;
}

std::optional<std::string> LiveCursorTranscriptSource::cwd(const std::string& slug) {
  {
    std::lock_guard lock(lock_);
    if (auto it = cwdBySlug_.find(slug); it != cwdBySlug_.end()) return it->second;
  }
  auto dir = engine::CursorSession::projectDir(slug, isDir);
  std::lock_guard lock(lock_);
  cwdBySlug_[slug] = dir;
  return dir;
}

std::optional<std::string> LiveCursorTranscriptSource::lookUp(const std::string& child, const std::string& session,
                                                              const std::string& ask, const std::string& parentFile) {
  auto st = files::stamp(parentFile);
  if (!st) {
    std::lock_guard lock(lock_);
    nameByPath_[child] = Missed{ask, std::nullopt};
    return std::nullopt;
  }
  auto bytes = files::contents(parentFile, files::transcriptCap);
  if (!bytes) {
    std::lock_guard lock(lock_);
    nameByPath_[child] = Missed{ask, st->size};
    return std::nullopt;
  }
  {
    std::lock_guard lock(lock_);
    ++parentReads_;
  }
  auto task = engine::CursorAgentTranscript::taskName(ask, *bytes);
  std::lock_guard lock(lock_);
  if (task) {
    nameByPath_[child] = Found{session, *task};
  } else {
    nameByPath_[child] = Missed{ask, st->size};
  }
  return task;
}

std::optional<std::string> LiveCursorTranscriptSource::name(const std::string& child, const std::string& session,
                                                            const std::string& parentFile) {
  std::optional<Named> known;
  {
    std::lock_guard lock(lock_);
    if (auto it = nameByPath_.find(child); it != nameByPath_.end()) known = it->second;
  }
  if (known) {
    if (auto* f = std::get_if<Found>(&*known)) return f->name;
    if (std::holds_alternative<NoAsk>(*known)) return std::nullopt;
    const auto& m = std::get<Missed>(*known);
    auto st = files::stamp(parentFile);
    if (!st || (m.parentSize && *m.parentSize == st->size)) return std::nullopt;
    return lookUp(child, session, m.ask, parentFile);
  }
  auto line = firstLine(child, 65'536);
  std::optional<std::string> ask;
  if (auto* text = std::get_if<std::string>(&line)) ask = engine::CursorAgentTranscript::ask(*text);
  if (!ask) {
    std::lock_guard lock(lock_);
    nameByPath_[child] = NoAsk{};
    return std::nullopt;
  }
  return lookUp(child, session, *ask, parentFile);
}

std::vector<engine::TranscriptFileRef> LiveCursorTranscriptSource::files() {
  auto slugs = files::list(root_);
  if (!slugs) {
    trace("cursor projects dir unreadable at " + root_ + " — no cursor agent chats to tail");
    return {};
  }
  double now = clock_();
  std::set<std::string> cliChats;
  if (auto entries = files::list(chats_)) {
    for (const auto& e : *entries) {
      if (auto inner = files::list(chats_ + "/" + e)) cliChats.insert(inner->begin(), inner->end());
    }
  }
  std::set<std::string> seen;
  std::vector<engine::TranscriptFileRef> out;
  auto fresh = [&](const std::string& f) {
    auto st = stamp(f);
    return st && !(now - static_cast<double>(st->mtimeSec) > enrollmentWindow_);
  };
  for (const auto& slug : *slugs) {
    std::string base = root_ + "/" + slug + "/agent-transcripts";
    auto chatsHere = files::list(base);
    if (!chatsHere) continue;
    auto chatFile = [&](const std::string& s) { return base + "/" + s + "/" + s + ".jsonl"; };
    for (const auto& s : *chatsHere) {
      if (!engine::CursorSession::sessionIDInFilename(s + ".jsonl")) continue;
      if (cliChats.contains(s)) {
        std::string f = chatFile(s);
        seen.insert(f);
        if (fresh(f)) {
          if (auto p = parent(f, s)) {
            engine::TranscriptFileRef ref;
            ref.tool = "cursor";
            ref.sessionID = s;
            ref.path = f;
            ref.parent = *p;
            ref.cwd = cwd(slug);
            if (*p) ref.title = name(f, s, chatFile(**p));
            out.push_back(std::move(ref));
          }
        }
      }
      auto subs = files::list(base + "/" + s + "/subagents");
      if (!subs) continue;
      for (const auto& m : *subs) {
        auto c = engine::CursorSession::sessionIDInFilename(m);
        if (!c) continue;
        std::string f = base + "/" + s + "/subagents/" + m;
        seen.insert(f);
        if (!fresh(f)) continue;
        auto p = parent(f, *c);
        if (!p) continue;
        std::string chosen = *p ? **p : s;
        engine::TranscriptFileRef ref;
        ref.tool = "cursor";
        ref.sessionID = *c;
        ref.path = f;
        ref.parent = chosen;
        ref.cwd = cwd(slug);
        ref.title = name(f, *c, chatFile(chosen));
        out.push_back(std::move(ref));
      }
    }
  }
  std::lock_guard lock(lock_);
  std::erase_if(parentByPath_, [&](const auto& kv) { return !seen.contains(kv.first); });
  std::erase_if(nameByPath_, [&](const auto& kv) { return !seen.contains(kv.first); });
  listed_.clear();
  for (const auto& r : out) listed_.insert(r.path);
  std::set<std::string> slugSet(slugs->begin(), slugs->end());
  std::erase_if(cwdBySlug_, [&](const auto& kv) { return !slugSet.contains(kv.first); });
  return out;
}

std::optional<engine::TranscriptFileStamp> LiveCursorTranscriptSource::stamp(const std::string& path) {
  return files::stamp(path);
}

std::optional<std::string> LiveCursorTranscriptSource::read(const std::string& path, std::int64_t offset,
                                                            std::int64_t limit) {
  auto r = files::range(path, offset, limit);
  if (!r.opened) return std::nullopt;
  if (!r.bytes) trace("cursor read failed " + path + "@" + std::to_string(offset) + ": " + r.error);
  return r.bytes;
}

std::map<std::string, std::string> LiveCursorTranscriptSource::names() {
  std::lock_guard lock(lock_);
  std::map<std::string, std::string> out;
  for (const auto& [path, named] : nameByPath_) {
    if (!listed_.contains(path)) continue;
    if (auto* f = std::get_if<Found>(&named)) out[f->session] = f->name;
  }
  return out;
}

int LiveCursorTranscriptSource::parentReads() {
  std::lock_guard lock(lock_);
  return parentReads_;
}

}  // namespace quorvan::live
