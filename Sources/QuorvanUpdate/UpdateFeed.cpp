#include "QuorvanUpdate/UpdateFeed.h"

#include <openssl/evp.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "QuorvanFoundations/InstallManifest.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::update {

namespace {

std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    if (ec != std::errc() || p != hex.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(v));
  }
  return out;
}

bool verifies(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

bool lowerHexSha(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string resolved(const std::string& url, const std::string& feed) {
  if (url.find("://") != std::string::npos) return url;
  const auto scheme = feed.find("://");
  if (scheme == std::string::npos) return url;
  if (!url.empty() && url.front() == '/') {
    const auto hostEnd = feed.find('/', scheme + 3);
    return (hostEnd == std::string::npos ? feed : feed.substr(0, hostEnd)) + url;
  }
  const auto slash = feed.rfind('/');
  return (slash == std::string::npos || slash < scheme + 3 ? feed + "/" : feed.substr(0, slash + 1)) + url;
}

}  // namespace

std::optional<UpdateSource> UpdateSource::fromInstallJson(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto feed = j.find("update_feed");
  const auto key = j.find("update_key");
  if (feed == j.end() || key == j.end() || !feed->is_string() || !key->is_string()) return std::nullopt;
  const auto address = feed->get<std::string>();
  if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return std::nullopt;
  auto raw = engine::InstallManifestFile::publicKey(key->get<std::string>());
  if (!raw) return std::nullopt;
  return UpdateSource{address, *raw};
}

std::variant<FeedEntry, UpdateFeed::Refused> UpdateFeed::verify(std::string_view document, std::string_view publicKey,
                                                                 const std::string& feedAddress) {
  const auto outer = nlohmann::json::parse(document, nullptr, false);
  if (!outer.is_object() || !outer.contains("body") || !outer["body"].is_string() || !outer.contains("signature") ||
      !outer["signature"].is_string()) {
    return Refused{"the feed is not a signed document"};
  }
  const auto body = outer["body"].get<std::string>();
  const auto signature = fromHex(outer["signature"].get<std::string>());
  if (!signature || !verifies(body, *signature, publicKey)) {
    return Refused{"the feed's signature does not verify with this build's update key"};
  }
  const auto j = nlohmann::json::parse(body, nullptr, false);
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!j.is_object() || !j.contains(k) || !j[k].is_string()) return std::nullopt;
    return j[k].get<std::string>();
  };
  const auto version = text("version"), build = text("build"), url = text("url"), sha = text("sha256");
  if (!version || !build || !url || !sha || !j.contains("size") || !j["size"].is_number_integer()) {
    return Refused{"the signed feed entry lacks its version, build, url, size or sha256"};
  }
  FeedEntry e{*version, *build, resolved(*url, feedAddress), j["size"].get<std::int64_t>(), *sha,
              text("notes").value_or("")};
  // The build names a folder and a file of the install root: digits only.
  if (e.build.empty() || e.build.size() > 18 || e.build.find_first_not_of("0123456789") != std::string::npos) {
    return Refused{"the signed feed entry's build is not a whole number"};
  }
  if (!lowerHexSha(e.sha256)) return Refused{"the signed feed entry's sha256 is not 64 lower-case hex digits"};
  if (e.size <= 0 || e.size > maxArchiveBytes) return Refused{"the signed feed entry's size is out of range"};
  if (e.url.rfind("http://", 0) != 0 && e.url.rfind("https://", 0) != 0) {
    return Refused{"the signed feed entry's archive is not on http or https"};
  }
  return e;
}

bool UpdateFeed::newer(const std::string& candidate, const std::string& installed) {
  auto number = [](const std::string& s) -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto c = number(candidate), i = number(installed);
  return c && i && *c > *i;
}

std::optional<std::string> UpdateFeed::sign(const std::string& body, std::string_view privateKey) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(privateKey.data()), privateKey.size());
  if (!key) return std::nullopt;
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  return nlohmann::json{{"body", body}, {"signature", engine::Sha256::toHex(sig, len)}}.dump();
}

}  // namespace quorvan::update
