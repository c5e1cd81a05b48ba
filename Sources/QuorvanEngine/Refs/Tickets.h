// Tickets: forge issues and pull requests (GitHub, GitLab, Bitbucket), Jira Cloud
// tickets, and ticket codes such as ABC-123 in text.
//  - RepoTicket reads a forge issue or pull-request address as a RepoLink;
//  - SpokenTicket tidies codes, reads tracker addresses and resolves a bare code once
//    its prefix has been seen on exactly one tracker site;
//  - TicketRegistry learns which sites a code prefix was seen on (no lock: one owner
//    keeps it on one thread);
//  - TicketResolver, TicketBackfill and CloseLink serve distillation.
// Everything but TicketRegistry is pure and safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvan::engine {

namespace Forges {
inline constexpr std::string_view github = "github.com";
inline constexpr std::string_view gitlab = "gitlab.com";
inline constexpr std::string_view bitbucket = "bitbucket.org";
inline constexpr std::string_view jiraCloud = "atlassian.net";
}  // namespace Forges

struct RepoLink {
  enum class Kind { ticket, pullRequest };
  Kind kind = Kind::ticket;
  std::string id;       // "<host>/<owner>/<repo>#<number>" (GitLab: group path)
  std::string project;  // "<host>/<owner>/<repo>"
  static RepoLink ticket(std::string id, std::string project) { return {Kind::ticket, std::move(id), std::move(project)}; }
  static RepoLink pullRequest(std::string id, std::string project) {
    return {Kind::pullRequest, std::move(id), std::move(project)};
  }
  friend bool operator==(const RepoLink&, const RepoLink&) = default;
};

class TicketRegistry {
 public:
  void learn(std::string_view prefix, std::string_view site);
  // The one site the prefix was seen on; none when unknown or ambiguous.
  std::optional<std::string> site(std::string_view prefix) const;
  void wipe() { sitesByPrefix_.clear(); }

 private:
  std::map<std::string, std::set<std::string>> sitesByPrefix_;  // upper-cased prefix
};

struct TicketEntity {
  std::string id;  // forge id, or the full "ticket:<site>:<CODE>" ref
  std::optional<std::string> project;
  std::optional<std::string> company;
  friend bool operator==(const TicketEntity&, const TicketEntity&) = default;
};

namespace RepoTicket {
std::optional<RepoLink> from(std::string_view url);
}  // namespace RepoTicket

namespace SpokenTicket {
// "PREFIX-NUMBER" with the prefix upper-cased, or none.
std::optional<std::string> tidyCode(std::string_view text);
std::string prefix(std::string_view code);
std::optional<std::string> fromText(std::string_view text, const TicketRegistry& registry);
// "ticket:<site>:<CODE>" of a Jira Cloud browse address; teaches the registry.
std::optional<std::string> fromTrackerURL(std::string_view url, TicketRegistry& registry);
}  // namespace SpokenTicket

namespace TicketResolver {
std::optional<TicketEntity> fromURL(std::string_view url, TicketRegistry& registry,
                                    const std::map<std::string, std::string>& vendors,
                                    const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                                    const std::set<std::string>& suffixes);
}  // namespace TicketResolver

namespace TicketBackfill {
struct Found {
  std::int64_t moment = 0;
  std::string ticket;
  friend bool operator==(const Found&, const Found&) = default;
};
std::vector<Found> sweep(std::string_view familyPrefix, std::string_view site, const std::vector<std::int64_t>& momentIDs,
                         const std::function<std::optional<std::string>(std::int64_t)>& textOf);
}  // namespace TicketBackfill

namespace CloseLink {
// The codes ("#12" or tidy codes) that closing keywords in a PR description name.
std::vector<std::string> tickets(std::string_view prText);
}  // namespace CloseLink

}  // namespace quorvan::engine
