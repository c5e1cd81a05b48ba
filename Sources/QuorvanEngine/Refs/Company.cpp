#include "QuorvanEngine/Refs/Company.h"

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace Company {

std::optional<std::string> registrable(std::string_view host, const std::set<std::string>& suffixes) {
  auto l = reftext::split(host, ".", true);
  for (std::size_t i = 0; i < l.size(); ++i) {
    std::vector<std::string> tail(l.begin() + static_cast<std::ptrdiff_t>(i), l.end());
    if (!suffixes.count(text::joined(tail, "."))) continue;
    if (i == 0) return std::nullopt;
    return l[i - 1] + "." + text::joined(tail, ".");
  }
  if (l.size() < 2) return text::joined(l, ".");
  return l[l.size() - 2] + "." + l.back();
}

std::optional<std::string> from(std::string_view host, const std::map<std::string, std::string>& vendors,
                                const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                                const std::set<std::string>& suffixes) {
  std::string h = reftext::lower(host);
  if (h.empty() || vendors.count(h) || vendorOwn.count(h)) return std::nullopt;
  // When two vendor domains match, the longest (most specific) decides.
  const std::pair<const std::string, std::string>* match = nullptr;
  for (const auto& entry : vendors)
    if (reftext::endsWith(h, "." + entry.first) && (!match || entry.first.size() > match->first.size())) match = &entry;
  if (match) {
    auto labels = reftext::split(std::string_view(h).substr(0, h.size() - match->first.size() - 1), ".", true);
    if (labels.empty()) return std::nullopt;
    return "company:" + match->second + ":" + labels.back();
  }
  auto r = registrable(h, suffixes);
  if (!r || freemail.count(*r) || freemail.count(h)) return std::nullopt;
  return "company:" + *r;
}

std::optional<std::string> fromEmail(std::string_view email, const std::map<std::string, std::string>& vendors,
                                     const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                                     const std::set<std::string>& suffixes) {
  std::size_t at = email.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return from(email.substr(at + 1), vendors, freemail, vendorOwn, suffixes);
}

}  // namespace Company

namespace PersonCompany {

std::vector<std::string> from(const std::vector<std::string>& emails, const std::map<std::string, std::string>& vendors,
                              const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                              const std::set<std::string>& suffixes) {
  std::set<std::string> found;
  for (const auto& e : emails)
    if (e.find('@') != std::string::npos)
      if (auto c = Company::fromEmail(e, vendors, freemail, vendorOwn, suffixes)) found.insert(*c);
  return {found.begin(), found.end()};
}

}  // namespace PersonCompany

}  // namespace quorvan::engine
