// The entity view written for agents: heading, identity, activity, session details,
// links, the company it keeps, its chapters and the other candidates.
#include <set>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

namespace {

using Reply = wire::GatewayResponse;

std::string entityPointInTime(engine::Instant at) {
  return engine::WallClock::dayString(at) + " " + engine::WallClock::hhmm(at);
}

std::string roleWord(engine::EdgeRole role) {
  switch (role) {
    case engine::EdgeRole::project: return "project";
    case engine::EdgeRole::company: return "company";
    case engine::EdgeRole::closes: return "closes";
    case engine::EdgeRole::member: return "member";
    case engine::EdgeRole::continues: return "continues";
  }
  return "project";
}

std::string link(const wire::SessionLink& l) {
  return l.name ? engine::NoteCards::singleLine(*l.name) + " (" + l.id + ")" : l.id;
}

}  // namespace

std::string GatewayRead::sessionLines(const wire::SessionBody& body) {
  std::string out;
  std::vector<std::string> when;
  if (body.started) when.push_back("started " + *body.started);
  if (body.lastActive) when.push_back("last active " + *body.lastActive);
  if (!when.empty()) out += "when: " + text::joined(when, " \u00b7 ") + "\n";
  if (!body.files.empty()) {
    auto n = static_cast<std::int64_t>(body.files.size());
    out += "files (" + std::to_string(n);
    if (body.filesMore >= 1) out += " of " + std::to_string(n + body.filesMore);
    out += "):\n";
    for (const auto& f : body.files) out += "  " + f + "\n";
  }
  if (!body.tickets.empty()) {
    out += "tickets: " + text::joined(body.tickets, " \u00b7 ");
    if (body.ticketsMore > 0) out += " \u00b7 \u2026 and " + std::to_string(body.ticketsMore) + " more";
    out += "\n";
  }
  if (!body.tail.empty()) {
    out += "tail:\n";
    for (const auto& t : body.tail) out += "  " + t + "\n";
  }
  if (body.continuesFrom) out += "continues from: " + *body.continuesFrom + "\n";
  if (body.startedBy) {
    out += "started by: " + link(*body.startedBy);
    if (body.mainChat) out += " \u00b7 main chat: " + link(*body.mainChat);
    out += "\n";
  }
  return out;
}

Reply GatewayRead::getEntity(const std::string& name) const {
  auto& r = store();
  const std::string noMatch = "No entity matching '" + name + "'.";
  std::string id;
  std::vector<std::string> others;
  if (auto alias = r.aliasOf(name)) {
    id = *alias;
  } else {
    auto found = r.resolveEntity(engine::Match::name(name), 4);
    if (found.empty()) {
      auto people = r.resolvePerson(engine::Match::name(name), 1);
      if (people.empty()) return Reply::text(noMatch);
      const auto& person = people.front().id;
      auto face = r.card(person, true);
      if (!face) return Reply::text(noMatch);
      std::string out = "# " + face->snippet.value_or(person) + " \u2014 person";
      if (face->state) out += " (" + *face->state + ")";
      out += "\nid: " + person + "\n";
      if (auto seen = r.lastSeenOf(person)) out += "last seen " + entityPointInTime(*seen) + "\n";
      return Reply::text(out);
    }
    id = found.front().id;
    for (std::size_t i = 1; i < found.size(); ++i) others.push_back(found[i].id);
  }
  auto face = r.card(id, true);
  if (!face) return Reply::text(noMatch);

  std::string out = "# " + face->snippet.value_or(id) + " \u2014 " + face->kind;
  if (face->state) out += " (" + *face->state + ")";
  out += "\nid: " + id + "\n";
  if (face->locator) out += "file: " + *face->locator + "\n";

  std::vector<std::string> activity;
  if (auto dwell = r.dwell(id); dwell >= 1) activity.push_back(duration(dwell));
  if (auto visits = r.visits(id); visits > 0) {
    activity.push_back(std::to_string(visits) + " visit" + (visits == 1 ? "" : "s"));
  }
  if (auto last = r.lastAt(id)) activity.push_back("last active " + entityPointInTime(*last));
  if (!activity.empty()) out += text::joined(activity, " \u00b7 ") + "\n";

  std::optional<engine::SessionRow> row;
  if (auto chat = engine::AgentSession::parseArtifact(id); chat && sessions) {
    try {
      row = sessions->session(chat->session);
    } catch (...) {
      row.reset();
    }
  }
  if (second) {
    if (auto body = second->sessionBody(id, face->state, row)) out += sessionLines(*body);
  }

  auto outLinks = r.neighbours(id, 1, 12);
  auto backLinks = r.backLinks(id, 12);
  std::set<std::string> linked;
  if (!outLinks.empty() || !backLinks.empty()) {
    out += "\n## linked\n";
    for (const auto& l : outLinks) {
      linked.insert(l.id);
      out += "- " + label(l.id) + " (" + roleWord(l.role) + ")\n";
    }
    for (const auto& l : backLinks) {
      linked.insert(l.id);
      out += "- " + label(l.id) + " (" + roleWord(l.role) + " \u2190)\n";
    }
  }
  std::vector<std::string> company;
  for (const auto& c : r.affinityNeighbours(id, 8)) {
    if (!linked.count(c.id)) company.push_back(label(c.id));
  }
  if (!company.empty()) {
    out += "\n## seen with\n";
    for (const auto& c : company) out += "- " + c + "\n";
  }
  auto chapters = r.chaptersLinking(id, 10);
  if (!chapters.empty()) {
    out += "\n## chapters\n";
    for (const auto& c : chapters) {
      out += "- " + entityPointInTime(c.start) + " \u00b7 " + headline(c, std::nullopt) + " \u00b7 " + c.id + "\n";
    }
  }
  if (!others.empty()) {
    std::vector<std::string> labels;
    for (const auto& o : others) labels.push_back(label(o));
    out += "\nalso matched: " + text::joined(labels, " \u00b7 ") + "\n";
  }
  return Reply::text(out);
}

}  // namespace quorvan::daemon
