// UpdateFeed: where a build looks for its successor and how it trusts what it finds.
// The install root's install.json names the feed's address ("update_feed") and the
// Ed25519 public key its entries are signed with ("update_key", 64 hexadecimal
// digits); a build without both does not update itself (a distribution's package).
//
// A feed is JSON {"body": <text>, "signature": <hex>}, the signature covering the
// exact bytes of the body, and the body JSON {"version", "build", "url", "size",
// "sha256", "notes"}: the archive to fetch, its length and digest. A relative "url"
// is taken against the feed's own address. Pure; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvan::update {

struct UpdateSource {
  std::string feed;
  std::string publicKey;  // the raw 32 bytes
  // From an install.json's text; none when either field is missing or malformed.
  static std::optional<UpdateSource> fromInstallJson(std::string_view text);
};

struct FeedEntry {
  std::string version;
  std::string build;
  std::string url;
  std::int64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string notes;
  bool operator==(const FeedEntry&) const = default;
};

namespace UpdateFeed {
// The largest feed and archive this updater fetches.
inline constexpr std::int64_t maxFeedBytes = 64 * 1024;
inline constexpr std::int64_t maxArchiveBytes = std::int64_t{2} << 30;

struct Refused {
  std::string why;
  bool operator==(const Refused&) const = default;
};
// The entry a feed document holds when its signature verifies with `publicKey`.
std::variant<FeedEntry, Refused> verify(std::string_view document, std::string_view publicKey,
                                        const std::string& feedAddress);
// Whether a build number comes after the installed one (both decimal; anything else
// is never newer).
bool newer(const std::string& candidate, const std::string& installed);
// Signs a body with a raw 32-byte Ed25519 private key into a feed document (the
// release script's job; here for tests).
std::optional<std::string> sign(const std::string& body, std::string_view privateKey);
}  // namespace UpdateFeed

}  // namespace quorvan::update
