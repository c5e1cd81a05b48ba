#include "QuorvanEditor/EditorRecords.h"

#include <charconv>

#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanFoundations/LocalCalendar.h"
#include "QuorvanFoundations/SystemTimeZone.h"

namespace quorvan::editor {

std::string_view rawValue(EditorWorld w) {
  switch (w) {
    case EditorWorld::dayZero: return "Day zero";
    case EditorWorld::someData: return "Some data";
    case EditorWorld::powerUser: return "Power user";
    case EditorWorld::realData: return "My real data";
  }
  return "My real data";
}

std::optional<EditorWorld> editorWorldFrom(std::string_view raw) {
  for (EditorWorld w : kAllEditorWorlds) {
    if (rawValue(w) == raw) return w;
  }
  return std::nullopt;
}

std::string_view rawValue(SeedWorld w) {
  switch (w) {
    case SeedWorld::dayZero: return "dayZero";
    case SeedWorld::someData: return "someData";
    case SeedWorld::powerUser: return "powerUser";
  }
  return "dayZero";
}

std::optional<SeedWorld> seedWorldFrom(std::string_view raw) {
  for (SeedWorld w : kAllSeedWorlds) {
    if (rawValue(w) == raw) return w;
  }
  return std::nullopt;
}

std::optional<SeedWorld> seedWorldFrom(EditorWorld w) {
  switch (w) {
    case EditorWorld::dayZero: return SeedWorld::dayZero;
    case EditorWorld::someData: return SeedWorld::someData;
    case EditorWorld::powerUser: return SeedWorld::powerUser;
    case EditorWorld::realData: return std::nullopt;
  }
  return std::nullopt;
}

EditorWorld worldOf(SeedWorld w) {
  switch (w) {
    case SeedWorld::dayZero: return EditorWorld::dayZero;
    case SeedWorld::someData: return EditorWorld::someData;
    case SeedWorld::powerUser: return EditorWorld::powerUser;
  }
  return EditorWorld::dayZero;
}

std::string EditorMoment::transcriptBundlePrefix() { return engine::TranscriptIdentity::pseudoBundlePrefix(); }

std::optional<std::string> EditorMoment::transcriptTool() const {
  if (!bundle) return std::nullopt;
  const std::string prefix = transcriptBundlePrefix();
  if (bundle->size() <= prefix.size() || bundle->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return bundle->substr(prefix.size());
}

std::optional<std::string> EditorMoment::agentTool() const {
  if (auto tool = transcriptTool()) return tool;
  return sessionTool;
}

bool EditorMoment::drawsTextCard() const { return isTranscript() || (!framed && sessionTool.has_value()); }

std::optional<std::int64_t> EditorMoment::thumbnailKey() const {
  std::string_view s = id;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  const bool negative = s.front() == '-';
  const std::string_view digits = negative ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (id.size() > 1 && id[0] == '+' && id[1] == '-') return std::nullopt;  // "+-1" is no number
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string EditorMeeting::app() const {
  // Split at ':' skipping empty pieces, at most three pieces, the third being the rest.
  std::vector<std::string_view> pieces;
  std::string_view rest = id;
  while (!rest.empty() && pieces.size() < 2) {
    const std::size_t colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!piece.empty()) pieces.push_back(piece);
  }
  while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  if (!rest.empty()) pieces.push_back(rest);
  if (pieces.size() == 3 && pieces[0] == "meeting") return std::string(pieces[1]);
  return id;
}

EditorTranscript EditorTranscript::removing(std::int64_t lineID) const {
  EditorTranscript copy = *this;
  std::erase_if(copy.lines, [&](const Line& l) { return l.id == lineID; });
  return copy;
}

const EditorScope* EditorScope::find(std::string_view scopeID) const {
  if (id == scopeID) return this;
  for (const EditorScope& child : children) {
    if (const EditorScope* hit = child.find(scopeID)) return hit;
  }
  return nullptr;
}

EditorScope EditorScope::updating(std::string_view scopeID, const std::function<void(EditorScope&)>& change) const {
  EditorScope copy = *this;
  if (copy.id == scopeID) {
    change(copy);
    return copy;
  }
  for (EditorScope& child : copy.children) child = child.updating(scopeID, change);
  return copy;
}

EditorScope EditorScope::removing(std::string_view scopeID) const {
  EditorScope copy = *this;
  std::erase_if(copy.children, [&](const EditorScope& c) { return c.id == scopeID; });
  for (EditorScope& child : copy.children) child = child.removing(scopeID);
  return copy;
}

std::vector<std::string> EditorScope::paths() const {
  std::vector<std::string> out{id};
  for (const EditorScope& child : children) {
    auto below = child.paths();
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

namespace EditorSeedDay {

Instant reference() {
  static const Instant day = [] {
    const auto at = engine::LocalCalendar::instant(2026, 7, 25, 0, 0, 0, engine::SystemTimeZone::currentId());
    return Instant(at ? *at : 1'784'000'000.0);
  }();
  return day;
}

Instant daysAgo(int n) {
  const Instant ref = reference();
  const auto at = engine::LocalCalendar::addDays(ref.seconds, -static_cast<std::int64_t>(n),
                                                 engine::SystemTimeZone::currentId());
  return at ? Instant(*at) : ref;
}

}  // namespace EditorSeedDay

}  // namespace quorvan::editor
