#include "QuorvanEngine/Refs/PersonResolver.h"

#include <algorithm>
#include <limits>

#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine {

namespace PersonResolver {

bool isRoleName(std::string_view name) {
  std::string l = reftext::lower(name);
  for (std::string_view w : {"notetaker", "note taker", "fireflies", "room", "otter.ai", "read.ai", "recall.ai"})
    if (reftext::contains(l, w)) return true;
  for (std::string_view w : {"guest", "iphone", "ipad", "conference", "unknown"})
    if (l == w) return true;
  return false;
}

PersonSlot slot(std::string_view word) {
  static const std::map<std::string, PersonSlot, std::less<>> slots{
      {"from", PersonSlot::from},           {"to", PersonSlot::to},           {"cc", PersonSlot::cc},
      {"sender", PersonSlot::sender},       {"member", PersonSlot::memberList}, {"author", PersonSlot::commitAuthor},
      {"tile", PersonSlot::callTile},       {"attendee", PersonSlot::attendee}};
  auto it = slots.find(word);
  return it == slots.end() ? PersonSlot::looseText : it->second;
}

std::vector<Person> cluster(const std::vector<Sighting>& sightings, const std::set<std::string>& selfEmails,
                            const std::set<std::string>& selfNames, std::string_view maybeScope) {
  static const std::set<std::string, std::less<>> automated{"no-reply", "noreply", "notifications", "notification",
                                                            "support",  "billing", "help",          "hello",
                                                            "admin",    "info",    "donotreply",    "mailer-daemon"};
  std::set<std::string> emails, names;
  for (const auto& e : selfEmails) emails.insert(reftext::lower(e));
  for (const auto& n : selfNames) names.insert(reftext::lower(n));
  std::map<std::string, Person> sure, maybe;
  for (const auto& s : sightings) {
    if (s.slot == PersonSlot::cc || s.slot == PersonSlot::memberList || s.slot == PersonSlot::looseText) continue;
    if (s.name && isRoleName(*s.name)) continue;
    if (s.name && !s.email) {
      if (names.count(reftext::lower(*s.name))) continue;
      std::string id = "maybe:" + std::string(maybeScope) + ":" + *s.name;
      if (!maybe.count(id)) maybe[id] = Person{id, {}, {*s.name}, false};
      continue;
    }
    if (!s.email) continue;
    std::string e = reftext::lower(*s.email);
    if (emails.count(e)) continue;
    auto pieces = reftext::split(e, "@", true);
    if (pieces.empty()) continue;
    const std::string& local = pieces[0];
    if (automated.count(local) || reftext::contains(e, "[bot]") || reftext::endsWith(local, "-bot")) continue;
    Person& p = sure[e];
    if (p.id.empty()) p.id = "person:" + e;
    if (s.name && std::find(p.names.begin(), p.names.end(), *s.name) == p.names.end()) p.names.push_back(*s.name);
    p.emails = {e};
    p.isSure = true;
  }
  std::vector<Person> out;
  std::vector<Person> sorted;
  for (auto& [k, p] : sure) sorted.push_back(std::move(p));
  std::sort(sorted.begin(), sorted.end(), [](const Person& a, const Person& b) { return a.id < b.id; });
  out = std::move(sorted);
  for (auto& [id, p] : maybe) out.push_back(std::move(p));  // the map keeps ids ascending
  return out;
}

}  // namespace PersonResolver

namespace LooseConfirm {

std::optional<std::string> confirm(std::string_view name, const std::vector<Person>& among) {
  std::string l = reftext::lower(name);
  std::optional<std::string> found;
  int count = 0;
  for (const auto& p : among) {
    if (!p.isSure) continue;
    bool named = std::any_of(p.names.begin(), p.names.end(), [&](const std::string& n) { return reftext::lower(n) == l; });
    if (!named) continue;
    ++count;
    found = p.id;
  }
  return count == 1 ? found : std::nullopt;
}

}  // namespace LooseConfirm

std::vector<Resolved> RosterMatcher::resolve(const std::vector<std::string>& tiles, const std::vector<Invite>& invite) {
  std::vector<Resolved> out;
  for (const auto& t : tiles) {
    if (PersonResolver::isRoleName(t)) {
      out.push_back(Resolved::maybe(t));
      continue;
    }
    std::string l = reftext::lower(t);
    const Invite* match = nullptr;
    int count = 0;
    for (const auto& inv : invite) {
      std::string o = reftext::lower(inv.name);
      if (l == o || reftext::startsWith(o, l + " ") || reftext::startsWith(l, o + " ")) {
        ++count;
        match = &inv;
      }
    }
    if (count == 1) {
      knownFaces_[l] = match->email;
      out.push_back(Resolved::makeSure(t, match->email));
    } else if (auto it = knownFaces_.find(l); it != knownFaces_.end()) {
      out.push_back(Resolved::makeSure(t, it->second));
    } else {
      out.push_back(Resolved::maybe(t));
    }
  }
  return out;
}

void NeverTrackList::neverEmail(std::string_view email) { emails_.insert(reftext::lower(email)); }
void NeverTrackList::neverDomain(std::string_view domain) { domains_.insert(reftext::lower(domain)); }

bool NeverTrackList::isBlocked(std::string_view value) const {
  std::string v = reftext::lower(value);
  if (emails_.count(v)) return true;
  auto pieces = reftext::split(v, "@", true);
  if (pieces.empty()) return false;
  return domains_.count(pieces.back()) > 0;
}

std::string BindingBook::personID(std::string_view email) {
  std::string e = reftext::lower(email);
  if (auto it = idByEmail_.find(e); it != idByEmail_.end()) return it->second;
  firstSeen_[e] = seq_++;
  return idByEmail_[e] = "person:" + e;
}

void BindingBook::merge(std::string_view a, std::string_view b, std::string evidence) {
  std::string la = reftext::lower(a), lb = reftext::lower(b);
  personID(la);
  personID(lb);
  auto seen = [&](const std::string& e) {
    auto it = firstSeen_.find(e);
    return it == firstSeen_.end() ? std::numeric_limits<std::int64_t>::max() : it->second;
  };
  const std::string& winner = seen(lb) < seen(la) ? lb : la;
  const std::string& loser = &winner == &lb ? la : lb;
  std::string w = idByEmail_[winner], l = idByEmail_[loser];
  if (w == l) return;
  Merge m{l, {}, std::move(evidence), false};
  for (auto& [e, id] : idByEmail_)
    if (id == l) {
      id = w;
      m.emails.push_back(e);
    }
  mergeLog_.push_back(std::move(m));
}

void BindingBook::undoLastMerge() {
  for (auto it = mergeLog_.rbegin(); it != mergeLog_.rend(); ++it) {
    if (it->undone) continue;
    for (const auto& e : it->emails) idByEmail_[e] = it->loserID;
    it->undone = true;
    return;
  }
}

std::optional<std::string> BindingBook::lastMergeEvidence() const {
  if (mergeLog_.empty()) return std::nullopt;
  return mergeLog_.back().evidence;
}

void BindingBook::forget(std::string_view email) {
  auto it = idByEmail_.find(reftext::lower(email));
  if (it == idByEmail_.end()) return;
  std::string id = it->second;
  for (auto i = idByEmail_.begin(); i != idByEmail_.end();) {
    if (i->second == id) {
      firstSeen_.erase(i->first);
      i = idByEmail_.erase(i);
    } else {
      ++i;
    }
  }
}

void BindingBook::wipe() {
  idByEmail_.clear();
  firstSeen_.clear();
  mergeLog_.clear();
  seq_ = 0;
}

}  // namespace quorvan::engine
