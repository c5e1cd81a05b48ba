#include "QuorvanEngine/Transcripts/TranscriptBatcher.h"

#include <algorithm>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine::TranscriptBatcher {

namespace {

struct Open {
  std::optional<Instant> start;
  Instant last;
  std::vector<std::string> lines;
  std::int64_t bytes = 0;
  std::vector<std::string> files;
  std::vector<std::string> continues;
  std::optional<std::string> cwd;
  std::vector<std::string> lineIDs;
};

void addUnique(std::vector<std::string>& into, const std::vector<std::string>& from) {
  for (const auto& f : from)
    if (std::find(into.begin(), into.end(), f) == into.end()) into.push_back(f);
}

TranscriptBatch close(Open& b) {
  std::string text;
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    if (i) text += '\n';
    text += b.lines[i];
  }
  TranscriptBatch out(b.start.value_or(b.last), b.last, std::move(text), std::move(b.files), std::move(b.continues),
                      std::move(b.cwd));
  out.lineIDs = std::move(b.lineIDs);
  return out;
}

}  // namespace

std::vector<TranscriptBatch> batches(const std::vector<TranscriptMessage>& messages, std::int64_t maxBytes) {
  std::vector<const TranscriptMessage*> sorted;
  sorted.reserve(messages.size());
  for (const auto& m : messages) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->at < b->at; });

  std::vector<TranscriptBatch> out;
  Open open;
  for (const auto* m : sorted) {
    auto line = m->rendered();
    const std::int64_t cost = line ? static_cast<std::int64_t>(line->size()) + 1 : 0;
    if (!open.lines.empty() && open.bytes + cost > maxBytes) {
      out.push_back(close(open));
      open = Open{};
      open.start = m->at;
      open.cwd = m->cwd;
    } else {
      if (!open.start) open.start = m->at;
      if (!open.cwd) open.cwd = m->cwd;
    }
    if (line) {
      open.lines.push_back(std::move(*line));
      open.bytes += cost;
    }
    addUnique(open.files, m->files);
    addUnique(open.continues, m->continues);
    if (m->lineID) open.lineIDs.push_back(*m->lineID);
    open.last = m->at;
  }
  if (!open.lines.empty()) {
    out.push_back(close(open));
  } else if (!open.files.empty() || !open.continues.empty()) {
    Trace::log("transcript", [&] {
      return "batch dropped — " + std::to_string(open.files.size()) + " file ref(s), " +
             std::to_string(open.continues.size()) + " session ref(s), but no conversational text";
    });
  }
  return out;
}

}  // namespace quorvan::engine::TranscriptBatcher
