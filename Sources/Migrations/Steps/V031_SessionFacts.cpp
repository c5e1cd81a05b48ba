#include "Migrations/Steps/V031_SessionFacts.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V031_SessionFacts;

const char* const V031_SessionFacts::sourceChecksum =
    "14a471e07d86f0277b3afde77149468aac35384aa19f50ad0e817ea1d1f90e0f";

namespace {
namespace AgentSession = engine::AgentSession;

const std::vector<std::string> columns{"tool", "session", "title", "cwd", "locator", "parent", "first_seen", "last_seen"};
constexpr const char* renames = "names the first boot would change";

struct Card {
  std::string id, tool, session, name;
  std::optional<std::string> locator;
  std::string ref() const { return "session:" + tool + ":" + session; }
};

bool tableExists(sql::Connection& db, const char* name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 {std::string(name)})
             .value_or(0) > 0;
}

std::pair<std::vector<Card>, std::int64_t> cards(sql::Connection& db) {
  std::vector<Card> out;
  std::int64_t skipped = 0;
  if (!tableExists(db, "entity")) return {out, 0};
  db.forEach("SELECT id, name, locator FROM entity WHERE kind = 'artifact' AND sub_kind = ? ORDER BY id",
             {std::string(AgentSession::sessionSubKind)}, [&](const sql::Row& r) {
               const auto id = r.get<std::string>(0);
               if (auto parsed = AgentSession::parseArtifact(id))
                 out.push_back({id, parsed->tool, parsed->session, r.get<std::optional<std::string>>(1).value_or(""),
                                r.get<std::optional<std::string>>(2)});
               else
                 ++skipped;
             });
  return {out, skipped};
}

std::vector<Card> missing(sql::Connection& db) {
  auto all = cards(db).first;
  if (!tableExists(db, "session_facts")) return all;
  std::set<std::string> have;
  db.forEach("SELECT tool, session FROM session_facts", {}, [&](const sql::Row& r) {
    have.insert("session:" + r.get<std::string>(0) + ":" + r.get<std::string>(1));
  });
  std::erase_if(all, [&](const Card& c) { return have.contains(c.ref()); });
  return all;
}

std::string lastComponent(const std::string& folder) {
  std::string last, piece;
  for (char ch : folder + "/") {
    if (ch == '/') {
      if (!piece.empty()) last = piece;
      piece.clear();
    } else {
      piece += ch;
    }
  }
  return last;
}

std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

std::optional<std::string> Step::pick(std::vector<std::string> candidates, const std::string& tool,
                                      const std::string& name) {
  std::sort(candidates.begin(), candidates.end());
  if (candidates.empty()) return std::nullopt;
  const std::string lead = tool + " \u00B7 ";
  if (name.rfind(lead, 0) == 0) {
    const auto base = name.substr(lead.size());
    for (const auto& folder : candidates)
      if (lastComponent(folder) == base) return folder;
  }
  return candidates.front();
}

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "session_facts")) return Adoption::no("no `session_facts` table");
  if (const auto owed = missing(db); !owed.empty())
    return Adoption::no(n(static_cast<std::int64_t>(owed.size())) + " stored session card(s) have no `session_facts` row");
  return Adoption::yes("every stored session card has its `session_facts` row");
}

