#include "QuorvanEngine/Refs/GmailPeople.h"

#include <memory>
#include <set>
#include <string>

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Regex.h"

namespace quorvan::engine::GmailPeople {

namespace {

const std::set<std::string, std::less<>>& genericLocals() {
  static const std::set<std::string, std::less<>> names{
      "service", "services", "apply",   "hello",        "hi",       "hey",        "info",     "support",
      "help",    "contact",  "admin",   "notifications", "notification", "notify", "mailer",   "mailer-daemon",
      "postmaster", "bounce", "bounces", "news",        "newsletter", "team",     "sales",    "marketing",
      "updates", "alerts",   "alert",   "account",      "accounts", "billing",    "receipts", "orders",
      "order",   "auto",     "automated", "reply",      "mail",     "do-not-reply", "donotreply"};
  return names;
}

// Sending domains of bulk-mail, newsletter and invitation services.
const std::set<std::string, std::less<>>& espDomains() {
  static const std::set<std::string, std::less<>> domains{
      "beehiiv.com",     "paperlesspost.com", "mailchimp.com",  "mailchimpapp.com", "mcsv.net",
      "rsgsv.net",       "sendgrid.net",      "mailgun.org",    "sparkpostmail.com", "amazonses.com",
      "hubspot.com",     "hubspotemail.net",  "sendinblue.com", "klaviyomail.com",  "cmail19.com",
      "cmail20.com",     "substack.com",      "ccsend.com"};
  return domains;
}

const Regex* senderPattern() {
  static const std::unique_ptr<Regex> pattern = []() -> std::unique_ptr<Regex> {
    try {
      return std::make_unique<Regex>(
          R"(([^<>\n]{1,60}?)\s*<\s*([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})\s*>)");
    } catch (...) {
      return nullptr;
    }
  }();
  return pattern.get();
}

std::string brand(std::string_view domain) {
  auto labels = reftext::split(domain, ".", true);
  if (labels.size() < 2) return std::string(domain);
  return labels[labels.size() - 2];
}

std::string cleanName(std::string_view raw) {
  std::string_view t = reftext::trim(raw);
  for (std::string_view p : {"From:", "To:", "Cc:", "from:", "to:", "cc:"})
    if (reftext::startsWith(t, p)) t.remove_prefix(p.size());
  // Trims space, tab, quotes, angle brackets, "-", "|" and the bullet from both ends.
  bool changed = true;
  while (changed && !t.empty()) {
    changed = false;
    for (std::string_view c : {" ", "\t", "\"", "'", "<", ">", "-", "|", "\xE2\x80\xA2"}) {
      if (reftext::startsWith(t, c)) {
        t.remove_prefix(c.size());
        changed = true;
      }
      if (reftext::endsWith(t, c)) {
        t.remove_suffix(c.size());
        changed = true;
      }
    }
  }
  return std::string(t);
}

}  // namespace

bool isPerson(std::string_view address) {
  // The local part is what stands before the first "@", the domain everything after.
  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  std::string local(address.substr(0, at));
  std::string domain(address.substr(at + 1));
  if (local.empty() || domain.empty()) return false;
  for (std::string_view p : {"no-reply", "noreply", "donotreply"})
    if (reftext::startsWith(local, p)) return false;
  if (genericLocals().count(local)) return false;
  for (const auto& d : espDomains())
    if (domain == d || reftext::endsWith(domain, "." + d)) return false;
  if (local == brand(domain)) return false;
  return true;
}

std::vector<MomentSighting> sightings(std::string_view text) {
  std::vector<MomentSighting> out;
  const Regex* pattern = senderPattern();
  if (!pattern) return out;
  std::set<std::string> seen;
  for (const auto& m : pattern->allMatches(text)) {
    std::string address = reftext::lower(m.group(2).value_or(""));
    if (!seen.insert(address).second) continue;
    if (!isPerson(address)) continue;
    std::string name = cleanName(m.group(1).value_or(""));
    if (name.empty()) continue;
    out.push_back({name, address, "from"});
  }
  return out;
}

}  // namespace quorvan::engine::GmailPeople
