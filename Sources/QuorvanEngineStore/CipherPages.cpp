#include "QuorvanEngineStore/CipherPages.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "QuorvanSQL/DerivedKey.h"

namespace quorvan::store {

namespace {

constexpr std::size_t kSalt = sql::DerivedKey::kSaltBytes;
constexpr std::size_t kKey = sql::DerivedKey::kKeyBytes;
constexpr std::size_t kIv = 16;
constexpr std::size_t kHmac = 64;
constexpr std::size_t kReserve = 80;  // the IV and the HMAC, in whole cipher blocks
// The cipher's mask over the salt for the HMAC key's derivation, and that derivation's
// rounds.
constexpr unsigned char kHmacSaltMask = 0x3a;
constexpr int kHmacRounds = 2;
constexpr char kHeader[] = "SQLite format 3";  // with its terminating zero: 16 bytes

}  // namespace

std::string CipherPages::Check::named() const {
  if (failed.empty()) return "no page";
  std::string out = failed.size() == 1 ? "page " : "pages ";
  for (std::size_t i = 0; i < failed.size() && i < 8; ++i) out += (i ? ", " : "") + std::to_string(failed[i]);
  if (failed.size() > 8) out += " and " + std::to_string(failed.size() - 8) + " more";
  if (failed.front() == 1) out += " (page 1 is the store's header and the root of its list of tables)";
  return out + " of " + std::to_string(pages);
}

std::optional<CipherPages::Check> CipherPages::check(const std::string& path, const std::string& passphrase) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size < static_cast<std::uintmax_t>(pageSize)) return std::nullopt;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  Check out;
  out.pages = static_cast<std::int64_t>(size) / pageSize;
  sqlite3_stmt* st = nullptr;
  bool ran = sqlite3_key_v2(db, "main", passphrase.data(), static_cast<int>(passphrase.size())) == SQLITE_OK &&
             sqlite3_prepare_v2(db, "PRAGMA cipher_integrity_check", -1, &st, nullptr) == SQLITE_OK;
  int rc = SQLITE_ROW;
  while (ran && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const std::string line = text ? text : "";
    // "HMAC verification failed for page N"; a line of another shape (keys that could
    // not be derived) means the check did not run.
    const auto at = line.rfind("for page ");
    if (line.find("HMAC") == std::string::npos || at == std::string::npos) {
      ran = false;
      break;
    }
    out.failed.push_back(std::atoll(line.c_str() + at + 9));
  }
  if (ran && rc != SQLITE_DONE) ran = false;
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!ran) return std::nullopt;
  std::sort(out.failed.begin(), out.failed.end());
  return out;
}

struct CipherPages::Reader::State {
  std::ifstream file, log;
  std::int64_t pages = 0, filePages = 0;
  std::map<std::int64_t, std::int64_t> inLog;  // page → where its last committed frame's bytes are in the log
  bool keyed = false;
  std::array<unsigned char, kKey> key{}, hmacKey{};
  std::array<unsigned char, pageSize + 4> buffer{};
  EVP_CIPHER_CTX* cipher = nullptr;
  ~State() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(hmacKey.data(), hmacKey.size());
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (cipher) EVP_CIPHER_CTX_free(cipher);
  }
};

CipherPages::Reader::Reader(const std::string& path, const std::optional<std::string>& passphrase)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error("the store's file cannot be read: " + ec.message());
  s.file.open(path, std::ios::binary);
  if (!s.file) throw std::runtime_error("the store's file cannot be opened for reading");
  s.pages = s.filePages = static_cast<std::int64_t>(size) / pageSize;
  if (!passphrase) return;
  sql::DerivedKey::Salt salt{};
  if (sql::DerivedKey::readSalt(path, salt) != sql::DerivedKey::FileSalt::found)
    throw std::runtime_error("the store's file is too short to hold its salt");
  const auto derived = sql::DerivedKey::derive(*passphrase, salt);
  derived.withKeyBytes([&](const std::uint8_t* bytes, std::size_t n) { std::memcpy(s.key.data(), bytes, n); });
  std::array<unsigned char, kSalt> hmacSalt{};
  for (std::size_t i = 0; i < kSalt; ++i) hmacSalt[i] = static_cast<unsigned char>(salt[i] ^ kHmacSaltMask);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(s.key.data()), static_cast<int>(kKey), hmacSalt.data(),
                        static_cast<int>(kSalt), kHmacRounds, EVP_sha512(), static_cast<int>(kKey),
                        s.hmacKey.data()) != 1)
    throw std::runtime_error("the store's page check key could not be derived");
  s.cipher = EVP_CIPHER_CTX_new();
  if (!s.cipher) throw std::runtime_error("no memory for the page reader");
  s.keyed = true;
}

CipherPages::Reader::~Reader() = default;

std::int64_t CipherPages::Reader::pages() const { return state_->pages; }

std::int64_t CipherPages::Reader::pagesFromLog() const {
  std::int64_t n = 0;
  for (const auto& [page, at] : state_->inLog) n += page <= state_->pages ? 1 : 0;
  return n;
}

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The log's running checksum over `n` bytes (a multiple of 8), its words in the byte
// order the log's header names.
void logChecksum(const unsigned char* p, std::size_t n, bool bigEndianWords, std::uint32_t& s0, std::uint32_t& s1) {
  const auto word = [&](const unsigned char* w) {
    return bigEndianWords ? bigEndian32(w)
                          : (std::uint32_t{w[3]} << 24) | (std::uint32_t{w[2]} << 16) | (std::uint32_t{w[1]} << 8) |
                                std::uint32_t{w[0]};
  };
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    s0 += word(p + i) + s1;
    s1 += word(p + i + 4) + s0;
  }
}

}  // namespace

