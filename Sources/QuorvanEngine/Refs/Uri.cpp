#include "QuorvanEngine/Refs/Uri.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <cctype>
#include <memory>

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool forbidden(unsigned char c) { return c <= 0x20 || c == 0x7f; }
}  // namespace

std::optional<Uri> Uri::parse(std::string_view s) {
  for (char c : s)
    if (forbidden(static_cast<unsigned char>(c))) return std::nullopt;
  Uri uri;
  std::size_t delim = s.find_first_of(":/?#");
  if (delim != std::string_view::npos && s[delim] == ':') {
    std::string_view scheme = s.substr(0, delim);
    if (scheme.empty() || !alpha(scheme[0])) return std::nullopt;
    for (char c : scheme)
      if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    uri.scheme = std::string(scheme);
    s.remove_prefix(delim + 1);
  }
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    uri.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    uri.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    std::size_t slash = s.find('/');
    std::string_view authority = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      uri.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view hostText = authority;
    std::optional<std::string_view> portText;
    if (!authority.empty() && authority.front() == '[') {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostText = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        portText = after.substr(1);
      }
      for (char c : hostText)
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || alpha(c) || c == '%' ||
              c == '_' || c == '~' || c == '-'))
          return std::nullopt;
      uri.host = std::string(hostText);
    } else {
      if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        hostText = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
      }
      for (char c : hostText)
        if (std::string_view("/?#@[]\\<>\"^`{|}").find(c) != std::string_view::npos || c == ':')
          return std::nullopt;
      std::string host = reftext::percentDecode(hostText);
      for (char c : host)
        if (forbidden(static_cast<unsigned char>(c)) || std::string_view("/?#@[]\\:%").find(c) != std::string_view::npos)
          return std::nullopt;
      uri.host = std::move(host);
    }
    if (portText && !portText->empty()) {
      if (portText->size() > 5 || !reftext::allAsciiDigits(*portText)) return std::nullopt;
      std::uint32_t p = 0;
      for (char c : *portText) p = p * 10 + static_cast<std::uint32_t>(c - '0');
      if (p > 65535) return std::nullopt;
      uri.port = p;
    }
  } else if (!uri.scheme && s.substr(0, s.find('/')).find(':') != std::string_view::npos) {
    return std::nullopt;  // a relative path whose first segment holds ":" is no URI
  }
  uri.path = std::string(s);
  return uri;
}

namespace {

// One UTS #46 instance for the process: it is immutable once made, and ICU allows its
// const operations from any thread. Nontransitional, as browsers resolve names today.
const icu::IDNA* uts46() {
  static const std::unique_ptr<icu::IDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> made(icu::IDNA::createUTS46Instance(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return idna.get();
}

std::string withoutTrailingDots(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

}  // namespace

std::optional<std::string> Uri::normalHost(std::string_view host) {
  if (host.empty() || !text::isValidUtf8(host)) return std::nullopt;
  std::string ascii;
  bool mapped = false;
  if (const icu::IDNA* idna = uts46()) {
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<std::int32_t>(host.size())), sink, info, status);
    mapped = U_SUCCESS(status) && !info.hasErrors();
  }
  std::string out = withoutTrailingDots(mapped ? std::move(ascii) : text::lower(host));
  if (out.empty()) return std::nullopt;
  return out;
}

std::string_view Uri::originAddress(std::string_view url) {
  // A blob: or filesystem: address is made by a page and names that page's origin after
  // its scheme ("blob:https://mail.example/3f2a…"): it is of that site.
  for (std::string_view scheme : {std::string_view("blob:"), std::string_view("filesystem:")}) {
    if (url.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < scheme.size() && same; ++k)
      same = (url[k] >= 'A' && url[k] <= 'Z' ? url[k] - 'A' + 'a' : url[k]) == scheme[k];
    if (same) return url.substr(scheme.size());
  }
  return url;
}

std::optional<std::string> Uri::hostOf(std::string_view url) {
  url = originAddress(url);
  // Only the scheme and the authority are parsed: a page address with a raw space or
  // brace in its path still names its host.
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return std::nullopt;
  const std::size_t end = url.find_first_of("/?#", colon + 3);
  auto uri = parse(url.substr(0, end));
  if (!uri || !uri->scheme || !uri->host) return std::nullopt;
  return normalHost(*uri->host);
}

std::string Uri::asRead(std::string_view address) { return text::textAsRead(address).value_or(std::string(address)); }

}  // namespace quorvan::engine
