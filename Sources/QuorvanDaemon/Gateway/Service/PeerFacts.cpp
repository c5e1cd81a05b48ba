#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "QuorvanFoundations/Sha256.h"

namespace quorvan::daemon {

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
    for (const auto& entry : inner["executables"]) {
      if (!entry.is_object()) return std::nullopt;
      auto id = entry.find("identifier");
      auto sha = entry.find("sha256");
      if (id == entry.end() || sha == entry.end() || !id->is_string() || !sha->is_string()) return std::nullopt;
      auto hash = sha->get<std::string>();
      if (!isLowerHexSha(hash) || id->get_ref<const std::string&>().empty()) return std::nullopt;
      manifest.bySha_[hash] = id->get<std::string>();
    }
    manifest.team_ = teamOf(publicKey);
    return manifest;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
  return engine::Sha256::hex(publicKey).substr(0, 20);
}

std::optional<std::string> InstallManifest::identifierFor(std::string_view sha256Hex) const {
  auto it = bySha_.find(sha256Hex);
  if (it == bySha_.end()) return std::nullopt;
  return it->second;
}

PeerFactsReader::PeerFactsReader(std::optional<InstallManifest> manifest, std::string procRoot, uid_t ownUid)
    : manifest_(std::move(manifest)), procRoot_(std::move(procRoot)), ownUid_(ownUid) {}

std::optional<std::string> PeerFactsReader::executableHash(pid_t pid) const {
  std::string path = procRoot_ + "/" + std::to_string(pid) + "/exe";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto key = std::make_tuple(st.st_dev, st.st_ino,
                             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  {
    std::lock_guard<std::mutex> lock(cacheLock_);
    if (auto it = hashCache_.find(key); it != hashCache_.end()) {
      ::close(fd);
      return it->second;
    }
  }
  engine::Sha256 sha;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    sha.update(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string hex = sha.finishHex();
  std::lock_guard<std::mutex> lock(cacheLock_);
  hashCache_[key] = hex;
  return hex;
}

std::optional<bool> PeerFactsReader::beingDebugged(pid_t pid) const {
  std::ifstream in(procRoot_ + "/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view tag = "TracerPid:";
    if (line.compare(0, tag.size(), tag) != 0) continue;
    std::string rest = line.substr(tag.size());
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    rest = rest.substr(start);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return rest.find_first_not_of('0') != std::string::npos;
  }
  return std::nullopt;
}

PeerFacts PeerFactsReader::facts(const transport::PeerCredentials& peer) const {
  if (peer.uid != ownUid_ || peer.pid <= 0) return PeerFacts::unreadable();
  auto debugged = beingDebugged(peer.pid);
  if (!debugged) return PeerFacts::unreadable();
  auto hash = executableHash(peer.pid);
  if (!hash) return PeerFacts::unreadable();
  // A readable executable that the manifest does not list is an unsigned program.
  PeerFacts out;
  out.uid = static_cast<unsigned>(peer.uid);
  out.traced = *debugged;
  if (!manifest_) return out;
  auto identifier = manifest_->identifierFor(*hash);
  if (!identifier) return out;
  out.validlySigned = !*debugged;
  out.identifier = identifier;
  out.teamID = manifest_->team();
  return out;
}

PeerFacts PeerFactsReader::facts(pid_t pid) const {
  return facts(transport::PeerCredentials{pid, ownUid_, 0});
}

std::optional<std::string> PeerFactsReader::ownTeamID() const {
  if (!manifest_) return std::nullopt;
  auto hash = executableHash(::getpid());
  if (!hash || !manifest_->identifierFor(*hash)) return std::nullopt;
  return manifest_->team();
}

}  // namespace quorvan::daemon
