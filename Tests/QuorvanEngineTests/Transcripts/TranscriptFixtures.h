// Test doubles for the transcript lane: an in-memory transcript source whose files
// can grow, tear, shrink, be replaced or turn unreadable; an identity policy with a
// table of verdicts; a content policy that blocks texts holding a word; a halt switch;
// and hooks that queue `apply` and `commit` work so tests choose when it runs.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/IdentityPolicy.h"
#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Privacy/IdentityPolicy.h"
#include "QuorvanEngine/Transcripts/TranscriptSource.h"

namespace quorvan::engine::testing {

class FixtureTranscriptSource : public TranscriptSource {
 public:
  struct File {
    TranscriptFileRef ref;
    std::string bytes;
    std::uint64_t inode = 1;
    std::int64_t mtime = 0;
    std::int64_t birth = 0;
    bool listed = true;
    bool stampable = true;
    bool readable = true;
  };
  std::map<std::string, File> files_;  // by path
  std::set<std::string> tools_;
  int listings = 0;
  int readsAsked = 0;

  File& add(const std::string& tool, const std::string& session, const std::string& path, std::string bytes,
            std::int64_t mtime, std::int64_t birth) {
    File f;
    f.ref = TranscriptFileRef{.tool = tool, .sessionID = session, .path = path};
    f.bytes = std::move(bytes);
    f.mtime = mtime;
    f.birth = birth;
    f.inode = nextInode_++;
    return files_[path] = f;
  }
  void append(const std::string& path, const std::string& bytes, std::int64_t mtime) {
    files_[path].bytes += bytes;
    files_[path].mtime = mtime;
  }
  void replace(const std::string& path, std::string bytes, std::int64_t mtime) {
    auto& f = files_[path];
    f.bytes = std::move(bytes);
    f.mtime = mtime;
    f.inode = nextInode_++;
  }

  using TranscriptSource::files;
  std::vector<TranscriptFileRef> files() override {
    ++listings;
    std::vector<TranscriptFileRef> out;
    for (auto& [p, f] : files_)
      if (f.listed) out.push_back(f.ref);
    return out;
  }
  std::set<std::string> discoveryTools() const override { return tools_; }
  std::optional<TranscriptFileStamp> stamp(const std::string& path) override {
    auto it = files_.find(path);
    if (it == files_.end() || !it->second.stampable) return std::nullopt;
    const File& f = it->second;
    return TranscriptFileStamp{f.inode, f.mtime, 0, static_cast<std::int64_t>(f.bytes.size()), f.birth};
  }
  std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) override {
    ++readsAsked;
    auto it = files_.find(path);
    if (it == files_.end() || !it->second.readable) return std::nullopt;
    const std::string& b = it->second.bytes;
    if (offset >= static_cast<std::int64_t>(b.size())) return std::string();
    return b.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(limit));
  }

 private:
  std::uint64_t nextInode_ = 100;
};

class TableIdentityPolicy : public IdentityPolicy {
 public:
  std::map<std::string, Treatment> verdicts;  // by bundle id; full otherwise
  Treatment identityTreatment(const Surface& s) const override {
    auto it = verdicts.find(s.bundleID);
    return it == verdicts.end() ? Treatment::full : it->second;
  }
};

class WordContentPolicy : public ContentPolicy {
 public:
  std::vector<std::string> words;
  bool blocks(std::string_view text) const override {
    for (const auto& w : words)
      if (text.find(w) != std::string_view::npos) return true;
    return false;
  }
};

class HaltSwitch : public HaltSignal {
 public:
  bool on = false;
  // When set, halted() turns true once it has been asked this many times.
  int haltAfterAsks = -1;
  mutable int asks = 0;
  bool halted() const override {
    ++asks;
    if (haltAfterAsks >= 0 && asks > haltAfterAsks) return true;
    return on;
  }
};

// Queues hop work; `drain` runs everything queued (and what it queues) in order.
struct HopQueue {
  std::deque<std::function<void()>> work;
  std::function<void(std::function<void()>)> hop() {
    return [this](std::function<void()> f) { work.push_back(std::move(f)); };
  }
  void drain() {
    while (!work.empty()) {
      auto f = std::move(work.front());
      work.pop_front();
      f();
    }
  }
};

}  // namespace quorvan::engine::testing
