#include "QuorvanEngine/Refs/Address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <set>
#include <vector>

#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::Address {

namespace {

const std::set<std::string_view>& trackingParams() {
  static const std::set<std::string_view> names{
      "gclid",  "gclsrc",   "dclid",   "fbclid",     "msclkid",    "yclid", "ttclid",    "twclid",
      "mc_eid", "mc_cid",   "_hsenc",  "_hsmi",      "mkt_tok",    "igshid", "vero_id",  "s_kwcid",
      "ref_src", "ref_url", "sessionid", "session_id", "sid",      "phpsessid", "jsessionid", "sessid"};
  return names;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(int b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

// Decodes escapes of unreserved characters and writes every other escape in upper case.
std::string normalizeEscapes(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool escape = s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0;
    if (!escape) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    int value = hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]);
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

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Item {
  std::string name;
  std::optional<std::string> value;
};

}  // namespace

std::optional<std::string> canonical(std::string_view text) {
  std::string_view s = text::trimmed(text);
  // Spaces and control characters are not allowed inside an address.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;

  // scheme ":"
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme = asciiLower(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = s.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;  // no authority, so no host
  rest.remove_prefix(2);

  std::size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  rest = authEnd == std::string_view::npos ? std::string_view{} : rest.substr(authEnd);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view hostText;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostText = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    std::size_t pc = authority.rfind(':');
    hostText = authority.substr(0, pc);
    if (pc != std::string_view::npos) {
      portText = authority.substr(pc + 1);
      hasPort = true;
    }
  }
  std::optional<std::uint32_t> port;
  if (hasPort && !portText.empty()) {
    if (portText.size() > 9) return std::nullopt;
    std::uint32_t p = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      p = p * 10 + static_cast<std::uint32_t>(c - '0');
    }
    port = p;
  }

  std::string host = text::lower(percentDecode(hostText));
  if (host.empty()) return std::nullopt;
  // An escape may not smuggle a delimiter or a blank into the host: such a text names no
  // web page, and its canonical form would not read back as the same address.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || std::string_view("/?#@[]\\").find(c) != std::string_view::npos)
      return std::nullopt;
  while (host.rfind("www.", 0) == 0) host.erase(0, 4);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return std::nullopt;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";

  std::string out = scheme + "://" + host;
  if (port && !((scheme == "http" && *port == 80) || (scheme == "https" && *port == 443)))
    out += ":" + std::to_string(*port);

  std::size_t pathEnd = rest.find_first_of("?#");
  std::string path = normalizeEscapes(rest.substr(0, pathEnd));
  if (path.size() >= 2 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  out += path;
  rest = pathEnd == std::string_view::npos ? std::string_view{} : rest.substr(pathEnd);

  if (!rest.empty() && rest.front() == '?') {
    std::size_t qEnd = rest.find('#');
    std::string_view query = rest.substr(1, qEnd == std::string_view::npos ? std::string_view::npos : qEnd - 1);
    rest = qEnd == std::string_view::npos ? std::string_view{} : rest.substr(qEnd);
    std::vector<Item> items;
    std::size_t pos = 0;
    while (!query.empty() && pos <= query.size()) {
      std::size_t amp = query.find('&', pos);
      std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
      if (!piece.empty()) {
        Item item;
        std::size_t eq = piece.find('=');
        item.name = normalizeEscapes(piece.substr(0, eq));
        if (eq != std::string_view::npos) item.value = normalizeEscapes(piece.substr(eq + 1));
        std::string lname = asciiLower(item.name);
        if (lname.rfind("utm_", 0) != 0 && !trackingParams().count(lname)) items.push_back(std::move(item));
      }
      if (amp == std::string_view::npos) break;
      pos = amp + 1;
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
  if (!rest.empty() && rest.front() == '#') {
    std::string fragment = normalizeEscapes(rest.substr(1));
    if (!fragment.empty()) out += "#" + fragment;
  }
  return out;
}

}  // namespace quorvan::engine::Address
