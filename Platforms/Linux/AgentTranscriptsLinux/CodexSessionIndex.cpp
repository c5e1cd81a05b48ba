#include "Platforms/Linux/AgentTranscriptsLinux/CodexSessionIndex.h"

#include <nlohmann/json.hpp>

#include "Platforms/Linux/AgentTranscriptsLinux/LiveFileAccess.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::live {

std::map<std::string, std::string> CodexSessionIndex::parse(const std::string& content) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= content.size()) {
    auto nl = content.find('\n', start);
    std::string line = content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? content.size() + 1 : nl + 1;
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    auto id = j.find("id");
    auto name = j.find("thread_name");
    if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    if (name == j.end() || !name->is_string()) continue;
    std::string trimmed(text::trimmed(name->get_ref<const std::string&>()));
    if (!trimmed.empty()) out[id->get<std::string>()] = trimmed;
  }
  return out;
}

std::map<std::string, std::string> CodexSessionIndex::names() {
  auto st = files::stamp(path_);
  std::lock_guard lock(lock_);
  if (!st) {
    seen_.reset();
    cached_.clear();
    return {};
  }
  auto version = std::make_tuple(st->size, st->mtimeSec, st->mtimeNsec);
  if (seen_ == version) return cached_;
  auto bytes = files::contents(path_, files::indexCap);
  if (!bytes) return cached_;
  ++reads_;
  cached_ = parse(*bytes);
  seen_ = version;
  return cached_;
}

int CodexSessionIndex::reads() const {
  std::lock_guard lock(lock_);
  return reads_;
}

}  // namespace quorvan::live
