#include "QuorvanEngine/Refs/Tickets.h"

#include <algorithm>

#include "QuorvanEngine/Refs/Address.h"
#include "QuorvanEngine/Refs/Company.h"
#include "QuorvanEngine/Refs/ProjectResolver.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

bool allLettersOrDigits(std::string_view s, bool digitsOnly) {
  for (const auto& sc : reftext::scalars(s))
    if (digitsOnly ? !reftext::isDigit(sc.cp) : !reftext::isLetterOrDigit(sc.cp)) return false;
  return true;
}

}  // namespace

void TicketRegistry::learn(std::string_view prefix, std::string_view site) {
  sitesByPrefix_[reftext::upper(prefix)].insert(std::string(site));
}

std::optional<std::string> TicketRegistry::site(std::string_view prefix) const {
  auto it = sitesByPrefix_.find(reftext::upper(prefix));
  if (it == sitesByPrefix_.end() || it->second.size() != 1) return std::nullopt;
  return *it->second.begin();
}

namespace RepoTicket {

std::optional<RepoLink> from(std::string_view url) {
  auto uri = Uri::parse(url);
  if (!uri || !uri->host) return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  auto s = reftext::split(uri->path, "/", true);
  if (host == Forges::github || host == Forges::bitbucket) {
    if (s.size() < 4 || !reftext::allAsciiDigits(s[3])) return std::nullopt;
    std::string project = host + "/" + s[0] + "/" + s[1];
    std::string id = project + "#" + s[3];
    if (s[2] == "issues") return RepoLink::ticket(id, project);
    if (s[2] == (host == Forges::github ? "pull" : "pull-requests")) return RepoLink::pullRequest(id, project);
    return std::nullopt;
  }
  if (host == Forges::gitlab) {
    auto dash = std::find(s.begin(), s.end(), "-");
    if (dash == s.end()) return std::nullopt;
    auto i = static_cast<std::size_t>(dash - s.begin());
    if (i < 2 || i + 2 >= s.size() || !reftext::allAsciiDigits(s[i + 2])) return std::nullopt;
    std::vector<std::string> group(s.begin(), dash);
    std::string project = host + "/" + text::joined(group, "/");
    std::string id = project + "#" + s[i + 2];
    if (s[i + 1] == "issues") return RepoLink::ticket(id, project);
    if (s[i + 1] == "merge_requests") return RepoLink::pullRequest(id, project);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace RepoTicket

namespace SpokenTicket {

std::optional<std::string> tidyCode(std::string_view text) {
  auto pieces = reftext::split(reftext::trimHorizontal(text), "-", true);
  if (pieces.size() != 2) return std::nullopt;
  auto first = reftext::scalars(pieces[0]);
  if (first.empty() || !reftext::isLetter(first[0].cp) || !allLettersOrDigits(pieces[0], false)) return std::nullopt;
  if (!allLettersOrDigits(pieces[1], true)) return std::nullopt;
  return reftext::upper(pieces[0]) + "-" + pieces[1];
}

std::string prefix(std::string_view code) {
  auto pieces = reftext::split(code, "-", true);
  return pieces.empty() ? std::string() : pieces[0];
}

std::optional<std::string> fromText(std::string_view text, const TicketRegistry& registry) {
  auto code = tidyCode(text);
  if (!code) return std::nullopt;
  auto site = registry.site(prefix(*code));
  if (!site) return std::nullopt;
  return "ticket:" + *site + ":" + *code;
}

std::optional<std::string> fromTrackerURL(std::string_view url, TicketRegistry& registry) {
  auto uri = Uri::parse(url);
  if (!uri || !uri->host) return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  if (!reftext::endsWith(host, "." + std::string(Forges::jiraCloud))) return std::nullopt;
  auto s = reftext::split(uri->path, "/", true);
  if (s.size() < 2 || s[0] != "browse") return std::nullopt;
  auto code = tidyCode(s[1]);
  if (!code) return std::nullopt;
  registry.learn(prefix(*code), host);
  return "ticket:" + host + ":" + *code;
}

}  // namespace SpokenTicket

namespace TicketResolver {

std::optional<TicketEntity> fromURL(std::string_view url, TicketRegistry& registry,
                                    const std::map<std::string, std::string>& vendors,
                                    const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                                    const std::set<std::string>& suffixes) {
  auto c = Address::canonical(url);
  if (!c) return std::nullopt;
  auto uri = Uri::parse(*c);
  if (!uri || !uri->host) return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  auto link = RepoTicket::from(*c);
  if (link && link->kind == RepoLink::Kind::ticket)
    return TicketEntity{link->id, "project:" + link->project, ProjectResolver::company(link->project)};
  auto r = SpokenTicket::fromTrackerURL(*c, registry);
  if (!r) return std::nullopt;
  return TicketEntity{*r, std::nullopt, Company::from(host, vendors, freemail, vendorOwn, suffixes)};
}

}  // namespace TicketResolver

namespace TicketBackfill {

std::vector<Found> sweep(std::string_view familyPrefix, std::string_view site, const std::vector<std::int64_t>& momentIDs,
                         const std::function<std::optional<std::string>(std::int64_t)>& textOf) {
  std::string family = reftext::upper(familyPrefix);
  std::set<std::string> seen;
  std::vector<Found> results;
  for (auto id : momentIDs) {
    auto text = textOf(id);
    if (!text) continue;
    std::vector<std::string> tokens;
    std::string current;
    for (const auto& sc : reftext::scalars(*text)) {
      if (reftext::isLetterOrDigit(sc.cp) || sc.cp == '-') {
        current.append(*text, sc.begin, sc.end - sc.begin);
      } else if (!current.empty()) {
        tokens.push_back(std::move(current));
        current.clear();
      }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    for (const auto& token : tokens) {
      auto code = SpokenTicket::tidyCode(token);
      if (!code || SpokenTicket::prefix(*code) != family) continue;
      std::string ref = "ticket:" + std::string(site) + ":" + *code;
      if (seen.insert(std::to_string(id) + "|" + ref).second) results.push_back({id, ref});
    }
  }
  return results;
}

}  // namespace TicketBackfill

namespace CloseLink {

std::vector<std::string> tickets(std::string_view text) {
  static const std::set<std::string, std::less<>> keywords{"close",   "closes", "closed",  "fix",     "fixes",
                                                           "fixed",   "resolve", "resolves", "resolved"};
  constexpr std::string_view trimSet = "(),.;:*`[]<>";
  // Words split at spaces, line feeds and tabs; a line feed right after a carriage
  // return is one character with it (CR LF) and does not separate.
  std::vector<std::string> merged;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool crlf = c == '\n' && i > 0 && text[i - 1] == '\r';
    if ((c == ' ' || c == '\n' || c == '\t') && !crlf) {
      if (!current.empty()) merged.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) merged.push_back(std::move(current));
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
    std::string k = reftext::lower(reftext::trimChars(merged[i], trimSet));
    if (!keywords.count(k)) continue;
    std::string n(reftext::trimChars(merged[i + 1], trimSet));
    std::optional<std::string> code;
    if (n.size() >= 2 && n[0] == '#' && reftext::allAsciiDigits(std::string_view(n).substr(1)))
      code = n;
    else
      code = SpokenTicket::tidyCode(n);
    if (!code) continue;
    if (std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(*code);
  }
  return out;
}

}  // namespace CloseLink

}  // namespace quorvan::engine
