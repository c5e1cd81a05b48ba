#include "QuorvanEngine/Transcripts/TranscriptSource.h"

#include <algorithm>

namespace quorvan::engine {

std::vector<TranscriptFileRef> TranscriptSource::files(const std::set<std::string>& skipping) {
  if (skipping.empty()) return files();
  auto tools = discoveryTools();
  if (!tools.empty() && std::all_of(tools.begin(), tools.end(), [&](const auto& t) { return skipping.count(t) > 0; }))
    return {};
  auto all = files();
  std::erase_if(all, [&](const TranscriptFileRef& r) { return skipping.count(r.tool) > 0; });
  return all;
}

}  // namespace quorvan::engine
