#include "QuorvanFoundations/InstallManifest.h"

#include <filesystem>

#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

bool ed25519Verifies(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

bool isLowerHexSha(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<InstallManifest> InstallManifest::verify(std::string_view fileText, std::string_view publicKey) {
  try {
    auto outer = nlohmann::json::parse(fileText);
    if (!outer.is_object() || !outer.contains("body") || !outer.contains("signature")) return std::nullopt;
    if (!outer["body"].is_string() || !outer["signature"].is_string()) return std::nullopt;
    const auto& body = outer["body"].get_ref<const std::string&>();
    auto signature = fromHex(outer["signature"].get_ref<const std::string&>());
    if (!signature || !ed25519Verifies(body, *signature, publicKey)) return std::nullopt;
    auto inner = nlohmann::json::parse(body);
    if (!inner.is_object() || !inner.contains("executables") || !inner["executables"].is_array()) return std::nullopt;
    InstallManifest manifest;
    bool everyPath = !inner["executables"].empty();
    for (const auto& entry : inner["executables"]) {
      if (!entry.is_object()) return std::nullopt;
      auto id = entry.find("identifier");
      auto sha = entry.find("sha256");
      if (id == entry.end() || sha == entry.end() || !id->is_string() || !sha->is_string()) return std::nullopt;
      auto hash = sha->get<std::string>();
      if (!isLowerHexSha(hash) || id->get_ref<const std::string&>().empty()) return std::nullopt;
      manifest.bySha_[hash] = id->get<std::string>();
      auto path = entry.find("path");
      if (path == entry.end()) {
        everyPath = false;
        continue;
      }
      // Under the root, and nowhere else: no absolute path, no step up.
      if (!path->is_string()) return std::nullopt;
      const auto& relative = path->get_ref<const std::string&>();
      if (relative.empty() || relative.front() == '/' || relative.find("..") != std::string::npos) return std::nullopt;
      manifest.relativePaths_.push_back(relative);
      manifest.pathIdentifiers_.push_back(id->get<std::string>());
      manifest.listed_.push_back({relative, hash});
    }
    if (const auto files = inner.find("files"); files != inner.end() && files->is_array()) {
      for (const auto& entry : *files) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("path");
        const auto sha = entry.find("sha256");
        if (path == entry.end() || sha == entry.end() || !path->is_string() || !sha->is_string()) continue;
        const auto& relative = path->get_ref<const std::string&>();
        const auto& hash = sha->get_ref<const std::string&>();
        if (relative.empty() || relative.front() == '/' || relative.find("..") != std::string::npos) continue;
        if (!isLowerHexSha(hash)) continue;
        manifest.listed_.push_back({relative, hash});
      }
    }
    if (!everyPath) {
      manifest.relativePaths_.clear();
      manifest.pathIdentifiers_.clear();
    }
    manifest.team_ = teamOf(publicKey);
    return manifest;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void InstallManifest::placeAt(const std::string& installRoot) {
  byPath_.clear();
  if (relativePaths_.empty()) {
    paths_.reset();
    return;
  }
  std::error_code ec;
  auto root = std::filesystem::canonical(installRoot, ec);
  if (ec) root = installRoot;
  std::set<std::string> out;
  for (std::size_t i = 0; i < relativePaths_.size(); ++i) {
    const auto& relative = relativePaths_[i];
    auto full = std::filesystem::weakly_canonical(root / relative, ec);
    const std::string placed = ec ? (root / relative).string() : full.string();
    out.insert(placed);
    byPath_[placed] = pathIdentifiers_[i];
  }
  paths_ = std::move(out);
}

std::optional<std::string> InstallManifest::identifierAt(const std::string& path) const {
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return std::nullopt;
  return it->second;
}

std::optional<InstallManifest> InstallManifest::load(const std::string& path, std::string_view publicKey) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return verify(text.str(), publicKey);
}

std::string InstallManifest::teamOf(std::string_view publicKey) {
  return Sha256::hex(publicKey).substr(0, 20);
}

std::optional<std::string> InstallManifest::identifierFor(std::string_view sha256Hex) const {
  auto it = bySha_.find(sha256Hex);
  if (it == bySha_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> InstallManifestFile::publicKey(std::string_view text) {
  auto hex = text::trimmed(text, text::Trim::whiteSpace);
  if (hex.size() != 64) return std::nullopt;
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw.push_back(static_cast<char>(hi * 16 + lo));
  }
  return raw;
}

std::optional<InstallManifest> InstallManifestFile::load(const std::string& installRoot) {
  const std::string share = InstallLayout::shareDir(installRoot);
  auto keyText = PrivateFiles::read(share + "/" + std::string(publicKeyName));
  if (!keyText) return std::nullopt;
  auto key = publicKey(*keyText);
  if (!key) return std::nullopt;
  auto manifest = InstallManifest::load(share + "/" + std::string(manifestName), *key);
  if (manifest) manifest->placeAt(installRoot);
  return manifest;
}

std::optional<std::string> InstallManifestFile::currentRoot() {
  auto exe = InstallLayout::currentExecutable();
  if (!exe) return std::nullopt;
  return InstallLayout::rootOf(*exe);
}

}  // namespace quorvan::engine
