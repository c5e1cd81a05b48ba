#include "QuorvanEngineStore/StoreSalvage.h"

#include <sqlite3.h>
#include <sqlite3recover.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "QuorvanEngine/Trace.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::store {

namespace fs = std::filesystem;

namespace {

constexpr const char* lostAndFound = "lost_and_found";

using Names = StoreSalvage;

bool startsWith(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// Each statement the recovery writes runs on the fresh store. The settings it carries
// over that this store sets itself are left out: the fresh file gives free pages back
// (incremental auto-vacuum), and the page size is the cipher's.
struct Target {
  sqlite3* db = nullptr;
  std::int64_t refused = 0;
  std::string firstRefusal;
  std::string failure;  // why the fresh store could not be written, when it could not
  int failureCode = SQLITE_OK;
};

// What a write refused for the file's sake, not the row's, ends in: the fresh store is
// not whole, whatever rows come after.
bool refusesTheStore(int code) {
  switch (code) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return true;
    default:
      return false;
  }
}

int runOnTarget(void* context, const char* statement) {
  auto& t = *static_cast<Target*>(context);
  if (startsWith(statement, "PRAGMA auto_vacuum") || startsWith(statement, "PRAGMA page_size")) return SQLITE_OK;
  char* error = nullptr;
  const int code = sqlite3_exec(t.db, statement, nullptr, nullptr, &error) & 0xff;
  if (code != SQLITE_OK) {
    if (refusesTheStore(code)) {
      // The fresh store cannot be written (a full disk, a failing one): the recovery
      // stops, and a half store never takes the damaged one's place.
      t.failure = std::string(error ? error : sqlite3_errstr(code));
      t.failureCode = code;
      sqlite3_free(error);
      return code;
    }
    // A row the fresh store will not take (a unique index over two recovered copies of
    // one row) is counted and left; the rest goes on.
    if (t.refused++ == 0) t.firstRefusal = error ? error : "refused";
  }
  sqlite3_free(error);
  return SQLITE_OK;
}

std::unique_ptr<sql::Connection> keyed(const std::string& path, const std::optional<std::string>& passphrase) {
  auto c = sql::Connection::open(path);
  if (passphrase) c->key(*passphrase);
  return c;
}

// The ordinary tables of a store, by name (virtual tables are rebuilt from their own
// tables, which are ordinary ones).
std::vector<std::string> tablesOf(sql::Connection& c) {
  return c.column<std::string>(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "AND lower(sql) NOT LIKE 'create virtual table%' ORDER BY name");
}

std::string freeName(const std::string& base) {
  std::error_code ec;
  if (!fs::exists(base, ec)) return base;
  for (int n = 2;; ++n) {
    const auto name = base + "-" + std::to_string(n);
    if (!fs::exists(name, ec)) return name;
  }
}

// `from` kept under the name `as` as well, its bytes untouched: a hard link, or a copy
// (written out to the disk) where the file system makes none. Throws when neither can be
// made.
void keepAs(const std::string& from, const std::string& as) {
  if (::link(from.c_str(), as.c_str()) == 0) return;
  std::error_code ec;
  fs::remove(as, ec);
  fs::copy_file(from, as, fs::copy_options::overwrite_existing);
  const int fd = ::open(as.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) throw std::runtime_error("the copy of " + from + " could not be written out: " + std::strerror(errno));
}

// A rename made lasting: the folder that holds the names written out.
void syncFolderOf(const std::string& path) {
  const auto folder = fs::path(path).parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The store's pages, decrypted, as one database image in memory: each page is read
// through the cipher on its own, and a page that does not decrypt (its check fails: the
// bytes on disk were changed) is left zeroed, for the recovery to pass over. The cipher
// refuses every read on a connection once one page failed, so the read goes on from the
// next page on a connection of its own. The image stays in this process's memory and
// is never written to a disk.
struct Image {
  unsigned char* bytes = nullptr;
  std::int64_t pages = 0, pageSize = 0, unreadable = 0;
  ~Image() { sqlite3_free(bytes); }
  unsigned char* release() {
    auto* out = bytes;
    bytes = nullptr;
    return out;
  }
};

void readImage(const std::string& path, const std::optional<std::string>& passphrase, Image& image) {
  auto c = keyed(path, passphrase);
  image.pageSize = c->scalar<std::int64_t>("PRAGMA page_size").value_or(4096);
  image.pages = c->scalar<std::int64_t>("PRAGMA page_count").value_or(0);
  if (image.pages <= 0) throw std::runtime_error("the store's pages cannot be counted");
  const auto bytes = image.pages * image.pageSize;
  image.bytes = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bytes)));
  if (!image.bytes) throw std::runtime_error("no memory for the store's pages");
  std::memset(image.bytes, 0, static_cast<std::size_t>(bytes));
  // A page that fails may be reported only by the read after it (the cipher zeroes it
  // and refuses from then on): a read refused is tried once more on a fresh connection,
  // and only a page refused there too is passed over.
  for (std::int64_t page = 1; page <= image.pages; ++page) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        const auto data = c->scalar<sql::Blob>("SELECT data FROM sqlite_dbpage WHERE pgno = ?", {page});
        if (data && static_cast<std::int64_t>(data->size()) == image.pageSize)
          std::memcpy(image.bytes + (page - 1) * image.pageSize, data->data(), data->size());
        break;
      } catch (const std::exception&) {
        c = keyed(path, passphrase);
        if (attempt == 1) ++image.unreadable;
      }
    }
  }
  // The image is read as a file of its own, without the store's log: its header says so.
  image.bytes[18] = 1;
  image.bytes[19] = 1;
}

}  // namespace

