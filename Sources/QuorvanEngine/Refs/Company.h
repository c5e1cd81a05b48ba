// Company: the "company:" ref of a host or an e-mail address, from four tables the
// caller supplies (vendor domains that give each customer a site, personal mail
// providers, vendors' own hosts, public suffixes; all lower case). PersonCompany
// collects the companies of a person's addresses. Pure, safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct CompanyTables {
  std::map<std::string, std::string> vendors;  // vendor domain -> vendor name
  std::set<std::string> freemail;
  std::set<std::string> vendorOwn;
  std::set<std::string> suffixes;
};

namespace Company {
std::optional<std::string> from(std::string_view host, const std::map<std::string, std::string>& vendors,
                                const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                                const std::set<std::string>& suffixes);
std::optional<std::string> fromEmail(std::string_view email, const std::map<std::string, std::string>& vendors,
                                     const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                                     const std::set<std::string>& suffixes);
// The registrable domain: one label more than the longest listed public suffix, the
// last two labels when none is listed, none when the host is itself a suffix.
std::optional<std::string> registrable(std::string_view host, const std::set<std::string>& suffixes);

inline std::optional<std::string> from(std::string_view host, const CompanyTables& t) {
  return from(host, t.vendors, t.freemail, t.vendorOwn, t.suffixes);
}
}  // namespace Company

namespace PersonCompany {
// The distinct companies of the addresses, in ascending order.
std::vector<std::string> from(const std::vector<std::string>& emails, const std::map<std::string, std::string>& vendors,
                              const std::set<std::string>& freemail, const std::set<std::string>& vendorOwn,
                              const std::set<std::string>& suffixes);
}  // namespace PersonCompany

}  // namespace quorvan::engine
