#include "QuorvanEngine/Refs/AgentSession.h"

#include <algorithm>

#include "QuorvanEngine/Notes/NoteText.h"

namespace quorvan::engine::AgentSession {

std::optional<Artifact> parseArtifact(std::string_view ref) {
  constexpr std::string_view prefix = "artifact:";
  if (ref.substr(0, prefix.size()) != prefix || ref.find('#') != std::string_view::npos) return std::nullopt;
  std::string_view rest = ref.substr(prefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view tool = rest.substr(0, slash), session = rest.substr(slash + 1);
  if (tool.empty() || session.empty() || session.find('/') != std::string_view::npos) return std::nullopt;
  return Artifact{std::string(tool), std::string(session)};
}

namespace {
bool isWhite(char32_t c) { return notetext::isSpaceOrTab(c) || notetext::isLineBreak(c) || notetext::isWordBreak(c); }
}  // namespace

std::optional<std::string> firstQuestion(const std::vector<TranscriptMessage>& messages) {
  std::vector<const TranscriptMessage*> ordered;
  for (const auto& m : messages) ordered.push_back(&m);
  std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->at < b->at; });
  for (const auto* m : ordered) {
    if (m->role != TranscriptRole::user) continue;
    auto cs = notetext::scalars(m->text);
    if (std::all_of(cs.begin(), cs.end(), isWhite)) continue;
    // The first line that is not blank.
    std::vector<char32_t> line;
    std::vector<char32_t> current;
    for (std::size_t i = 0; i <= cs.size(); ++i) {
      if (i == cs.size() || notetext::isLineBreak(cs[i])) {
        if (!std::all_of(current.begin(), current.end(), isWhite)) {
          line = current;
          break;
        }
        current.clear();
      } else {
        current.push_back(cs[i]);
      }
    }
    std::string collapsed;
    bool inRun = false;
    for (char32_t c : line) {
      if (isWhite(c)) {
        inRun = true;
        continue;
      }
      if (inRun && !collapsed.empty()) collapsed += ' ';
      inRun = false;
      notetext::appendScalar(collapsed, c);
    }
    auto chars = notetext::graphemes(collapsed);
    if (chars.size() <= firstQuestionChars) return collapsed;
    std::string cut;
    for (std::size_t i = 0; i < firstQuestionChars; ++i) cut += chars[i];
    return cut;
  }
  return std::nullopt;
}

}  // namespace quorvan::engine::AgentSession
