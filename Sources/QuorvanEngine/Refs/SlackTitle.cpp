#include "QuorvanEngine/Refs/SlackTitle.h"

#include <memory>

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Regex.h"

namespace quorvan::engine {

namespace {

std::string_view stripUnreadSuffix(std::string_view text) {
  static const Regex unread(R"(^\d+ new items?$)");
  std::size_t at = text.rfind(" - ");
  if (at == std::string_view::npos) return text;
  if (unread.fullMatch(text.substr(at + 3))) return text.substr(0, at);
  return text;
}

std::string_view stripBadge(std::string_view text) {
  while (!text.empty() && (text.front() == '!' || text.front() == ' ')) text.remove_prefix(1);
  return text;
}

}  // namespace

namespace SlackTitle {

std::optional<Parsed> parse(std::string_view title) {
  std::string_view t = reftext::trimHorizontal(title);
  if (!reftext::endsWith(t, " - Slack")) return std::nullopt;
  t.remove_suffix(8);
  t = stripUnreadSuffix(t);
  Kind kind = Kind::channel;
  std::string_view sep = " (Channel) - ";
  std::size_t at = t.find(sep);
  if (at == std::string_view::npos) {
    sep = " (DM) - ";
    kind = Kind::dm;
    at = t.find(sep);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view left = stripBadge(t.substr(0, at));
  std::string workspace(reftext::trimHorizontal(t.substr(at + sep.size())));
  if (workspace.empty()) return std::nullopt;
  Parsed p{kind, {}, workspace};
  if (kind == Kind::dm) {
    for (const auto& piece : reftext::split(left, ",", false)) {
      std::string name(reftext::trimHorizontal(piece));
      if (!name.empty()) p.names.push_back(std::move(name));
    }
    if (p.names.empty()) return std::nullopt;
  } else {
    std::string name(reftext::trimHorizontal(left));
    if (name.empty()) return std::nullopt;
    p.names.push_back(std::move(name));
  }
  return p;
}

}  // namespace SlackTitle

namespace SlackPeople {

std::vector<MomentSighting> sightings(std::string_view title) {
  std::vector<MomentSighting> out;
  auto p = SlackTitle::parse(title);
  if (!p || p->kind != SlackTitle::Kind::dm) return out;
  for (const auto& name : p->names) {
    std::string l = reftext::lower(name);
    if (l == "slackbot" || l == "slack") continue;
    out.push_back({name, std::nullopt, "from"});
  }
  return out;
}

}  // namespace SlackPeople

}  // namespace quorvan::engine