bool StoreSalvage::readsAsDamage(const std::string& engineText) {
  return engineText.find("database disk image is malformed") != std::string::npos ||
         engineText.find("SQLite error 11") != std::string::npos;
}

std::optional<std::string> StoreSalvage::damage(sql::Connection& db) {
  // The check's first finding names the damaged page; what follows on an encrypted store
  // is mostly the cipher refusing every page after it, so only the first two are said.
  std::vector<std::string> found;
  db.forEach("PRAGMA quick_check(20)", {}, [&](const sql::Row& r) {
    std::istringstream text(r.isNull(0) ? std::string() : r.get<std::string>(0));
    for (std::string line; std::getline(text, line);)
      if (line != "ok" && line.rfind("*** in database", 0) != 0 && !line.empty()) found.push_back(line);
  });
  if (found.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < found.size() && i < 2; ++i) out += (i ? "; " : "") + found[i];
  if (found.size() > 2) out += "; and " + std::to_string(found.size() - 2) + " more";
  return out;
}

std::optional<Salvaged> StoreSalvage::salvageIfDamaged(const std::string& path,
                                                       const std::optional<std::string>& passphrase) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::optional<std::string> damaged;
  {
    auto c = keyed(path, passphrase);
    try {
      damaged = damage(*c);
    } catch (const std::exception& e) {
      // Only pages that do not read are salvaged; a check that fails otherwise (a
      // full-text table missing one of its own, which the open mends) is no damage here.
      if (!readsAsDamage(e.what())) {
        engine::Trace::log("store", [&] { return std::string("the page check did not run: ") + e.what(); });
        return std::nullopt;
      }
      damaged = e.what();
    }
  }
  if (!damaged) return std::nullopt;
  return salvage(path, passphrase);
}

