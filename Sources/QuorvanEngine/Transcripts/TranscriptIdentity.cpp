#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

#include <algorithm>

#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::engine::TranscriptIdentity {

std::string pseudoBundlePrefix() { return text::concat({Instance::bundlePrefix, ".transcript."}); }
std::string pseudoBundleLike() { return pseudoBundlePrefix() + "%"; }
std::string pseudoBundle(std::string_view tool) { return pseudoBundlePrefix() + std::string(tool); }

std::int64_t windowNumber(std::string_view tool, std::string_view session) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto eat = [&h](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  };
  eat(tool);
  eat("/");
  eat(session);
  return static_cast<std::int64_t>(h & 0x7fffffffffffffffULL);
}

WindowID window(std::string_view tool, std::string_view session) {
  return WindowID{pseudoBundle(tool), windowNumber(tool, session)};
}

std::vector<std::string> refs(const std::string& tool, const std::string& session,
                              const std::optional<std::string>& cwd, const std::vector<std::string>& files,
                              const std::optional<std::string>& parent, const std::vector<std::string>& continues) {
  std::vector<std::string> out{"session:" + tool + ":" + session};
  if (parent && !parent->empty() && *parent != session) out.push_back("parent:" + tool + ":" + *parent);
  for (const auto& c : continues) {
    auto a = AgentSession::parseArtifact(c);
    if (!a) continue;
    if (a->tool == tool && a->session == session) continue;
    out.push_back("continues:" + a->tool + ":" + a->session);
    break;
  }
  if (cwd && !cwd->empty() && (*cwd)[0] == '/') out.push_back("cwd:" + *cwd);
  for (const auto& f : files)
    if (!f.empty() && f[0] == '/') out.push_back(std::string(filePrefix) + f);
  return out;
}

std::vector<std::string> files(const std::vector<std::string>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) {
    if (!isFileRef(r)) continue;
    std::string path = r.substr(filePrefix.size());
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

bool isTranscriptDerived(const std::optional<std::string>& bundleID) {
  return bundleID && bundleID->rfind(pseudoBundlePrefix(), 0) == 0;
}

std::optional<std::string> tool(std::string_view bundle) {
  const std::string prefix = pseudoBundlePrefix();
  if (bundle.size() <= prefix.size() || bundle.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(bundle.substr(prefix.size()));
}

bool isFileRef(std::string_view ref) { return ref.substr(0, absoluteFilePrefix.size()) == absoluteFilePrefix; }

}  // namespace quorvan::engine::TranscriptIdentity
