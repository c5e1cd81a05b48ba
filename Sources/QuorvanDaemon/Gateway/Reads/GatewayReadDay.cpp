// The read door's day reads: the day view and the chapter view written for agents, the
// longest chapter, the top sessions and the day's attention.
#include <cmath>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Regex.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

namespace {

using Reply = wire::GatewayResponse;

struct ResolvedDay {
  std::string day;
  engine::DaySpan span;
};

// "today", "yesterday" or a yyyy-MM-dd day, with its local span; none for anything else.
std::optional<ResolvedDay> resolve(const std::string& asked, engine::Instant now) {
  auto day = engine::WallClock::resolveDay(asked, now);
  if (!day) return std::nullopt;
  auto span = engine::WallClock::span(*day);
  if (!span) return std::nullopt;
  return ResolvedDay{*day, *span};
}

Reply unrecognized(const std::string& asked) {
  return Reply::failure("unrecognized day '" + asked + "' \u2014 use YYYY-MM-DD, today, or yesterday");
}

std::string hhmm(engine::Instant i) { return engine::WallClock::hhmm(i); }

}  // namespace

std::string GatewayRead::headline(const engine::DistChapter& chapter, const std::optional<std::string>& placeholder) {
  std::string out;
  const auto* titled = std::get_if<engine::TitleState::Titled>(&chapter.titleState.value);
  if (titled && !text::wellFormed(text::trimmed(titled->title)).empty()) {
    out = titled->title;
  } else if (placeholder && !text::wellFormed(text::trimmed(*placeholder)).empty()) {
    out = *placeholder;
  } else {
    out = "(untitled)";
  }
  if (chapter.kind == engine::ChapterKind::meeting) {
    static const engine::Regex meetingWord("\\b(meeting|huddle|call)\\b", engine::Regex::Options{true, false, false});
    if (!meetingWord.contains(out)) out += " (meeting)";
  }
  return out;
}

std::string GatewayRead::subjectName(const std::string& subject) const {
  auto face = store().card(subject, true);
  return face && face->snippet ? *face->snippet : subject;
}

std::optional<std::string> GatewayRead::placeholderLabel(const std::string& chapterID) const {
  auto subjects = store().chapterSubjects(chapterID);
  if (subjects.empty()) return std::nullopt;
  return subjectName(subjects.front().subject);
}

Reply GatewayRead::getDay(const std::string& asked, Instant now) const {
  auto day = resolve(asked, now);
  if (!day) return unrecognized(asked);
  auto chapters = store().chaptersInSpan(day->span.start, day->span.end);
  if (chapters.empty()) return nothingOn(day->day);
  std::string out = "# " + day->day + "\n";
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const auto& c = chapters[i];
    if (i > 0) {
      double gap = c.start.seconds - chapters[i - 1].end.seconds;
      if (gap > 900) out += "\n_(" + std::to_string(static_cast<std::int64_t>(gap) / 60) + "m gap)_\n";
    }
    auto subjects = store().chapterSubjects(c.id);
    if (subjects.size() > subjectsPerChapter) subjects.resize(subjectsPerChapter);
    std::optional<std::string> label;
    if (!subjects.empty()) label = subjectName(subjects.front().subject);
    out += "\n## " + headline(c, label) + " \u2014 " + hhmm(c.start) + "\u2013" + hhmm(c.end) + " \u00b7 " + c.id + "\n";
    for (const auto& s : subjects) out += "- " + duration(s.dwell) + " \u00b7 " + subjectName(s.subject) + "\n";
  }
  return Reply::text(out);
}

Reply GatewayRead::getChapter(const std::string& id) const {
  auto chapter = store().chapter(id);
  if (!chapter) return Reply::failure("no chapter " + id);
  auto label = placeholderLabel(id);
  auto span = static_cast<std::int64_t>(std::llround(chapter->end.seconds - chapter->start.seconds));
  std::string out = "# " + headline(*chapter, label) + " \u2014 " + hhmm(chapter->start) + "\u2013" +
                    hhmm(chapter->end) + " \u00b7 " + duration(span) + "\n";
  out += "\n## moments (by dwell)\n";
  auto moments = store().chapterMoments(id);
  if (moments.empty()) {
    out += "_(no moments in this chapter)_\n";
  } else {
    for (std::size_t i = 0; i < moments.size() && i < momentsPerChapter; ++i) {
      const auto& m = moments[i];
      out += "- " + duration(m.dwell) + " \u00b7 " + hhmm(m.at) + " \u00b7 " + m.title + " \u00b7 " +
             std::to_string(m.id) + "\n";
    }
    if (moments.size() > momentsPerChapter) {
      out += "_(+" + std::to_string(moments.size() - momentsPerChapter) + " more)_\n";
    }
  }
  return Reply::text(out);
}

Reply GatewayRead::dayLongestChapter(const std::string& asked, Instant now) const {
  auto day = resolve(asked, now);
  if (!day) return unrecognized(asked);
  auto chapter = store().longestChapterBySpan(day->span.start, day->span.end);
  if (!chapter) return wire::reply::LongestChapter{};
  auto span = static_cast<std::int64_t>(std::llround(chapter->end.seconds - chapter->start.seconds));
  return wire::reply::LongestChapter{{wire::LongestChapterReport{headline(*chapter, placeholderLabel(chapter->id)), span}}};
}

Reply GatewayRead::dayTopSessions(const std::string& asked, Instant now) const {
  auto day = resolve(asked, now);
  if (!day) return unrecognized(asked);
  wire::TopSessionsReport report;
  report.day = day->day;
  for (const auto& [chapter, seconds] : store().topSessionsByAttended(day->span.start, day->span.end, topSessionsCount)) {
    report.sessions.push_back({headline(chapter, placeholderLabel(chapter.id)), seconds, chapter.id});
  }
  return wire::reply::TopSessions{{std::move(report)}};
}

Reply GatewayRead::dayAttention(const std::string& asked, Instant now) const {
  auto day = resolve(asked, now);
  if (!day) return unrecognized(asked);
  auto ledger = store().dayAttention(day->span.start, day->span.end);
  return wire::reply::Attention{
      {wire::AttentionReport{day->day, ledger.aiSeconds, ledger.humansSeconds, ledger.scrollingSeconds,
                             ledger.scrollingGlances}}};
}

}  // namespace quorvan::daemon
