#include "QuorvanEngine/Refs/AgentSession.h"

#include <algorithm>

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::AgentSession {

const std::map<std::string, std::string, std::less<>>& toolByHarness() {
  static const std::map<std::string, std::string, std::less<>> m{
      {"claude-code", "claude"}, {"codex", "codex"}, {"cursor", "cursor"}, {"opencode", "opencode"}};
  return m;
}

const std::map<std::string, std::string, std::less<>>& toolByWriter() {
  static const std::map<std::string, std::string, std::less<>> m{{"claude-code", "claude"},
                                                                 {"opencode", "opencode"},
                                                                 {"codex-mcp-client", "codex"},
                                                                 {"cursor-vscode", "cursor"},
                                                                 {"Cursor", "cursor"}};
  return m;
}

std::optional<std::string> artifactID(std::string_view harness, std::string_view session) {
  auto it = toolByHarness().find(harness);
  if (it == toolByHarness().end()) return std::nullopt;
  return "artifact:" + it->second + "/" + std::string(session);
}

std::optional<std::string> subagentArtifactID(std::string_view writer, std::string_view subagent) {
  auto it = toolByWriter().find(writer);
  if (it == toolByWriter().end()) return std::nullopt;
  if (it->second == "claude") return "artifact:claude/agent-" + std::string(subagent);
  return "artifact:" + it->second + "/" + std::string(subagent);
}

std::optional<ToolSession> parseArtifact(std::string_view ref) {
  if (!reftext::startsWith(ref, "artifact:") || ref.find('#') != std::string_view::npos) return std::nullopt;
  ref.remove_prefix(9);
  std::size_t slash = ref.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view tool = ref.substr(0, slash), session = ref.substr(slash + 1);
  if (tool.empty() || session.empty() || session.find('/') != std::string_view::npos) return std::nullopt;
  return ToolSession{std::string(tool), std::string(session)};
}

std::string displayKind(std::string_view kind, const std::optional<std::string>& subKind) {
  if (kind == "artifact" && subKind == sessionSubKind) return std::string(sessionKind);
  return std::string(kind);
}

std::string name(std::string_view tool, std::string_view id, const std::optional<AgentSessionFacts>& facts) {
  if (facts && facts->title && !facts->title->empty()) return *facts->title;
  if (facts && facts->cwd) {
    auto parts = reftext::split(*facts->cwd, "/", true);
    if (!parts.empty()) return std::string(tool) + " \xC2\xB7 " + parts.back();
  }
  return std::string(tool) + " session " + reftext::firstCharacters(id, 8);
}

namespace {
bool hasNonSpace(std::string_view s) {
  for (const auto& sc : reftext::scalars(s))
    if (!reftext::isWhitespaceOrNewline(sc.cp)) return true;
  return false;
}

std::vector<std::string> splitBy(std::string_view s, bool (*sep)(std::int32_t)) {
  std::vector<std::string> out;
  std::string current;
  for (const auto& sc : reftext::scalars(s)) {
    if (sep(sc.cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(s.substr(sc.begin, sc.end - sc.begin));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}
}  // namespace

std::optional<std::string> firstQuestion(const std::vector<TranscriptMessage>& messages) {
  std::vector<const TranscriptMessage*> sorted;
  for (const auto& m : messages) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->at < b->at; });
  const TranscriptMessage* first = nullptr;
  for (auto* m : sorted)
    if (m->role == TranscriptRole::user && hasNonSpace(m->text)) {
      first = m;
      break;
    }
  if (!first) return std::nullopt;
  std::string line;
  for (const auto& l : splitBy(first->text, reftext::isLineBreak))
    if (hasNonSpace(l)) {
      line = l;
      break;
    }
  auto words = splitBy(line, reftext::isWhitespaceOrNewline);
  std::string out;
  for (const auto& w : words) {
    std::string next = out.empty() ? w : out + " " + w;
    if (reftext::characterCount(next) > firstQuestionChars) break;
    out = std::move(next);
  }
  if (out.empty()) return reftext::firstCharacters(text::joined(words, " "), firstQuestionChars);
  return out;
}

}  // namespace quorvan::engine::AgentSession