std::string StoreSalvage::quotedName(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::string StoreSalvage::notePath(const std::string& path) { return path + ".damaged.txt"; }

std::optional<std::string> StoreSalvage::standing(const std::string& path) {
  std::ifstream in(notePath(path));
  if (!in) return std::nullopt;
  std::string damagedFile, words;
  if (!std::getline(in, damagedFile) || !std::getline(in, words)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(damagedFile, ec)) return std::nullopt;
  return words;
}

std::string Salvaged::losses() const {
  std::string out;
  for (const auto& t : tables) {
    std::string lost;
    if (t.table == lostAndFound) {
      lost = std::to_string(t.kept) + " row(s) whose table could not be told are kept in " + lostAndFound;
    } else if (t.before && *t.before > t.kept) {
      lost = t.table + ": " + std::to_string(*t.before - t.kept) + " row(s) lost";
    } else if (t.damaged && t.missingIds && *t.missingIds > 0) {
      lost = t.table + ": " + std::to_string(*t.missingIds) + " row(s) lost (ids missing among the " +
             std::to_string(t.kept) + " kept)";
    } else if (t.damaged) {
      lost = t.table + ": the rows on its damaged page(s) are lost (" + std::to_string(t.kept) + " kept)";
    }
    if (!lost.empty()) out += (out.empty() ? "" : "; ") + lost;
  }
  if (statementsRefused > 0)
    out += (out.empty() ? "" : "; ") + std::to_string(statementsRefused) + " recovered row(s) the fresh store refused";
  return out;
}

std::string Salvaged::said() const {
  const auto lost = losses();
  return "the store's pages were damaged (" + damage + "): every row that could be read was brought into a fresh store" +
         (lost.empty() ? std::string(", and none was lost") : "; lost: " + lost) + "; the damaged file is kept at " +
         damagedFile;
}

Salvaged StoreSalvage::salvage(const std::string& path, const std::optional<std::string>& passphrase) {
  try {
    return salvageInto(path, path + ".salvaging", passphrase);
  } catch (const std::exception& e) {
    // Whatever stopped it, no half fresh store is left behind to fill the disk.
    std::error_code ec;
    for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(path + ".salvaging" + side, ec);
    const std::string what = e.what();
    if (what.find("database or disk is full") != std::string::npos && what.find("the disk is full") == std::string::npos)
      throw std::runtime_error("the disk is full: the fresh store for the damaged one's readable rows could not be "
                               "written (free some space, then start Quorvan again) (" + what +
                               "); the store is left as it was");
    if (what.find("the store is left as it was") == std::string::npos)
      throw std::runtime_error("the salvage could not be done (" + what + "); the store is left as it was");
    throw;
  }
}

Salvaged StoreSalvage::salvageInto(const std::string& path, const std::string& fresh,
                                   const std::optional<std::string>& passphrase) {
  Salvaged out;
  out.store = path;
  std::error_code ec;
  for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(fresh + side, ec);

  {
    auto in = keyed(path, passphrase);
    try {
      out.damage = damage(*in).value_or("no page check failed, though a read did");
    } catch (const std::exception& e) {
      out.damage = std::string("the page check could not run: ") + e.what();
    }
    // What the damaged file can still count, table by table (a failed read may leave a
    // connection refusing all others, so the next count opens its own).
    std::map<std::string, std::optional<std::int64_t>> before;
    try {
      in = keyed(path, passphrase);
      for (const auto& t : tablesOf(*in)) {
        try {
          before[t] = in->scalar<std::int64_t>("SELECT count(*) FROM " + Names::quotedName(t) + " NOT INDEXED");
        } catch (const std::exception&) {
          before[t] = std::nullopt;
          in = keyed(path, passphrase);
        }
      }
    } catch (const std::exception&) {
      // Its schema does not read: the fresh store's tables are all there is to name.
    }
    in.reset();

    Image image;
    readImage(path, passphrase, image);
    auto plain = sql::Connection::open(std::nullopt);
    const auto size = image.pages * image.pageSize;
    if (sqlite3_deserialize(plain->handle(), "main", image.release(), size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
      throw std::runtime_error("the store's pages could not be read as a database");
    if (image.unreadable > 0)
      engine::Trace::log("store", [&] {
        return "salvage: " + std::to_string(image.unreadable) + " of " + std::to_string(image.pages) +
               " page(s) did not decrypt and are passed over";
      });

    auto into = keyed(fresh, passphrase);
    into->execute("PRAGMA auto_vacuum = INCREMENTAL");
    Target target{into->handle()};
    sqlite3_recover* recover = sqlite3_recover_init_sql(plain->handle(), "main", runOnTarget, &target);
    if (!recover) throw std::runtime_error("the recovery could not start (out of memory)");
    sqlite3_recover_config(recover, SQLITE_RECOVER_LOST_AND_FOUND, const_cast<char*>(lostAndFound));
    sqlite3_recover_run(recover);
    const int code = sqlite3_recover_errcode(recover);
    const std::string message = sqlite3_recover_errmsg(recover) ? sqlite3_recover_errmsg(recover) : "";
    sqlite3_recover_finish(recover);
    if (code != SQLITE_OK) {
      into.reset();
      for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(fresh + side, ec);
      const bool full = target.failureCode == SQLITE_FULL;
      throw std::runtime_error(
          std::string(full ? "the disk is full: the fresh store for the damaged one's readable rows could not be "
                             "written (free some space, then start Quorvan again)"
                           : "the recovery of the damaged store failed") +
          " (SQLite error " + std::to_string(target.failureCode ? target.failureCode : code) + ": " + (target.failure.empty() ? message : target.failure) +
          "); the store is left as it was");
    }
    try {
      if (into->inTransaction()) into->execute("COMMIT");
    } catch (const std::exception&) {
      into.reset();
      for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(fresh + side, ec);
      throw;
    }
    out.statementsRefused = target.refused;
    if (target.refused > 0)
      engine::Trace::log("store", [&] {
        return "salvage: " + std::to_string(target.refused) + " recovered statement(s) refused, the first: " +
               target.firstRefusal;
      });
    std::set<std::string> named;
    for (const auto& t : tablesOf(*into)) {
      named.insert(t);
      SalvagedTable row;
      row.table = t;
      row.kept = into->scalar<std::int64_t>("SELECT count(*) FROM " + Names::quotedName(t)).value_or(0);
      const auto it = before.find(t);
      row.damaged = it == before.end() || !it->second;
      if (it != before.end() && it->second) row.before = it->second;
      if (row.damaged) {
        try {
          row.missingIds =
              into->scalar<std::int64_t>("SELECT max(rowid) - min(rowid) + 1 - count(*) FROM " + Names::quotedName(t));
        } catch (const std::exception&) {
          // A table without row ids: its loss is said without a count.
        }
      }
      out.tables.push_back(std::move(row));
    }
    for (const auto& [t, n] : before)
      if (!named.count(t)) {
        SalvagedTable row;
        row.table = t;
        row.before = n;
        row.damaged = true;
        out.tables.push_back(std::move(row));
      }
  }

  // The damaged file, with the log beside it that belongs to it, is kept as it is, and
  // the store's name is never without a file: the damaged one is kept under its second
  // name first (a link, or a copy where the disk makes no links), and only then does the
  // fresh store take the name, in one rename. A kill anywhere in between leaves the
  // damaged store in its place, salvaged again at the next open; a copy that cannot be
  // made (a full disk) leaves everything as it was.
  out.damagedFile = freeName(path + ".damaged");
  try {
    keepAs(path, out.damagedFile);
    if (fs::exists(path + "-wal", ec)) keepAs(path + "-wal", out.damagedFile + "-wal");
  } catch (const std::exception& e) {
    for (const auto& f : {fresh, fresh + "-journal", fresh + "-wal", fresh + "-shm", out.damagedFile,
                          out.damagedFile + "-wal"})
      fs::remove(f, ec);
    throw std::runtime_error(std::string("the damaged store could not be kept beside the fresh one (") + e.what() +
                             "); the store is left as it was");
  }
  // The log belonged to the damaged file: beside the fresh one it would be read as its own.
  fs::remove(path + "-wal", ec);
  fs::remove(path + "-shm", ec);
  fs::remove(path + "-journal", ec);
  fs::rename(fresh, path);
  syncFolderOf(path);
  {
    std::ofstream note(notePath(path), std::ios::trunc);
    note << out.damagedFile << "\n" << out.said() << "\n";
  }
  fs::permissions(notePath(path), fs::perms::owner_read | fs::perms::owner_write, ec);
  engine::Trace::log("store", [&] { return "salvage: " + out.said(); });
  return out;
}

}  // namespace quorvan::store
