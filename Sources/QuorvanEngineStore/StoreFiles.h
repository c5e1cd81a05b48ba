// StoreFiles: the store's on-disk layout.
//
// Where the per-meeting side folders lie relative to the frames folder, how a
// per-meeting database is named (the SHA-256 of its key, so meeting keys never reach
// the disk in the clear), how a side database's three files are removed, which
// names in the store folder belong to the daemon and the apps, the census of what
// exists (opening nothing, needing no key), and the boot walk that closes the store
// folder to the user's account.
//
// Static operations on plain path strings; none of the census helpers throws.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvan::store {

struct StoreFiles {
  static constexpr int probeLimit = 12;
  static const std::set<std::string>& daemonOwnFiles();

  struct StoreOnDisk {
    std::string folder;
    std::vector<std::string> present;
    std::vector<std::string> couldNotRead;
    std::vector<std::string> openable;
    std::vector<std::string> notProbed;
    std::vector<std::string> beyondOurLayout;
    bool isEmpty() const { return present.empty() && couldNotRead.empty(); }
    friend bool operator==(const StoreOnDisk&, const StoreOnDisk&) = default;
  };

  struct PrivateAtBoot {
    struct Refusal {
      std::string path;
      std::string reason;
      friend bool operator==(const Refusal&, const Refusal&) = default;
    };
    std::int64_t foldersClosed = 0;
    std::int64_t filesClosed = 0;
    std::vector<std::string> linksLeftAlone;
    std::vector<Refusal> couldNotClose;
    std::optional<std::string> banner() const;
    friend bool operator==(const PrivateAtBoot&, const PrivateAtBoot&) = default;
  };

  // A named sibling of the frames folder: beside it when the frames path ends in
  // "frames", inside it otherwise.
  static std::string beside(const std::string& framesPath, const std::string& name);
  static std::string penDir(const std::string& framesPath) { return beside(framesPath, "pen"); }
  static std::string reelDir(const std::string& framesPath) { return beside(framesPath, "reel"); }
  // frames, pen, pen/work, reel.
  static std::vector<std::string> ownLayoutDirectories(const std::string& framesPath);
  // Lower-case hexadecimal SHA-256 of the key's UTF-8 bytes (64 characters).
  static std::string meetingStem(const std::string& meetingKey);
  // Removes stem.db, stem.db-wal and stem.db-shm; every failure is ignored.
  static void removeDB(const std::string& dir, const std::string& stem);
  // The same through the file seam, the write-ahead log first and the database last:
  // a database file never outlives its log's removal by accident into a new file
  // with the same name, and a removal cut short leaves something that
  // `sideStems` still lists, so the next drop finishes it. A file already gone is no
  // failure; any other throws SystemError and leaves the rest in place.
  static void dropDB(const std::string& dir, const std::string& stem);
  // The stems of a side folder's databases: every name ending in ".db", ".db-wal" or
  // ".db-shm", once each, ascending. Empty for a missing folder; throws SystemError
  // when the folder exists but cannot be listed.
  static std::vector<std::string> sideStems(const std::string& folder);
  // Anything at the path (after resolving links).
  static bool exists(const std::string& path);
  static bool endsWith(const std::string& s, const std::string& suffix);
  // After resolving links: a regular file of more than zero bytes.
  static bool isRealFile(const std::string& path);
  // Direct entries in listing order; empty for a missing folder; none when the folder
  // cannot be listed.
  static std::optional<std::vector<std::string>> names(const std::string& folder);
  // Modification time in seconds since 1970, 0 when unreadable.
  static double modifiedAt(const std::string& path);
  static StoreOnDisk onDisk(const std::string& truthPath, const std::string& framesPath, int limit = probeLimit);
  static bool anyArtifactExists(const std::string& truthPath, const std::string& framesPath);

  // Closes the store folder, its entries and the entries of its own sub-folders to
  // the owner (mode & 07700), never following or entering a symbolic link. Creates a
  // missing store folder 0700; only that creation can throw.
  static PrivateAtBoot makePrivateAtBoot(const std::string& root);
};

}  // namespace quorvan::store
