#include "QuorvanEngine/Distil/Chapters/ArtifactRollup.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "QuorvanEngine/Distil/Chapters/ChapterPipeline.h"

namespace quorvan::engine {

std::vector<ArtifactEntity> ArtifactRollup::rollup(const MomentStore& store, const std::vector<Chapter>& chapters) {
  std::map<std::int64_t, std::int64_t> chapterOf;
  for (std::size_t i = 0; i < chapters.size(); ++i)
    for (auto id : chapters[i].momentIDs) chapterOf[id] = static_cast<std::int64_t>(i);
  struct Acc {
    std::int64_t seconds = 0;
    std::set<std::int64_t> chapters;
    std::optional<std::string> project;
    std::set<std::string> tickets;
    std::set<std::string> people;
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
  };
  std::map<std::string, Acc> acc;
  for (const auto& m : store.all()) {
    auto refs = store.refs(m.id);
    std::set<std::string> artifacts;
    std::optional<std::string> project;
    std::vector<std::string> tickets;
    for (const auto& r : refs) {
      if (r.starts_with("artifact:")) artifacts.insert(r);
      if (!project && r.starts_with("project:")) project = r;
      if (r.starts_with("ticket:")) tickets.push_back(r);
    }
    if (artifacts.empty()) continue;
    auto people = store.people(m.id);
    auto ch = chapterOf.find(m.id);
    for (const auto& a : artifacts) {
      auto& x = acc[a];
      x.seconds += m.dwellAttended;
      if (ch != chapterOf.end()) x.chapters.insert(ch->second);
      if (!x.project) x.project = project;
      x.tickets.insert(tickets.begin(), tickets.end());
      x.people.insert(people.begin(), people.end());
      x.first = std::min(x.first, m.id);
    }
  }
  std::vector<std::pair<std::int64_t, ArtifactEntity>> list;
  for (auto& [id, x] : acc)
    list.emplace_back(x.first, ArtifactEntity{id, x.seconds, {x.chapters.begin(), x.chapters.end()}, x.project,
                                              {x.tickets.begin(), x.tickets.end()},
                                              {x.people.begin(), x.people.end()}});
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
  });
  std::vector<ArtifactEntity> out;
  for (auto& [f, e] : list) out.push_back(std::move(e));
  return out;
}

Distilled Distil::pass(const MomentStore& store, Instant now) {
  Distilled d;
  d.chapters = ChapterCutter::cut(store.all(), 600, now);
  d.entities = EntityRank::rank(store);
  d.artifacts = ArtifactRollup::rollup(store, d.chapters);
  d.threads = Threads::view(store, d.chapters);
  return d;
}

}  // namespace quorvan::engine