std::int64_t CipherPages::Reader::foldLog(const std::string& logPath) {
  auto& s = *state_;
  std::ifstream in(logPath, std::ios::binary);
  if (!in) return 0;
  std::array<unsigned char, 32> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return 0;
  const auto magic = bigEndian32(header.data());
  if (magic != 0x377f0682 && magic != 0x377f0683) return 0;
  if (bigEndian32(header.data() + 8) != static_cast<std::uint32_t>(pageSize)) return 0;
  const bool bigEndianWords = (magic & 1) != 0;
  std::uint32_t s0 = 0, s1 = 0;
  logChecksum(header.data(), 24, bigEndianWords, s0, s1);
  if (s0 != bigEndian32(header.data() + 24) || s1 != bigEndian32(header.data() + 28)) return 0;
  const auto salt1 = bigEndian32(header.data() + 16), salt2 = bigEndian32(header.data() + 20);
  std::map<std::int64_t, std::int64_t> pending, committed;
  std::int64_t commits = 0, size = 0, at = static_cast<std::int64_t>(header.size());
  std::array<unsigned char, 24> frame{};
  std::vector<unsigned char> page(static_cast<std::size_t>(pageSize));
  while (in.read(reinterpret_cast<char*>(frame.data()), frame.size()) &&
         in.read(reinterpret_cast<char*>(page.data()), pageSize)) {
    const auto number = bigEndian32(frame.data()), commit = bigEndian32(frame.data() + 4);
    if (number == 0 || bigEndian32(frame.data() + 8) != salt1 || bigEndian32(frame.data() + 12) != salt2) break;
    logChecksum(frame.data(), 8, bigEndianWords, s0, s1);
    logChecksum(page.data(), page.size(), bigEndianWords, s0, s1);
    if (s0 != bigEndian32(frame.data() + 16) || s1 != bigEndian32(frame.data() + 20)) break;
    pending[number] = at + static_cast<std::int64_t>(frame.size());
    at += static_cast<std::int64_t>(frame.size()) + pageSize;
    if (commit == 0) continue;
    for (const auto& [p, where] : pending) committed[p] = where;
    pending.clear();
    size = commit;
    ++commits;
  }
  if (commits == 0) return 0;
  s.log.open(logPath, std::ios::binary);
  if (!s.log) return 0;
  s.inLog = std::move(committed);
  s.pages = size;
  return commits;
}

bool CipherPages::Reader::read(std::int64_t page, unsigned char* out) {
  auto& s = *state_;
  std::memset(out, 0, pageSize);
  if (page < 1 || page > s.pages) return false;
  auto* raw = s.buffer.data();
  const auto logged = s.inLog.find(page);
  auto& from = logged != s.inLog.end() ? s.log : s.file;
  if (logged == s.inLog.end() && page > s.filePages) return false;
  from.clear();
  from.seekg(logged != s.inLog.end() ? logged->second : (page - 1) * pageSize);
  if (!from.read(reinterpret_cast<char*>(raw), pageSize)) return false;
  if (!s.keyed) {
    std::memcpy(out, raw, pageSize);
    return true;
  }
  // Page 1 holds the salt in the clear; the rest of it is a page like any other.
  const std::size_t skip = page == 1 ? kSalt : 0;
  unsigned char* in = raw + skip;
  const std::size_t size = pageSize - skip - kReserve;  // the encrypted bytes
  // The check covers the encrypted bytes, the IV and the page number (little-endian).
  unsigned char* number = in + size + kIv;
  std::array<unsigned char, kHmac> stored{};
  std::memcpy(stored.data(), number, kHmac);
  const auto n = static_cast<std::uint32_t>(page);
  number[0] = static_cast<unsigned char>(n & 0xff);
  number[1] = static_cast<unsigned char>((n >> 8) & 0xff);
  number[2] = static_cast<unsigned char>((n >> 16) & 0xff);
  number[3] = static_cast<unsigned char>((n >> 24) & 0xff);
  std::array<unsigned char, kHmac> computed{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha512(), s.hmacKey.data(), static_cast<int>(kKey), in, size + kIv + 4, computed.data(), &length) ||
      length != kHmac || CRYPTO_memcmp(computed.data(), stored.data(), kHmac) != 0)
    return false;
  int written = 0, last = 0;
  if (EVP_DecryptInit_ex(s.cipher, EVP_aes_256_cbc(), nullptr, s.key.data(), in + size) != 1 ||
      EVP_CIPHER_CTX_set_padding(s.cipher, 0) != 1 ||
      EVP_DecryptUpdate(s.cipher, out + skip, &written, in, static_cast<int>(size)) != 1 ||
      EVP_DecryptFinal_ex(s.cipher, out + skip + written, &last) != 1 ||
      static_cast<std::size_t>(written + last) != size) {
    std::memset(out, 0, pageSize);
    return false;
  }
  if (page == 1) std::memcpy(out, kHeader, sizeof kHeader);
  return true;
}

}  // namespace quorvan::store
