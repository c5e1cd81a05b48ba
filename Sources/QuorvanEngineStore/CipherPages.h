// CipherPages: a keyed store's pages looked at one by one, below the engine.
//
// A store whose first page (its header and the root of its list of tables) or a page of
// that list no longer reads is refused by the engine as a whole, with the words it also
// gives a wrong key ("file is not a database"). Every page carries its own check (an
// HMAC under a key derived from the passphrase), so the two are told apart page by
// page: under a wrong key no page verifies, under the right key every page but the
// damaged ones does. And the pages that verify can still be read without the first one,
// which the engine cannot do, so a salvage can bring back their rows.
//
// The page format is the cipher's default, the only one the store is ever written in:
// 4,096-byte pages, each ending in 80 reserved bytes (a 16-byte IV, a 64-byte
// HMAC-SHA512 over the encrypted bytes, the IV and the page number), AES-256-CBC under
// the derived key, the HMAC under a key derived from it; page 1 begins with the file's
// 16-byte salt in the clear.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::store {

struct CipherPages {
  static constexpr std::int64_t pageSize = 4096;

  // The cipher's own check of every page (PRAGMA cipher_integrity_check).
  struct Check {
    std::int64_t pages = 0;             // pages in the file
    std::vector<std::int64_t> failed;   // those whose check failed
    // The key is the file's: at least one page verifies under it. A wrong key fails
    // every page, and so does a file whose salt itself was overwritten: such a file is
    // never taken for damage.
    bool keyFits() const { return pages > 0 && static_cast<std::int64_t>(failed.size()) < pages; }
    // Damage under the right key: some pages fail, others verify.
    bool damagedUnderItsKey() const { return keyFits() && !failed.empty(); }
    // "page 1 (the store's header and the root of its list of tables)", "pages 1, 195".
    std::string named() const;
  };
  // Runs the check with `passphrase`; none when it cannot run at all (no file, a file
  // too short for one page). Throws nothing.
  static std::optional<Check> check(const std::string& path, const std::string& passphrase);

  // Reads the file's pages by hand, each decrypted only when its check verifies.
  class Reader {
   public:
    // Throws when the file cannot be read or is too short to hold a salt.
    Reader(const std::string& path, const std::optional<std::string>& passphrase);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::int64_t pages() const;
    // Folds in the store's log (its `-wal`): a store killed while serving keeps its
    // latest commits there, and the engine reads them over the file's own pages. Each
    // page is then read from its last committed frame, as the engine would; frames past
    // the last commit, or past a frame whose checksum fails, are not the store's and are
    // left out, and the store's size is the one its last commit says. Returns the
    // commits folded in (0 for no log, or one that holds none). Throws nothing.
    std::int64_t foldLog(const std::string& logPath);
    // Pages read from the log rather than the file.
    std::int64_t pagesFromLog() const;
    // Page `page` (1-based) decrypted into `out` (pageSize bytes; page 1 with the
    // engine's header text where the salt stands): false, `out` zeroed, when its check
    // fails or it cannot be read. An unkeyed file's pages are its bytes.
    bool read(std::int64_t page, unsigned char* out);

   private:
    struct State;
    std::unique_ptr<State> state_;
  };
};

}  // namespace quorvan::store
