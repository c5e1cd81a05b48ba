#include "QuorvanEngine/Transcripts/CompositeTranscriptSource.h"

namespace quorvan::engine {

CompositeTranscriptSource::CompositeTranscriptSource(std::vector<std::shared_ptr<TranscriptSource>> sources)
    : sources_(std::move(sources)) {}

std::set<std::string> CompositeTranscriptSource::discoveryTools() const {
  std::set<std::string> all;
  for (const auto& s : sources_) all.merge(s->discoveryTools());
  return all;
}

std::vector<TranscriptFileRef> CompositeTranscriptSource::files(const std::set<std::string>& skipping) {
  std::map<std::string, std::size_t> routes;
  std::vector<TranscriptFileRef> out;
  for (std::size_t i = 0; i < sources_.size(); ++i)
    for (auto& ref : sources_[i]->files(skipping))
      if (routes.emplace(ref.path, i).second) out.push_back(std::move(ref));
  {
    std::lock_guard<std::mutex> g(lock_);
    routes_.swap(routes);
  }
  return out;
}

template <class Ask>
std::invoke_result_t<Ask, TranscriptSource&> CompositeTranscriptSource::routed(const std::string& path, Ask ask) {
  std::optional<std::size_t> route;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
  }
  if (route) return ask(*sources_[*route]);
  for (const auto& s : sources_)
    if (auto answer = ask(*s)) return answer;
  return std::nullopt;
}

std::optional<TranscriptFileStamp> CompositeTranscriptSource::stamp(const std::string& path) {
  return routed(path, [&](TranscriptSource& s) { return s.stamp(path); });
}

std::optional<std::string> CompositeTranscriptSource::read(const std::string& path, std::int64_t offset,
                                                           std::int64_t limit) {
  return routed(path, [&](TranscriptSource& s) { return s.read(path, offset, limit); });
}

}  // namespace quorvan::engine
