#include "QuorvanDaemon/Gateway/Reads/SessionCards.h"

#include <set>

#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Refs/Entity.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon::SessionCards {

namespace {

std::string stamp(engine::Instant t) { return engine::WallClock::dayString(t) + " " + engine::WallClock::hhmm(t); }

// The first `cap` characters and "…" when the text is longer.
std::string cut(const std::string& text, std::size_t cap) {
  auto characters = text::graphemes(text);
  if (characters.size() <= cap) return text;
  std::string out;
  for (std::size_t i = 0; i < cap; ++i) out += characters[i];
  return out + "…";
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool isSpeakerLine(std::string_view line) { return startsWith(line, "User: ") || startsWith(line, "Assistant: "); }

std::optional<std::pair<std::size_t, std::string>> lastTurn(const std::string& text, const std::string& label) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    auto nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  const std::string prefix = label + ": ";
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!startsWith(lines[i], prefix)) continue;
    std::string joined = lines[i].substr(prefix.size());
    for (std::size_t j = i + 1; j < lines.size() && !isSpeakerLine(lines[j]); ++j) joined += " " + lines[j];
    auto single = engine::NoteCards::singleLine(joined);
    if (single.empty()) return std::nullopt;
    return std::make_pair(i, single);
  }
  return std::nullopt;
}

wire::SessionLink link(const std::string& tool, const std::string& session, engine::DataReader& reader) {
  std::string artifact = "artifact:" + tool + "/" + session;
  if (auto card = reader.card(artifact, true)) return wire::SessionLink{artifact, card->snippet};
  return wire::SessionLink{"session:" + tool + ":" + session, std::nullopt};
}

std::optional<engine::Instant> newestAt(const std::string& chat, engine::DataReader& reader) {
  auto parsed = engine::AgentSession::parseArtifact(chat);
  if (!parsed) return std::nullopt;
  auto moments = reader.sessionMoments(parsed->session, 1, 1);
  if (moments.empty()) return std::nullopt;
  return moments.front().at;
}

std::optional<std::string> continuesFrom(const std::string& cardID, engine::DataReader& reader) {
  for (const auto& n : reader.neighbours(cardID, 1, 12))
    if (n.role == engine::EdgeRole::continues) return n.id;
  return std::nullopt;
}

std::optional<std::pair<wire::SessionLink, std::optional<wire::SessionLink>>> trail(
    const std::vector<std::string>& refs, engine::DataReader& reader) {
  auto parent = engine::SessionRef::parent(refs);
  if (!parent) return std::nullopt;
  auto key = [](const engine::SessionRef::Parts& p) { return p.tool + ":" + p.session; };
  std::set<std::string> visited;
  if (auto first = engine::SessionRef::first(refs)) visited.insert(key(*first));
  visited.insert(key(*parent));
  auto current = *parent;
  for (int hop = 0; hop < trailSteps; ++hop) {
    auto moments = reader.sessionMoments(current.session, 1, 1);
    if (moments.empty()) break;
    auto above = engine::SessionRef::parent(reader.entities(moments.front().id));
    if (!above || visited.count(key(*above))) break;
    visited.insert(key(*above));
    current = *above;
  }
  auto startedBy = link(parent->tool, parent->session, reader);
  std::optional<wire::SessionLink> mainChat;
  if (!(current == *parent)) mainChat = link(current.tool, current.session, reader);
  return std::make_pair(startedBy, mainChat);
}

std::optional<wire::SessionBody> body(const std::string& cardID, const std::optional<std::string>& subKind,
                                      engine::DataReader& reader, const std::optional<engine::SessionRow>& row) {
  if (subKind != engine::AgentSession::sessionSubKind) return std::nullopt;
  auto parsed = engine::AgentSession::parseArtifact(cardID);
  if (!parsed) return std::nullopt;
  auto moments = reader.sessionMoments(parsed->session, momentsCap, momentChars);  // newest first
  wire::SessionBody out;

  std::vector<std::int64_t> ids;
  for (const auto& m : moments) ids.push_back(m.id);
  auto files = reader.momentFiles(ids);
  std::vector<std::string> seenFiles;
  std::set<std::string> fileSet;
  for (auto it = moments.rbegin(); it != moments.rend(); ++it) {
    auto f = files.find(it->id);
    if (f == files.end()) continue;
    for (const auto& path : f->second)
      if (fileSet.insert(path).second) seenFiles.push_back(path);
  }
  for (std::size_t i = 0; i < seenFiles.size() && i < filesCap; ++i) out.files.push_back(seenFiles[i]);
  out.filesMore = seenFiles.size() > filesCap ? static_cast<std::int64_t>(seenFiles.size() - filesCap) : 0;

  std::vector<std::string> tickets;
  std::set<std::int64_t> ticketSet;
  for (const auto& m : moments)
    for (auto id : engine::PromptIDs::ids(m.text))
      if (ticketSet.insert(id).second) tickets.push_back("m:" + std::to_string(id));
  for (std::size_t i = 0; i < tickets.size() && i < ticketsCap; ++i) out.tickets.push_back(tickets[i]);
  out.ticketsMore = tickets.size() > ticketsCap ? static_cast<std::int64_t>(tickets.size() - ticketsCap) : 0;

  // The last exchange: positions count from the newest moment (0), lines within it.
  struct Found {
    std::size_t moment;
    std::size_t line;
    std::string text;
  };
  std::optional<Found> ask, answer;
  for (std::size_t p = 0; p < moments.size() && !(ask && answer); ++p) {
    if (!ask)
      if (auto t = lastTurn(moments[p].text, "User")) ask = Found{p, t->first, t->second};
    if (!answer)
      if (auto t = lastTurn(moments[p].text, "Assistant")) answer = Found{p, t->first, t->second};
  }
  if (ask) {
    out.tail.push_back("User: " + cut(ask->text, askChars));
    bool newer = answer && (answer->moment < ask->moment || (answer->moment == ask->moment && answer->line > ask->line));
    out.tail.push_back(newer ? "Assistant: " + cut(answer->text, answerChars) : std::string("(no answer yet)"));
  } else if (answer) {
    out.tail.push_back("Assistant: " + cut(answer->text, answerChars));
  }

  if (row) {
    out.started = stamp(row->createdAt);
    out.lastActive = stamp(row->lastSeenAt);
  } else if (!moments.empty()) {
    out.started = stamp(moments.back().at);
    out.lastActive = stamp(moments.front().at);
  }
  out.continuesFrom = continuesFrom(cardID, reader);
  if (!moments.empty()) {
    if (auto t = trail(reader.entities(moments.front().id), reader)) {
      out.startedBy = t->first;
      out.mainChat = t->second;
    }
  }
  return out;
}

}  // namespace quorvan::daemon::SessionCards
