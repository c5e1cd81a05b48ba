#include "QuorvanEngine/Refs/SiteKind.h"

#include <charconv>
#include <set>

#include "QuorvanEngine/Refs/Address.h"
#include "QuorvanEngine/Refs/ProjectResolver.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine::SiteKind {

namespace {

bool isInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (!reftext::allAsciiDigits(s)) return false;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

bool isWorkDoc(std::string_view url) {
  auto uri = Uri::parse(url);
  if (!uri || !uri->host) return false;
  std::string host = reftext::lower(*uri->host);
  const std::string& path = uri->path;
  if (host == "docs.google.com")
    return reftext::startsWith(path, "/document/") || reftext::startsWith(path, "/spreadsheets/") ||
           reftext::startsWith(path, "/presentation/");
  if (host == "figma.com" || host == "www.figma.com")
    return reftext::startsWith(path, "/file/") || reftext::startsWith(path, "/design/");
  return false;
}

std::optional<std::string> siteName(std::string_view url) {
  auto uri = Uri::parse(url);
  if (!uri || !uri->host) return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  auto labels = reftext::split(host, ".", true);
  if (labels.size() <= 1) return host;
  for (const auto& l : labels)
    if (isInteger(l)) return host;
  std::size_t n = labels.size();
  if (n == 2) return labels[0];
  static const std::set<std::string, std::less<>> generic{"co", "com", "org", "net", "ac", "gov", "edu"};
  const std::string& second = labels[n - 2];
  if (second.size() <= 3 && generic.count(second)) return labels[n - 3];
  return second;
}

SiteLabel label(std::string_view url, TicketRegistry& registry) {
  auto c = Address::canonical(url);
  if (!c) return SiteLabel::unrecognised();
  if (auto link = RepoTicket::from(*c)) {
    if (link->kind == RepoLink::Kind::ticket) return SiteLabel::ticket(link->id);
    return SiteLabel::artifact("artifact:" + link->id);
  }
  if (auto r = SpokenTicket::fromTrackerURL(*c, registry)) return SiteLabel::ticket(*r);
  if (isWorkDoc(*c)) return SiteLabel::artifact("artifact:" + *c);
  static const std::set<std::string> forges{std::string(Forges::github), std::string(Forges::bitbucket)};
  if (auto p = ProjectResolver::fromForgeURL(*c, forges)) return SiteLabel::project(p->key);
  return SiteLabel::unrecognised();
}

std::optional<std::string> friendly(std::string_view url, TicketRegistry& registry) {
  auto c = Address::canonical(url);
  if (!c) return std::nullopt;
  auto l = label(*c, registry);
  switch (l.kind) {
    case SiteLabel::Kind::ticket:
      if (reftext::startsWith(l.value, "ticket:")) {
        auto pieces = reftext::split(l.value, ":", true);
        return pieces.back();
      }
      return l.value;
    case SiteLabel::Kind::project:
      if (reftext::startsWith(l.value, "project:")) return l.value.substr(8);
      return l.value;
    case SiteLabel::Kind::artifact:
    case SiteLabel::Kind::unrecognised:
      return siteName(*c);
  }
  return std::nullopt;
}

}  // namespace quorvan::engine::SiteKind
