// Uri: the components of a URI reference as RFC 3986 splits it (scheme, user
// information, host, port, path, query, fragment). The reference readers (addresses,
// git remotes, forge and chat links) all parse through this one function.
//
// The host is given with its escapes decoded (an IPv6 literal without its brackets);
// path, query and fragment stay percent-encoded as written. Spaces and control
// characters anywhere, a malformed authority, a port that is not a number up to
// 65535, or a host whose escapes decode to a delimiter, a "%" or a control character
// make the parse fail (so a canonical host always reads back as itself). Bytes above
// ASCII are accepted as written (browsers show IDNs and Unicode paths that way).
//
// normalHost and hostOf give the one form in which web hosts are compared (site rules,
// the adult floor, the attention lists): IDNA to ASCII by UTS #46 (which also maps
// letters to lower case), without the trailing root dot. Both sides of a comparison go
// through it once: the rule when it is made, the page's host when it is read.
// Pure, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

struct Uri {
  std::optional<std::string> scheme;
  std::optional<std::string> userInfo;
  std::optional<std::string> host;  // present when the reference has an authority
  std::optional<std::uint32_t> port;
  std::string path;  // percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  static std::optional<Uri> parse(std::string_view text);

  // "Bank.Example." and "bank.example" both give "bank.example"; "Bücher.example" gives
  // "xn--bcher-kva.example". A name IDNA refuses (an empty label, a bad hyphen) is
  // still lower-cased and loses its trailing dots, so it compares as its own spelling.
  // Absent for an empty name or one of dots only.
  static std::optional<std::string> normalHost(std::string_view host);
  // The normal host of an absolute address with an authority ("https://user@Host:8080/p"
  // gives "host"); only the scheme and authority need to parse. Absent otherwise. A
  // blob: or filesystem: address gives the host of the origin it names.
  static std::optional<std::string> hostOf(std::string_view url);
  // The address a blob: or filesystem: address names its origin by ("blob:https://a.example/x"
  // gives "https://a.example/x"); any other address as it is.
  static std::string_view originAddress(std::string_view url);
  // An address as a person reads it, the form a word is looked for in (see
  // text::textAsRead): its escapes decoded until nothing changes ("?q=iron%20pike"
  // gives "?q=iron pike", "M%C3%BCllerhof" gives "Müllerhof"), what does not decode to
  // readable text kept as written, and every punycode label given in Unicode
  // ("xn--mllerhof-65a.example" gives "müllerhof.example"). Never fails.
  static std::string asRead(std::string_view address);
};

}  // namespace quorvan::engine
