#include "QuorvanEditorFaces/EditorMoments.h"

#include <algorithm>
#include <map>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "QuorvanFoundations/SystemTimeZone.h"

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::editor {

namespace {

using text::grouped;

engine::Instant dayStart(engine::Instant at) {
  auto span = engine::WallClock::span(engine::WallClock::dayString(at));
  return span ? span->start : at;
}

std::string upperFirst(const std::string& grapheme) {
  std::string out;
  icu::UnicodeString::fromUTF8(grapheme).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The hour and minute in the user's locale and zone, without a date.
std::string shortTime(double seconds) {
  thread_local std::unique_ptr<icu::DateFormat> f;
  thread_local std::string zoneOf;
  const std::string zone = engine::SystemTimeZone::currentId();
  if (!f || zoneOf != zone) {
    f.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!f) return "";
    f->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    zoneOf = zone;
  }
  icu::UnicodeString out;
  f->format(seconds * 1000.0, out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

bool isHex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::vector<std::int64_t> MomentViewport::keys(const std::vector<EditorMoment>& moments) const {
  std::vector<std::int64_t> out;
  for (const auto& m : moments) {
    if (!onScreen.count(m.id) || m.transcriptTool() || !m.framed) continue;
    if (auto k = m.thumbnailKey()) out.push_back(*k);
  }
  return out;
}

std::string MomentsFaceModel::subheadingText(std::optional<std::int64_t> count) {
  if (!count) return "";
  if (*count == 1) return "1 moment in all";
  return grouped(*count) + " moments in all";
}

std::vector<EditorMoment> MomentsFaceModel::folded(std::vector<EditorMoment> loaded,
                                                  const std::vector<EditorMoment>& incoming) {
  std::set<std::string> ids;
  for (const auto& m : loaded) ids.insert(m.id);
  for (const auto& m : incoming)
    if (ids.insert(m.id).second) loaded.push_back(m);
  return loaded;
}

std::vector<MomentDay> MomentsFaceModel::byDay(const std::vector<EditorMoment>& moments) {
  std::vector<MomentDay> out;
  std::map<double, std::size_t> index;
  for (const auto& m : moments) {
    auto day = dayStart(m.at);
    auto [it, fresh] = index.emplace(day.seconds, out.size());
    if (fresh) out.push_back({day, {}});
    out[it->second].moments.push_back(m);
  }
  return out;
}

std::optional<std::int64_t> MomentsFaceModel::count() const {
  if (auto it = answer_.kindCounts.find(EditorKind::moment); it != answer_.kindCounts.end()) return it->second;
  return store_.momentCount();
}

std::string MomentsFaceModel::heading(engine::Instant now) const {
  if (store_.world() != EditorWorld::realData) return "Today";
  if (loaded_.empty()) return "Moments";
  return engine::WallClock::dayString(loaded_.front().at) == engine::WallClock::dayString(now) ? "Today" : "Moments";
}

std::optional<std::string> MomentsFaceModel::emptyLine() const {
  using C = EditorAnswerState::Case;
  switch (answer_.state.kind) {
    case C::warming:
      return std::string("Your screens will be ready in a moment \xE2\x80\x94 the index is still building.");
    case C::settled: {
      auto c = count();
      if (!c || *c < 1) return std::string("No moments captured yet.");
      return std::nullopt;
    }
    case C::pending:
      return std::string("Reading your screens\xE2\x80\xA6");
    case C::failed:
      return answer_.state.message;
  }
  return std::nullopt;
}

const std::vector<MomentDay>& MomentsFaceModel::days() const {
  auto shown = shownCount();
  if (days_ && grouped_ > shown) days_.reset();
  if (!days_) {
    days_.emplace();
    grouped_ = 0;
    dayIndex_.clear();
  }
  bool real = store_.world() == EditorWorld::realData;
  for (std::size_t i = grouped_; i < shown; ++i) {
    const auto& m = loaded_[i];
    if (!real) {
      if (days_->empty()) days_->push_back({m.at, {}});
      days_->front().moments.push_back(m);
      continue;
    }
    auto [it, fresh] = dayIndex_.emplace(dayStart(m.at).seconds, days_->size());
    if (fresh) days_->push_back({engine::Instant(it->first), {}});
    (*days_)[it->second].moments.push_back(m);
  }
  grouped_ = shown;
  return *days_;
}

std::optional<EditorTile> MomentsFaceModel::tile(const EditorMoment& m) const {
  auto key = m.thumbnailKey();
  if (!key) return std::nullopt;
  const auto& tiles = store_.tiles();
  auto it = tiles.find(*key);
  if (it == tiles.end()) return std::nullopt;
  return it->second;
}

void MomentsFaceModel::setLoaded(std::vector<EditorMoment> moments) {
  loaded_ = std::move(moments);
  days_.reset();
  position_.clear();
  for (std::size_t i = 0; i < loaded_.size(); ++i) position_.emplace(loaded_[i].id, i);
}

std::size_t MomentsFaceModel::shownCount() const {
  return std::min<std::size_t>(loaded_.size(), static_cast<std::size_t>(std::max<std::int64_t>(visibleCount_, 0)));
}

void MomentsFaceModel::append(const std::vector<EditorMoment>& incoming) {
  for (const auto& m : incoming)
    if (position_.emplace(m.id, loaded_.size()).second) loaded_.push_back(m);
}

void MomentsFaceModel::appeared(const EditorAnswer& answer) {
  answer_ = answer;
  if (loaded_.empty()) setLoaded(answer.moments);
  askTiles();
}

void MomentsFaceModel::answerChanged(const EditorAnswer& answer) {
  auto old = answer_.ask;
  answer_ = answer;
  bool takes = answer.ready() && answer.ask && answer.ask->kind == EditorKind::moment;
  if (takes && (old != answer.ask || reloadOwed_)) {
    if (old && answer.ask->sameQuery(*old) && !reloadOwed_) {
      append(answer.moments);
    } else {
      setLoaded(answer.moments);
      reloadOwed_ = false;
      setVisibleCount(step);
    }
  }
  askTiles();
}

void MomentsFaceModel::generationChanged() {
  setVisibleCount(step);
  setLoaded({});
  reloadOwed_ = true;
  writeAsk_([](EditorAsk& a) { a.offset = 0; });
  writeAsk_([](EditorAsk& a) { a.limit = EditorAsk::page; });
}

void MomentsFaceModel::setVisibleCount(std::int64_t n) {
  if (n == visibleCount_) return;
  visibleCount_ = n;
  auto have = static_cast<std::int64_t>(loaded_.size());
  writeAsk_([have](EditorAsk& a) { a.offset = have; });
  writeAsk_([n, have](EditorAsk& a) { a.limit = std::max(n + step - have, step); });
}

void MomentsFaceModel::itemAppeared(const std::string& id) {
  viewport_.appeared(id);
  auto shown = shownCount();
  if (shown > 0 && loaded_[shown - 1].id == id && visibleCount_ < answer_.total)
    setVisibleCount(std::min(answer_.total, visibleCount_ + step));
  askTiles();
}

void MomentsFaceModel::itemDisappeared(const std::string& id) {
  viewport_.disappeared(id);
  askTiles();
}

// The on-screen moments in display order (the loaded order), found through their
// positions rather than by walking every loaded moment.
void MomentsFaceModel::askTiles() {
  std::vector<std::size_t> at;
  auto shown = shownCount();
  for (const auto& id : viewport_.onScreen)
    if (auto it = position_.find(id); it != position_.end() && it->second < shown) at.push_back(it->second);
  std::sort(at.begin(), at.end());
  std::vector<EditorMoment> visible;
  visible.reserve(at.size());
  for (auto i : at) visible.push_back(loaded_[i]);
  store_.showTiles(viewport_.keys(visible));
}

// ---- text cards ----

namespace MomentText {

std::string toolName(std::string_view word) {
  std::string w = text::lower(word);
  if (w == "claude" || w == "claude-code" || w == "claudecode") return "Claude Code";
  if (w == "codex") return "Codex";
  if (w == "cursor") return "Cursor";
  if (w == "opencode") return "opencode";
  if (w == "copilot" || w == "github-copilot") return "Copilot";
  if (word.empty()) return "";
  auto g = text::graphemes(word);
  std::string out = upperFirst(g.front());
  for (std::size_t i = 1; i < g.size(); ++i) out += g[i];
  return out;
}

bool isSessionID(std::string_view s) {
  if (s.substr(0, 6) == "agent-") {
    auto rest = s.substr(6);
    if (rest.size() >= 16 && isHex(rest)) return true;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find('-', start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  const std::size_t want[] = {8, 4, 4, 4, 12};
  if (parts.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if (parts[i].size() != want[i] || !isHex(parts[i])) return false;
  return true;
}

std::string title(const EditorMoment& m) {
  std::string t(text::trimmed(m.title, text::Trim::whiteSpace));
  if (t.empty() || isSessionID(t)) return "Session at " + shortTime(m.at.seconds);
  return t;
}

std::optional<std::string> abstract(const EditorMoment& m) {
  if (!m.abstract) return std::nullopt;
  std::string out;
  for (auto w : text::words(*m.abstract)) out += (out.empty() ? "" : " ") + std::string(w);
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> displayNames(const std::vector<std::string>& paths) {
  struct Entry {
    std::vector<std::string> pieces;
    bool slash = false;
    std::size_t depth = 1;
    std::string name;
  };
  auto tail = [](const Entry& e, std::size_t k) {
    if (e.pieces.empty()) return std::string();
    std::size_t from = e.pieces.size() > k ? e.pieces.size() - k : 0;
    std::string out;
    for (std::size_t i = from; i < e.pieces.size(); ++i) out += (i > from ? "/" : "") + e.pieces[i];
    return out + (e.slash ? "/" : "");
  };
  std::vector<Entry> entries;
  for (const auto& p : paths) {
    Entry e;
    std::size_t start = 0;
    while (start <= p.size()) {
      auto at = p.find('/', start);
      auto piece = p.substr(start, at == std::string::npos ? std::string::npos : at - start);
      if (!piece.empty()) e.pieces.push_back(piece);
      if (at == std::string::npos) break;
      start = at + 1;
    }
    e.slash = !p.empty() && p.back() == '/';
    e.name = e.pieces.empty() ? p : tail(e, 1);
    entries.push_back(std::move(e));
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::map<std::string, int> counts;
    for (const auto& e : entries) ++counts[e.name];
    bool any = false, changedName = false;
    std::vector<Entry> next = entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (counts[entries[i].name] < 2) continue;
      any = true;
      if (entries[i].depth >= 3 || entries[i].pieces.empty()) continue;
      auto deeper = tail(entries[i], entries[i].depth + 1);
      if (deeper != entries[i].name) {
        next[i].name = deeper;
        next[i].depth += 1;
        changedName = true;
      }
    }
    if (!any) break;
    entries = std::move(next);
    if (!changedName) break;
  }
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::optional<std::string> filesLine(const EditorMoment& m) {
  auto names = displayNames(m.files);
  if (names.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " \xC2\xB7 " : "") + names[i];
  auto listed = static_cast<std::int64_t>(m.files.size());
  if (m.fileCount > listed) out += " \xC2\xB7 +" + std::to_string(m.fileCount - listed);
  return out;
}

std::string filesTooltip(const EditorMoment& m) {
  std::string out = "Files seen (" + std::to_string(m.fileCount) + ")";
  for (const auto& f : m.files) out += "\n" + f;
  auto listed = static_cast<std::int64_t>(m.files.size());
  if (m.fileCount > listed) out += "\n\xE2\x80\xA6 and " + std::to_string(m.fileCount - listed) + " more";
  return out;
}

std::string lightboxBody(const EditorMoment& m) {
  std::string body = m.abstract ? std::string(text::trimmed(*m.abstract, text::Trim::whiteSpace)) : "";
  return body.empty() ? "No text has been distilled from this session yet." : body;
}

}  // namespace MomentText

}  // namespace quorvan::editor