Tally Step::apply(sql::Connection& db) {
  db.execute(
      "CREATE TABLE IF NOT EXISTS session_facts (tool TEXT NOT NULL, session TEXT NOT NULL, title TEXT, cwd TEXT, "
      "locator TEXT, parent TEXT, first_seen REAL NOT NULL, last_seen REAL NOT NULL, PRIMARY KEY (tool, session))");
  const auto [all, skipped] = cards(db);
  const auto owed = missing(db);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  std::map<std::string, std::pair<double, double>> spans;
  std::map<std::string, std::set<std::string>> folders, parents;
  if (tableExists(db, "moment_entity") && tableExists(db, "moment")) {
    db.forEach(
        "SELECT me.entity AS ref, MIN(m.at) AS first, MAX(m.at) AS last\nFROM moment_entity me JOIN moment m ON m.id = "
        "me.moment\nWHERE me.entity LIKE 'session:%' GROUP BY me.entity",
        {}, [&](const sql::Row& r) { spans[r.get<std::string>(0)] = {r.get<double>(1), r.get<double>(2)}; });
    db.forEach(
        "SELECT DISTINCT a.entity AS ref, b.entity AS other\nFROM moment_entity a JOIN moment_entity b ON b.moment = "
        "a.moment\nWHERE a.entity LIKE 'session:%' AND (b.entity LIKE 'cwd:%' OR b.entity LIKE 'parent:%')",
        {}, [&](const sql::Row& r) {
          const auto ref = r.get<std::string>(0), other = r.get<std::string>(1);
          if (other.rfind("cwd:", 0) == 0)
            folders[ref].insert(other.substr(4));
          else if (auto parent = engine::SessionRef::parseParent(other))
            parents[ref].insert(parent->session);
        });
  }
  std::map<std::string, std::optional<std::string>> projectOfFolder;  // nullopt: belongs to no project
  std::map<std::string, std::vector<std::string>> foldersOfProject;
  if (tableExists(db, "folder_repo"))
    db.forEach("SELECT folder, root, host, path FROM folder_repo", {}, [&](const sql::Row& r) {
      const auto folder = r.get<std::string>(0);
      const auto root = r.get<std::optional<std::string>>(1), host = r.get<std::optional<std::string>>(2),
                 path = r.get<std::optional<std::string>>(3);
      if (!root) {
        projectOfFolder[folder] = std::nullopt;
      } else if (host && path) {
        const auto project = "project:" + *host + "/" + *path;
        projectOfFolder[folder] = project;
        foldersOfProject[project].push_back(folder);
      }
    });
  std::map<std::string, std::set<std::string>> projectsOfCard;
  if (tableExists(db, "entity_link"))
    db.forEach("SELECT src, dst FROM entity_link WHERE role = ? AND src LIKE 'artifact:%'", {std::string("project")},
               [&](const sql::Row& r) { projectsOfCard[r.get<std::string>(0)].insert(r.get<std::string>(1)); });
  std::set<std::string> titledCodex;
  if (tableExists(db, "mined_title"))
    for (auto& ref : db.column<std::string>(
             "SELECT ref FROM mined_title WHERE ref LIKE 'session:codex:%' AND title IS NOT NULL"))
      titledCodex.insert(std::move(ref));

  const auto fill = [&](const Card& card) -> std::pair<std::optional<std::string>, std::optional<std::string>> {
    const auto ref = card.ref();
    std::vector<std::string> own;
    if (auto f = folders.find(ref); f != folders.end()) own.assign(f->second.begin(), f->second.end());
    std::optional<std::string> cwd;
    const auto generic = card.tool + " session " + card.session.substr(0, 8);
    if (card.name != generic) {
      if (auto projects = projectsOfCard.find(card.id); projects != projectsOfCard.end() && !projects->second.empty()) {
        std::vector<std::string> inProject;
        for (const auto& folder : own)
          if (auto p = projectOfFolder.find(folder);
              p != projectOfFolder.end() && p->second && projects->second.contains(*p->second))
            inProject.push_back(folder);
        cwd = pick(inProject, card.tool, card.name);
        if (!cwd) {
          std::vector<std::string> listed;
          for (const auto& project : projects->second)
            if (auto l = foldersOfProject.find(project); l != foldersOfProject.end())
              listed.insert(listed.end(), l->second.begin(), l->second.end());
          cwd = pick(listed, card.tool, card.name);
        }
      } else {
        std::vector<std::string> unowned;
        for (const auto& folder : own)
          if (auto p = projectOfFolder.find(folder); p != projectOfFolder.end() && !p->second) unowned.push_back(folder);
        cwd = pick(unowned, card.tool, card.name);
      }
    }
    if (card.tool == "codex" && titledCodex.contains(ref)) return {cwd, std::nullopt};
    const auto derived = AgentSession::name(card.tool, card.session, engine::AgentSessionFacts{cwd, std::nullopt, std::nullopt});
    return {cwd, derived == card.name ? std::nullopt : std::optional<std::string>(card.name)};
  };

  std::int64_t filled = 0, changed = 0;
  for (const auto& card : owed) {
    const auto [cwd, title] = fill(card);
    const auto ref = card.ref();
    std::optional<std::string> parent;
    if (auto p = parents.find(ref); p != parents.end() && !p->second.empty()) parent = *p->second.begin();
    const auto span = spans.contains(ref) ? spans[ref] : std::pair<double, double>{now, now};
    db.execute(
        "INSERT OR IGNORE INTO session_facts (tool, session, title, cwd, locator, parent, first_seen, last_seen)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {card.tool, card.session, title, cwd, card.locator, parent, span.first, span.second});
    filled += db.changes();
  }
  for (const auto& card : owed) {
    if (card.tool == "codex" && titledCodex.contains(card.ref())) continue;
    const auto row = db.queryOne("SELECT title, cwd FROM session_facts WHERE tool = ? AND session = ?",
                                 {card.tool, card.session});
    if (!row) continue;
    const engine::AgentSessionFacts facts{row->get<std::optional<std::string>>(1),
                                          row->get<std::optional<std::string>>(0), std::nullopt};
    if (AgentSession::name(card.tool, card.session, facts) != card.name) ++changed;
  }
  return Tally({{"session cards", static_cast<std::int64_t>(all.size())},
                {"rows filled", filled},
                {"session cards skipped", skipped},
                {renames, changed}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto changed = t[renames], filled = t["rows filled"];
  if (!changed || !filled) throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its numbers");
  const auto found = db.column<std::string>("SELECT name FROM pragma_table_info('session_facts')");
  if (found != columns) {
    std::string list;
    for (const auto& name : found) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    throw VerifyFailure(id, "`session_facts` has its eight columns", "found [" + list + "]");
  }
  if (const auto owed = missing(db); !owed.empty())
    throw VerifyFailure(id, "every stored session card has its row",
                        n(static_cast<std::int64_t>(owed.size())) + " card(s) have none after the fill");
  if (*changed != 0)
    throw VerifyFailure(id, "no stored session card is renamed on the first boot",
                        std::string(renames) + ": " + n(*changed));
}

}  // namespace quorvan::migrations::steps
