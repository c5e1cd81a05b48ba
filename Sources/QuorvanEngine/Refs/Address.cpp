#include "QuorvanEngine/Refs/Address.h"

#include <algorithm>
#include <set>
#include <vector>

#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine::Address {

namespace {

const std::set<std::string, std::less<>>& trackingParams() {
  static const std::set<std::string, std::less<>> names{
      "gclid",  "gclsrc",  "dclid",   "fbclid",  "msclkid", "yclid",      "ttclid",    "twclid",
      "mc_eid", "mc_cid",  "_hsenc",  "_hsmi",   "mkt_tok", "igshid",     "vero_id",   "s_kwcid",
      "ref_src", "ref_url", "sessionid", "session_id", "sid", "phpsessid", "jsessionid", "sessid"};
  return names;
}

bool unreserved(int b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

struct Item {
  std::string name;
  std::optional<std::string> value;
};

}  // namespace

std::string normalizeEscapes(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool escape = s[i] == '%' && i + 2 < s.size() && reftext::hexValue(s[i + 1]) >= 0 && reftext::hexValue(s[i + 2]) >= 0;
    if (!escape) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    int value = reftext::hexValue(s[i + 1]) * 16 + reftext::hexValue(s[i + 2]);
    if (unreserved(value)) {
      out.push_back(static_cast<char>(value));
    } else {
      out.push_back('%');
      out.push_back(hex[value >> 4]);
      out.push_back(hex[value & 15]);
    }
    i += 3;
  }
  return out;
}

std::optional<std::string> canonical(std::string_view text) {
  auto uri = Uri::parse(reftext::trim(text));
  if (!uri || !uri->scheme || !uri->host) return std::nullopt;
  std::string scheme = reftext::asciiLower(*uri->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  if (host.empty()) return std::nullopt;
  while (reftext::startsWith(host, "www.")) host.erase(0, 4);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return std::nullopt;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";

  std::string out = scheme + "://" + host;
  if (uri->port && !((scheme == "http" && *uri->port == 80) || (scheme == "https" && *uri->port == 443)))
    out += ":" + std::to_string(*uri->port);

  std::string path = normalizeEscapes(uri->path);
  if (path.size() >= 2 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  out += path;

  if (uri->query) {
    std::vector<Item> items;
    for (const auto& piece : reftext::split(*uri->query, "&", true)) {
      Item item;
      std::size_t eq = piece.find('=');
      item.name = normalizeEscapes(std::string_view(piece).substr(0, eq));
      if (eq != std::string::npos) item.value = normalizeEscapes(std::string_view(piece).substr(eq + 1));
      std::string lname = reftext::lower(item.name);
      if (reftext::startsWith(lname, "utm_") || trackingParams().count(lname)) continue;
      items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.name != b.name) return a.name < b.name;
      return a.value.value_or("") < b.value.value_or("");
    });
    if (!items.empty()) {
      out += "?";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += "&";
        out += items[i].name;
        if (items[i].value) out += "=" + *items[i].value;
      }
    }
  }
  if (uri->fragment) {
    std::string fragment = normalizeEscapes(*uri->fragment);
    if (!fragment.empty()) out += "#" + fragment;
  }
  return out;
}

}  // namespace quorvan::engine::Address
