#include "QuorvanUpdate/PostponedUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quorvan::update {

namespace {

struct Unwritten {
  std::mutex lock;  // guards byPath
  std::map<std::string, std::vector<PostponedRecord>> byPath;
};

Unwritten& unwritten() {
  static Unwritten memory;
  return memory;
}

std::optional<PostponedRecord> recordFrom(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version");
  if (!version) return std::nullopt;
  PostponedRecord r;
  r.version = *version;
  r.because = text("because").value_or("");
  r.at = text("at").value_or("");
  r.backup = text("backup");
  r.log = text("log");
  return r;
}

nlohmann::json toJson(const PostponedRecord& r) {
  nlohmann::json j = {{"version", r.version}, {"because", r.because}, {"at", r.at}};
  if (r.backup) j["backup"] = *r.backup;
  if (r.log) j["log"] = *r.log;
  return j;
}

}  // namespace

std::vector<PostponedRecord> PostponedUpdate::readFile() const {
  std::ifstream in(path(), std::ios::binary);
  if (!in) return {};
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto doc = nlohmann::json::parse(bytes.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  if (auto it = doc.find("postponed"); it != doc.end() && it->is_array()) {
    std::vector<PostponedRecord> list;
    for (const auto& entry : *it) {
      auto r = recordFrom(entry);
      if (!r) return {};  // one unreadable record makes the ledger unreadable
      list.push_back(*r);
    }
    return list;
  }
  if (auto single = recordFrom(doc)) return {*single};
  return {};
}

std::vector<PostponedRecord> PostponedUpdate::records() const {
  auto list = readFile();
  std::vector<PostponedRecord> remembered;
  {
    auto& memory = unwritten();
    std::lock_guard<std::mutex> g(memory.lock);
    if (auto it = memory.byPath.find(path()); it != memory.byPath.end()) remembered = it->second;
  }
  const auto onDisk = list;
  for (const auto& r : remembered) {
    bool inFile = false;
    for (const auto& d : onDisk) inFile = inFile || d.version == r.version;
    if (!inFile) list.push_back(r);
  }
  return list;
}

std::optional<PostponedRecord> PostponedUpdate::record() const {
  auto list = records();
  if (list.empty()) return std::nullopt;
  return list.back();
}

bool PostponedUpdate::postponed(const std::string& version) const {
  for (const auto& r : records()) {
    if (r.version == version) return true;
  }
  return false;
}

std::optional<std::string> PostponedUpdate::sentence() const {
  if (records().empty()) return std::nullopt;
  return std::string(redRow);
}

void PostponedUpdate::remember(const PostponedRecord& record) const {
  auto& memory = unwritten();
  std::lock_guard<std::mutex> g(memory.lock);
  auto& list = memory.byPath[path()];
  for (const auto& r : list) {
    if (r.version == record.version) return;
  }
  list.push_back(record);
}

std::optional<std::string> PostponedUpdate::writeList(const std::vector<PostponedRecord>& list) const {
  nlohmann::json doc = {{"postponed", nlohmann::json::array()}};
  for (const auto& r : list) doc["postponed"].push_back(toJson(r));
  std::string bytes;
  try {
    bytes = doc.dump();
  } catch (const std::exception&) {
    return std::string("the postponement ledger would not encode");
  }
  const std::string writing = path() + ".writing";
  // O_NOFOLLOW: a link planted at the temporary name is refused, not written through.
  int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    if (fd >= 0) ::unlink(writing.c_str());
    return writing + " could not be created \u2014 the store folder is gone, read-only, or full";
  }
  // rename(2) replaces the file in one step, and is also the move where none exists.
  if (::rename(writing.c_str(), path().c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(writing.c_str());
    return "neither a replace (" + error + ") nor a move (" + error + ") put " + writing + " in place";
  }
  return std::nullopt;
}

MarkerWrite PostponedUpdate::writeOnce(const PostponedRecord& record) const {
  auto list = readFile();
  for (const auto& r : list) {
    if (r.version == record.version) return {MarkerWrite::AlreadyStanding{}};
  }
  list.push_back(record);
  if (auto failure = writeList(list)) {
    remember(record);
    return {MarkerWrite::Failed{path(), *failure}};
  }
  return {MarkerWrite::Wrote{path()}};
}

MarkerWrite PostponedUpdate::writeIfNeverRetried(const MigrationVerdict::Any& verdict) const {
  if (auto forever = std::get_if<MigrationVerdict::PostponeForever>(&verdict)) return writeOnce(forever->record);
  return {MarkerWrite::NotEarned{}};
}

MarkerWrite PostponedUpdate::settle(const MigrationVerdict::Any& verdict, const std::string& build) const {
  if (auto forever = std::get_if<MigrationVerdict::PostponeForever>(&verdict)) return writeOnce(forever->record);
  if (std::holds_alternative<MigrationVerdict::PostponeAndRetry>(verdict)) return {MarkerWrite::NotEarned{}};
  {
    auto& memory = unwritten();
    std::lock_guard<std::mutex> g(memory.lock);
    if (auto it = memory.byPath.find(path()); it != memory.byPath.end()) {
      std::erase_if(it->second, [&](const PostponedRecord& r) { return r.version == build; });
    }
  }
  auto list = readFile();
  std::optional<PostponedRecord> first;
  std::vector<PostponedRecord> kept;
  for (const auto& r : list) {
    if (r.version == build) {
      if (!first) first = r;
    } else {
      kept.push_back(r);
    }
  }
  if (!first) return {MarkerWrite::NotEarned{}};
  if (auto failure = writeList(kept)) {
    remember(*first);
    return {MarkerWrite::Failed{path(), *failure}};
  }
  return {MarkerWrite::Cleared{path()}};
}

}  // namespace quorvan::update
