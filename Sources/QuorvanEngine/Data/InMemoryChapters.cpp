// Chapters of the in-memory store: reconciled from distillation with sealed chapters
// protected, read back with their members, links, subjects, dwell and titles.
#include <algorithm>

#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace quorvan::engine {

namespace {
bool byStartThenID(const DistChapter& a, const DistChapter& b) {
  if (a.start.seconds != b.start.seconds) return a.start < b.start;
  return a.id < b.id;
}
}  // namespace

DistChapter InMemoryDataStore::materialize(const DistChapter& stored) const {
  DistChapter c = stored;
  std::sort(c.momentIDs.begin(), c.momentIDs.end());
  c.links.clear();
  if (auto l = chapterLinks_.find(c.id); l != chapterLinks_.end()) c.links.assign(l->second.begin(), l->second.end());
  if (c.sealed) {
    auto d = chapterDwellByID_.find(c.id);
    c.dwell = d == chapterDwellByID_.end() ? 0 : d->second;
  } else {
    c.dwell = 0;
    for (auto id : stored.momentIDs)
      if (auto m = rows_.find(id); m != rows_.end()) c.dwell += m->second.dwellAttended;
  }
  return c;
}

void InMemoryDataStore::reconcileChapters(const std::vector<DistChapter>& chapters) {
  Guard g(lock_);
  for (const auto& c : chapters)
    if (auto it = chapterRows_.find(c.id); it != chapterRows_.end() && it->second.sealed)
      throw SealedChapterCollision(c.id);
  std::erase_if(chapterRows_, [](const auto& entry) { return !entry.second.sealed; });
  for (const auto& c : chapters) {
    chapterRows_[c.id] = c;
    if (c.sealed) {
      std::int64_t dwell = 0;
      for (auto id : c.momentIDs)
        if (auto m = rows_.find(id); m != rows_.end()) dwell += m->second.dwellAttended;
      chapterDwellByID_[c.id] = dwell;
    }
    auto& links = chapterLinks_[c.id];
    links.insert(c.links.begin(), c.links.end());
  }
}

void InMemoryDataStore::putChapterSubjects(const std::string& chapter, const std::vector<ChapterSubject>& subjects) {
  Guard g(lock_);
  chapterSubjectsByID_[chapter] = subjects;
}

void InMemoryDataStore::attachChapterLink(const std::string& chapter, const std::string& ref) {
  Guard g(lock_);
  chapterLinks_[chapter].insert(ref);
}

void InMemoryDataStore::titleChapter(const std::string& chapter, const std::string& title) {
  Guard g(lock_);
  if (auto it = chapterRows_.find(chapter); it != chapterRows_.end()) it->second.titleState = TitleState::titled(title);
}

void InMemoryDataStore::titleChapter(const std::string& chapter, const std::string& title, const std::string& key) {
  Guard g(lock_);
  titleChapter(chapter, title);
  if (chapterRows_.count(chapter)) chapterTitleKeyByID_[chapter] = key;
}

std::map<std::string, std::string> InMemoryDataStore::chapterTitleKeys() {
  Guard g(lock_);
  std::map<std::string, std::string> out;
  for (const auto& [id, c] : chapterRows_) {
    if (!c.titleState.title()) continue;
    if (auto k = chapterTitleKeyByID_.find(id); k != chapterTitleKeyByID_.end()) out[id] = k->second;
  }
  return out;
}

std::vector<MemberName> InMemoryDataStore::chapterMemberNames(const std::string& chapter) {
  Guard g(lock_);
  std::vector<MemberName> out;
  // The members in chapterMoments' order and titles; the app comes from the moment.
  for (const auto& m : chapterMoments(chapter)) {
    auto it = rows_.find(m.id);
    out.push_back(MemberName{m.title, it == rows_.end() ? std::string() : it->second.app, m.dwell});
  }
  return out;
}

std::vector<ChapterMoment> InMemoryDataStore::chapterMoments(const std::string& chapter) {
  Guard g(lock_);
  auto ch = chapterRows_.find(chapter);
  if (ch == chapterRows_.end()) return {};
  std::vector<ChapterMoment> out;
  for (auto id : ch->second.momentIDs)
    if (auto m = rows_.find(id); m != rows_.end())
      out.push_back(ChapterMoment{id, overlaid(m->second), m->second.dwellAttended, m->second.at});
  std::stable_sort(out.begin(), out.end(), [](const ChapterMoment& a, const ChapterMoment& b) {
    if (a.dwell != b.dwell) return a.dwell > b.dwell;
    return a.id < b.id;
  });
  return out;
}

std::optional<DistChapter> InMemoryDataStore::chapter(const std::string& id) {
  Guard g(lock_);
  if (auto it = chapterRows_.find(id); it != chapterRows_.end()) return materialize(it->second);
  return std::nullopt;
}

std::vector<DistChapter> InMemoryDataStore::chapters() {
  Guard g(lock_);
  std::vector<DistChapter> out;
  for (const auto& [id, c] : chapterRows_) out.push_back(c);
  std::sort(out.begin(), out.end(), byStartThenID);
  for (auto& c : out) c = materialize(c);
  return out;
}

std::vector<ChapterSubject> InMemoryDataStore::chapterSubjects(const std::string& chapter) {
  Guard g(lock_);
  auto it = chapterSubjectsByID_.find(chapter);
  if (it == chapterSubjectsByID_.end()) return {};
  std::vector<ChapterSubject> out = it->second;
  std::stable_sort(out.begin(), out.end(), [](const ChapterSubject& a, const ChapterSubject& b) {
    if (a.dwell != b.dwell) return a.dwell > b.dwell;
    return a.subject < b.subject;
  });
  return out;
}

std::int64_t InMemoryDataStore::chapterDwell(const std::string& subject) {
  Guard g(lock_);
  std::int64_t sum = 0;
  for (const auto& [id, subjects] : chapterSubjectsByID_)
    for (const auto& s : subjects)
      if (s.subject == subject) sum += s.dwell;
  return sum;
}

std::vector<DistChapter> InMemoryDataStore::chaptersInSpan(Instant from, Instant to) {
  Guard g(lock_);
  std::vector<DistChapter> out;
  for (const auto& [id, c] : chapterRows_)
    if (from <= c.start && c.start <= to) out.push_back(c);
  std::sort(out.begin(), out.end(), byStartThenID);
  for (auto& c : out) c = materialize(c);
  return out;
}

std::vector<DistChapter> InMemoryDataStore::chaptersLinking(const std::string& ref, std::int64_t cap) {
  Guard g(lock_);
  std::vector<DistChapter> out;
  for (const auto& [id, c] : chapterRows_) {
    DistChapter m = materialize(c);
    if (std::find(m.links.begin(), m.links.end(), ref) != m.links.end()) out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(), [](const DistChapter& a, const DistChapter& b) {
    if (a.start.seconds != b.start.seconds) return a.start > b.start;
    return a.id < b.id;
  });
  const std::size_t n = cap < 0 ? 0 : static_cast<std::size_t>(cap);
  if (out.size() > n) out.resize(n);
  return out;
}

std::optional<std::string> InMemoryDataStore::chapterTitleOf(std::int64_t id) {
  Guard g(lock_);
  for (const auto& [cid, c] : chapterRows_) {
    const std::string* title = c.titleState.title();
    if (!title) continue;
    if (std::find(c.momentIDs.begin(), c.momentIDs.end(), id) != c.momentIDs.end()) return *title;
  }
  return std::nullopt;
}

}  // namespace quorvan::engine
