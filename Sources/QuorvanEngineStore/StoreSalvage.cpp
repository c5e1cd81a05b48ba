#include "QuorvanEngineStore/StoreSalvage.h"

#include <sqlite3.h>
#include <sqlite3recover.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/CipherPages.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/SchemaLadder.h"
#include "QuorvanEngineStore/TextIndexRepair.h"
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
std::vector<std::string> salvagedTablesOf(sql::Connection& c) {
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
  bool pageOneLost = false;  // the first page (header, root of the list of tables) did not read
  ~Image() { sqlite3_free(bytes); }
  unsigned char* release() {
    auto* out = bytes;
    bytes = nullptr;
    return out;
  }
};

// The log that belongs to the store at `path`: its own `-wal`, else that of a damaged
// file a salvage kept that is this same file (linked under its second name).
std::optional<std::string> logOf(const std::string& path) {
  std::error_code ec;
  if (fs::exists(path + "-wal", ec)) return path + "-wal";
  const auto folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  const auto name = fs::path(path).filename().string() + ".damaged";
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const auto kept = e.path().filename().string();
    if (kept.rfind(name, 0) != 0 || kept.size() < 4 || kept.compare(kept.size() - 4, 4, "-wal") != 0) continue;
    const auto main = e.path().string().substr(0, e.path().string().size() - 4);
    std::error_code same;
    if (fs::equivalent(main, path, same) && !same) return e.path().string();
  }
  return std::nullopt;
}

// The pages read by hand (CipherPages), where the engine will not read the file at all:
// its first page or a page of its list of tables no longer reads, and the engine
// refuses every page before it would hand over one. Each page is decrypted only when
// its check verifies; the others stay zeroed. A lost first page is given a header the
// recovery can read (its page size and the cipher's reserved bytes: without them the
// rows that run over several pages would be read wrong).
void readImageByHand(const std::string& path, const std::optional<std::string>& passphrase, Image& image) {
  CipherPages::Reader reader(path, passphrase);
  // The engine reads a store's latest commits from its log over the file's pages; read
  // by hand, they would be dropped without a word. A log is the store's own while it
  // stands beside it, or, where a kill fell between a salvage keeping it and the fresh
  // store taking the name, beside the damaged file kept as this very file.
  if (const auto log = logOf(path)) {
    const auto commits = reader.foldLog(*log);
    engine::Trace::log("store", [&] {
      return "salvage: " + std::to_string(commits) + " commit(s) of the store's log folded in (" +
             std::to_string(reader.pagesFromLog()) + " page(s) read from " + *log + ")";
    });
  }
  image.pageSize = CipherPages::pageSize;
  image.pages = reader.pages();
  if (image.pages <= 0) throw std::runtime_error("the store's file holds no whole page");
  const auto bytes = image.pages * image.pageSize;
  image.bytes = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(bytes)));
  if (!image.bytes) throw std::runtime_error("no memory for the store's pages");
  image.unreadable = 0;
  for (std::int64_t page = 1; page <= image.pages; ++page)
    if (!reader.read(page, image.bytes + (page - 1) * image.pageSize)) ++image.unreadable;
  // Under a wrong key no page verifies: that is never damage, and nothing is salvaged.
  if (image.unreadable >= image.pages)
    throw std::runtime_error("file is not a database under this key: not one of its pages verifies");
  image.pageOneLost = !reader.read(1, image.bytes);
  // A file without a key is salvaged by hand only while it still says it is a database.
  if (!passphrase && (image.pageOneLost || std::memcmp(image.bytes, "SQLite format 3", 16) != 0))
    throw std::runtime_error("file is not a database: its header does not read");
  if (image.pageOneLost) {
    static constexpr char header[] = "SQLite format 3";
    std::memcpy(image.bytes, header, sizeof header);
    image.bytes[16] = static_cast<unsigned char>(image.pageSize >> 8);
    image.bytes[17] = static_cast<unsigned char>(image.pageSize & 0xff);
    image.bytes[20] = passphrase ? 80 : 0;
  }
}

void readImage(const std::string& path, const std::optional<std::string>& passphrase, Image& image) {
  try {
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
      // Not even the first page is handed over: the engine reads none of this file.
      if (page == 1 && image.unreadable > 0) throw std::runtime_error("the first page is refused");
    }
  } catch (const std::exception& e) {
    engine::Trace::log("store", [&] {
      return std::string("salvage: the engine reads no page of the store (") + e.what() + "): its pages are read by hand";
    });
    sqlite3_free(image.bytes);
    image.bytes = nullptr;
    readImageByHand(path, passphrase, image);
  }
  // The image is read as a file of its own, without the store's log: its header says so.
  image.bytes[18] = 1;
  image.bytes[19] = 1;
}

// The rows the recovery could not tell the table of (lost_and_found) put in their
// tables where that can be told, when the store's list of tables was lost or partly
// lost. The list's own rows, found among the lost pages (the rows of its surviving
// pages: a type, a name, a root page and the statement), re-create each table as it
// was and name the rows of its root page exactly. Where the entries themselves are
// lost, the tables are those this build makes (the schema ladder's) and a set of rows
// goes to the one empty table of its column count; that is done only while the file's
// first page still reads, since it alone says which pages are free: without it, pages
// freed by deletions read like lost tables, and a deleted row would come back. Every row
// not placed stays in lost_and_found.
struct Placement {
  std::int64_t rows = 0;                // rows put in their tables
  std::vector<std::string> recreated;   // tables re-created for them
};

struct Shape {
  std::vector<std::string> columns;
  int rowidAlias = -1;  // the column that is the row id (INTEGER PRIMARY KEY), if any
};

Shape shapeOf(sql::Connection& c, const std::string& table) {
  Shape s;
  int keys = 0, alias = -1;
  c.forEach("SELECT name, upper(type), pk FROM pragma_table_info(?)", {table}, [&](const sql::Row& r) {
    if (r.get<std::int64_t>(2) > 0) {
      ++keys;
      if (r.get<std::string>(1) == "INTEGER") alias = static_cast<int>(s.columns.size());
    }
    s.columns.push_back(r.get<std::string>(0));
  });
  if (keys == 1) s.rowidAlias = alias;
  return s;
}

bool hasTable(sql::Connection& c, const std::string& name) {
  return c.scalar<std::int64_t>("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?", {name})
             .value_or(0) > 0;
}

// The rows of one lost tree (by its root page) moved into `table`.
std::int64_t moveRows(sql::Connection& c, std::int64_t root, std::int64_t fields, const std::string& table) {
  const auto shape = shapeOf(c, table);
  if (shape.columns.empty() || fields > static_cast<std::int64_t>(shape.columns.size())) return 0;
  // A table without row ids keeps its rows as an index does: each row's fields are all
  // its columns, in order.
  const bool withoutRowid =
      c.scalar<std::int64_t>("SELECT count(*) FROM sqlite_schema WHERE name = ? AND sql LIKE '%WITHOUT ROWID%'", {table})
          .value_or(0) > 0;
  std::string into = withoutRowid ? "" : shape.rowidAlias >= 0 ? Names::quotedName(shape.columns[shape.rowidAlias]) : "rowid";
  std::string from = withoutRowid ? "" : "id";
  for (std::int64_t i = 0; i < fields; ++i) {
    if (!withoutRowid && i == shape.rowidAlias) continue;
    into += (into.empty() ? "" : ", ") + Names::quotedName(shape.columns[i]);
    from += (from.empty() ? "" : ", ") + std::string("c") + std::to_string(i);
  }
  const std::string which = std::string(" FROM ") + lostAndFound + " WHERE rootpgno = ? AND id IS " +
                            (withoutRowid ? "NULL" : "NOT NULL");
  c.execute("INSERT OR REPLACE INTO " + Names::quotedName(table) + " (" + into + ") SELECT " + from + which, {root});
  const auto moved = c.changes();
  c.execute("DELETE" + which, {root});
  return moved;
}

// Whether every row of one lost tree fits `table` column by column: no value of a type
// its column never holds (text in a number's column, a number in a text's), no empty
// value where the column requires one. Two tables of one column count are told apart
// so; where both fit, the rows stay where they are.
bool rowsFit(sql::Connection& c, std::int64_t root, std::int64_t fields, const std::string& table) {
  std::string misfit;
  int column = 0;
  c.forEach("SELECT upper(type), \"notnull\", pk FROM pragma_table_info(?)", {table}, [&](const sql::Row& r) {
    const int i = column++;
    if (i >= fields) return;
    const auto type = r.get<std::string>(0);
    const auto v = "c" + std::to_string(i);
    std::string wrong;
    if (type.find("INT") != std::string::npos) wrong = "typeof(" + v + ") NOT IN ('integer', 'real', 'null')";
    else if (type.find("CHAR") != std::string::npos || type.find("TEXT") != std::string::npos || type.find("CLOB") != std::string::npos)
      wrong = "typeof(" + v + ") NOT IN ('text', 'null')";
    else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos || type.find("DOUB") != std::string::npos)
      wrong = "typeof(" + v + ") NOT IN ('real', 'integer', 'null')";
    if (r.get<std::int64_t>(1) != 0 && r.get<std::int64_t>(2) == 0)
      wrong += std::string(wrong.empty() ? "" : " OR ") + v + " IS NULL";
    if (!wrong.empty()) misfit += std::string(misfit.empty() ? "" : " OR ") + "(" + wrong + ")";
  });
  if (misfit.empty()) return true;
  return c.scalar<std::int64_t>(std::string("SELECT count(*) FROM (SELECT 1 FROM ") + lostAndFound +
                                    " WHERE rootpgno = ? AND id IS NOT NULL AND (" + misfit + ") LIMIT 1)",
                                {root})
             .value_or(1) == 0;
}

struct Entry {
  std::string type, name, sql;
  std::int64_t root = 0;
};

// The schema the ladder gives a new store: this build's own tables, indexes and
// full-text tables, each with its statement.
std::vector<Entry> knownSchema() {
  std::vector<Entry> out;
  try {
    auto scratch = sql::Connection::open(std::nullopt);
    scratch->execute("BEGIN");
    SchemaLadder::run(*scratch);
    scratch->execute("COMMIT");
    scratch->forEach("SELECT type, name, sql FROM sqlite_schema WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' "
                     "ESCAPE '\\'",
                     {}, [&](const sql::Row& r) {
                       out.push_back({r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2), 0});
                     });
  } catch (const std::exception& e) {
    engine::Trace::log("store", [&] { return std::string("salvage: this build's schema could not be read: ") + e.what(); });
  }
  return out;
}

void createAll(sql::Connection& c, const std::vector<Entry>& entries, const std::string& type, Placement* made) {
  // Full-text tables first: they make their own tables, which the list names too.
  for (int virtualFirst = 1; virtualFirst >= 0; --virtualFirst)
    for (const auto& e : entries) {
      if (e.type != type || e.sql.empty()) continue;
      const bool isVirtual = e.sql.rfind("CREATE VIRTUAL", 0) == 0;
      if (isVirtual != (virtualFirst == 1)) continue;
      if (type == "table" && hasTable(c, e.name)) continue;
      try {
        c.execute("SAVEPOINT salvage_create");
        c.execute(e.sql);
        c.execute("RELEASE salvage_create");
        if (made && type == "table") made->recreated.push_back(e.name);
      } catch (const std::exception&) {
        // An index over rows that no longer fit it, an entry that already stands:
        // the rows are kept either way.
        c.execute("ROLLBACK TO salvage_create");
        c.execute("RELEASE salvage_create");
      }
    }
}

// A full-text table whose settings row was on a lost page (its `_config` table keeps
// no row id, so no recovery can bring it back) is refused whole by the engine ("invalid
// fts5 file format"): the row naming its format is written again, and the index,
// which then no longer matches its rows, is rebuilt from them.
std::vector<std::string> mendFullTextSettings(sql::Connection& c) {
  std::vector<std::string> mended;
  for (const auto& t : c.column<std::string>("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                             "lower(sql) LIKE 'create virtual table%using fts5%'")) {
    const auto config = t + "_config";
    if (!hasTable(c, config)) continue;
    if (c.scalar<std::int64_t>("SELECT count(*) FROM " + Names::quotedName(config) + " WHERE k = 'version'")
            .value_or(0) > 0)
      continue;
    c.execute("INSERT INTO " + Names::quotedName(config) + " (k, v) VALUES ('version', 4)");
    mended.push_back(t);
  }
  return mended;
}

// The full-text tables re-created empty, or given back a part of their pages, rebuilt
// from the rows they index: the recall tiers (which keep no text, so no check can see
// what they miss) each whole, the others where their check fails. Left to the store's
// own checks when it cannot be done here.
void rebuildTextIndexes(sql::Connection& c) {
  try {
    c.execute("BEGIN");
    for (const auto tier : {engine::RecallTier::note, engine::RecallTier::title, engine::RecallTier::slice})
      if (hasTable(c, RecallIndex::table(tier))) RecallIndex::rebuildTier(c, tier);
    (void)TextIndexRepair::mend(c, true);
    c.execute("COMMIT");
  } catch (const std::exception& e) {
    if (c.inTransaction()) c.execute("ROLLBACK");
    engine::Trace::log("store", [&] { return std::string("salvage: the text indexes were left to the open: ") + e.what(); });
  }
}

Placement placeLostRows(sql::Connection& c, bool byShape) {
  Placement out;
  if (!hasTable(c, lostAndFound)) return out;
  c.execute("BEGIN");
  try {
    // The list of tables' own rows, found among the lost pages.
    std::vector<Entry> listed;
    std::set<std::int64_t> listRoots, indexRoots;
    std::int64_t sequenceRoot = 0;
    c.forEach(std::string("SELECT rootpgno, c0, c1, c3, c4 FROM ") + lostAndFound +
                  " WHERE nfield = 5 AND c0 IN ('table', 'index', 'view', 'trigger') AND typeof(c1) = 'text' "
                  "AND typeof(c3) = 'integer' AND (c4 IS NULL OR upper(substr(c4, 1, 7)) = 'CREATE ')",
              {}, [&](const sql::Row& r) {
                listRoots.insert(r.get<std::int64_t>(0));
                Entry e{r.get<std::string>(1), r.get<std::string>(2), r.isNull(4) ? "" : r.get<std::string>(4),
                        r.get<std::int64_t>(3)};
                if (e.type == "index" && e.root > 0) indexRoots.insert(e.root);
                if (e.name == "sqlite_sequence") sequenceRoot = e.root;
                if (e.name.rfind("sqlite_", 0) != 0) listed.push_back(std::move(e));
              });
    // An index's pages are rebuilt with the index from its table's rows: nothing of
    // them is kept apart.
    for (const auto root : indexRoots)
      c.execute(std::string("DELETE FROM ") + lostAndFound + " WHERE rootpgno = ? AND id IS NULL", {root});
    for (const auto root : listRoots)
      c.execute(std::string("DELETE FROM ") + lostAndFound + " WHERE rootpgno = ? AND nfield = 5", {root});
    createAll(c, listed, "table", &out);
    std::map<std::int64_t, std::int64_t> fieldsOf;  // lost trees: root page → most fields of a row
    const auto readGroups = [&] {
      fieldsOf.clear();
      c.forEach(std::string("SELECT rootpgno, max(nfield) FROM ") + lostAndFound + " GROUP BY rootpgno", {},
                [&](const sql::Row& r) { fieldsOf[r.get<std::int64_t>(0)] = r.get<std::int64_t>(1); });
    };
    readGroups();
    for (const auto& e : listed)
      if (e.type == "table" && e.root > 0 && fieldsOf.count(e.root) && hasTable(c, e.name))
        out.rows += moveRows(c, e.root, fieldsOf[e.root], e.name);
    // The highest id each table ever handed out: a memory's id is never handed out
    // again, even where its row is gone.
    if (sequenceRoot > 0 && hasTable(c, "sqlite_sequence")) {
      const std::string found = std::string(" FROM ") + lostAndFound + " WHERE rootpgno = " +
                                std::to_string(sequenceRoot) + " AND nfield = 2 AND typeof(c0) = 'text' AND typeof(c1) = 'integer'";
      c.execute("UPDATE sqlite_sequence SET seq = max(seq, (SELECT max(c1)" + found + " AND c0 = sqlite_sequence.name)) "
                "WHERE name IN (SELECT c0" + found + ")");
      c.execute("INSERT INTO sqlite_sequence (name, seq) SELECT c0, max(c1)" + found +
                " AND c0 NOT IN (SELECT name FROM sqlite_sequence) GROUP BY c0");
      c.execute(std::string("DELETE FROM ") + lostAndFound + " WHERE rootpgno = ?", {sequenceRoot});
    }
    if (byShape) {
      const auto known = knownSchema();
      createAll(c, known, "table", &out);
      readGroups();
      // Column count → the empty tables of that many columns. A tree's rows may hold
      // fewer fields than its table has columns (columns added after they were written).
      std::map<std::int64_t, std::vector<std::string>> emptyBySize;
      // A lost tree is one of a table whose entry in the list was lost with it: only the
      // tables re-created here are candidates (those whose entries stood were recovered
      // with their own rows).
      const std::set<std::string> recreated(out.recreated.begin(), out.recreated.end());
      for (const auto& t : salvagedTablesOf(c)) {
        if (t == lostAndFound || !recreated.count(t)) continue;
        if (c.scalar<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM " + Names::quotedName(t) + " LIMIT 1)")
                .value_or(0) > 0)
          continue;
        emptyBySize[static_cast<std::int64_t>(shapeOf(c, t).columns.size())].push_back(t);
      }
      // Several lost trees of one shape may be the parts of one table whose upper
      // pages were lost: each goes to the one empty table of that shape, if only one.
      // Only a tree of rows with row ids is told by its shape: one of an index, or of a
      // table without row ids, says too little of itself.
      const auto withRowids = c.column<std::int64_t>(std::string("SELECT DISTINCT rootpgno FROM ") + lostAndFound +
                                                     " WHERE id IS NOT NULL");
      const std::set<std::int64_t> rowTrees(withRowids.begin(), withRowids.end());
      // A tree may as well be a part of a table whose entry stood (its upper page lost,
      // its leaves cut off): where such a table fits it too, which table it is cannot be
      // told, and the rows stay apart rather than go to the wrong one.
      std::vector<std::pair<std::string, std::int64_t>> standing;
      for (const auto& t : salvagedTablesOf(c))
        if (t != lostAndFound && !recreated.count(t))
          standing.emplace_back(t, static_cast<std::int64_t>(shapeOf(c, t).columns.size()));
      for (const auto& [root, fields] : fieldsOf) {
        if (!rowTrees.count(root)) continue;
        std::vector<std::string> fit;
        for (auto it = emptyBySize.lower_bound(fields); it != emptyBySize.end(); ++it)
          for (const auto& t : it->second)
            if (rowsFit(c, root, fields, t)) fit.push_back(t);
        if (fit.size() != 1) continue;
        const auto tree = root;
        const auto width = fields;
        const bool alsoFitsAStandingOne = std::any_of(standing.begin(), standing.end(), [&](const auto& t) {
          return t.second >= width && rowsFit(c, tree, width, t.first);
        });
        if (!alsoFitsAStandingOne) out.rows += moveRows(c, root, fields, fit.front());
      }
      createAll(c, known, "index", nullptr);
    }
    for (const char* type : {"index", "view", "trigger"}) createAll(c, listed, type, nullptr);
    if (c.scalar<std::int64_t>(std::string("SELECT count(*) FROM ") + lostAndFound).value_or(0) == 0)
      c.execute(std::string("DROP TABLE ") + lostAndFound);
    c.execute("COMMIT");
  } catch (const std::exception& e) {
    c.execute("ROLLBACK");
    engine::Trace::log("store", [&] { return std::string("salvage: the lost rows could not be placed: ") + e.what(); });
    return {};
  }
  return out;
}

}  // namespace

bool StoreSalvage::readsAsDamage(const std::string& engineText) {
  return engineText.find("database disk image is malformed") != std::string::npos ||
         engineText.find("SQLite error 11") != std::string::npos;
}

bool StoreSalvage::owed(const std::string& engineText, const std::string& path,
                        const std::optional<std::string>& passphrase) {
  if (readsAsDamage(engineText)) return true;
  // A first page that does not read is refused in the words a wrong key gets: the
  // cipher's check of each page tells them apart (under the right key the other pages
  // verify).
  if (engineText.find("not a database") != std::string::npos) {
    if (!passphrase) return false;
    const auto pages = CipherPages::check(path, *passphrase);
    return pages && pages->damagedUnderItsKey();
  }
  // A page of the list of tables that lost its entries refuses in words of its own (a
  // full-text table whose own tables are no longer listed): the page check says whether
  // pages are damaged.
  try {
    auto c = keyed(path, passphrase);
    return damage(*c).has_value();
  } catch (const std::exception& e) {
    return readsAsDamage(e.what());
  }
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
      if (!owed(e.what(), path, passphrase)) {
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

bool StoreSalvage::keptBySalvage(const std::string& file) {
  return fs::path(file).filename().string().find(".damaged") != std::string::npos;
}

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
  if (listLost) {
    // Nothing says what the tables held before: the rows found are what can be said.
    std::vector<const SalvagedTable*> held;
    for (const auto& t : tables)
      if (t.table != lostAndFound && t.kept > 0) held.push_back(&t);
    std::sort(held.begin(), held.end(), [](const auto* a, const auto* b) { return a->kept > b->kept; });
    out = "the store's list of tables did not read, so what each table held cannot be counted; its tables were "
          "re-created with the rows found (";
    for (std::size_t i = 0; i < held.size() && i < 4; ++i)
      out += (i ? ", " : "") + held[i]->table + " " + std::to_string(held[i]->kept);
    if (held.size() > 4) out += ", and " + std::to_string(held.size() - 4) + " more table(s)";
    if (held.empty()) out += "none";
    out += ")";
  }
  for (const auto& t : tables) {
    if (listLost && t.table != lostAndFound) continue;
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

namespace {

// The tables a person knows by name, in the words health uses for them.
constexpr std::pair<const char*, const char*> kKnownTables[] = {{"note", "memories"}, {"moment", "moments"}};

// A full-text table's own tables (its index, its settings): rebuilt from the rows they
// index, never a loss of anything stored.
bool ownTableOfAnIndex(const std::string& t) {
  for (const char* tail : {"_data", "_idx", "_content", "_docsize", "_config"})
    if (t.size() > std::strlen(tail) && t.compare(t.size() - std::strlen(tail), std::string::npos, tail) == 0)
      return true;
  return false;
}

}  // namespace

std::string Salvaged::briefly() const {
  std::string kept;
  for (const auto& [table, words] : kKnownTables)
    for (const auto& t : tables)
      if (t.table == table) kept += (kept.empty() ? "" : " and ") + std::to_string(t.kept) + " " + words;
  std::string lost;
  for (const auto& t : tables) {
    if (t.table == lostAndFound) continue;
    if (listLost || ownTableOfAnIndex(t.table)) continue;
    if (t.before && *t.before > t.kept) {
      lost += (lost.empty() ? "" : "; ") + t.table + ": " + std::to_string(*t.before - t.kept) + " row(s) lost";
    } else if (t.damaged && t.missingIds && *t.missingIds > 0) {
      lost += (lost.empty() ? "" : "; ") + t.table + ": " + std::to_string(*t.missingIds) + " row(s) lost";
    } else if (t.damaged) {
      lost += (lost.empty() ? "" : "; ") + t.table + ": the rows on its damaged page(s) are lost";
    }
  }
  std::string out = std::string("the store's pages were damaged") +
                    (listLost ? " (its list of tables among them, so its tables were re-created from the rows found)"
                              : "") +
                    ": every row that could be read was kept" + (kept.empty() ? "" : " (" + kept + ")");
  if (listLost) out += "; how many rows were lost cannot be counted";
  else out += lost.empty() ? "; none was lost" : "; lost: " + lost;
  if (apartRows > 0 || apartEntries > 0) {
    std::string apart;
    if (apartRows > 0) apart = std::to_string(apartRows) + " row(s) whose table could not be told";
    if (apartEntries > 0)
      apart += (apart.empty() ? "" : " and ") + std::to_string(apartEntries) +
               " entries of indexes (rebuilt from their tables) or of tables without row ids";
    out += "; " + apart + " are kept apart in the store (" + lostAndFound + ")";
  }
  return out + "; the damaged file is kept at " + damagedFile;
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
  // A kill that fell between an earlier salvage keeping this file and its log under
  // their second names and the fresh store taking the name left the file without the
  // log of its latest commits: a copy is put back beside it first (the kept one stays).
  if (!fs::exists(path + "-wal", ec))
    if (const auto log = logOf(path)) {
      fs::copy_file(*log, path + "-wal", ec);
      engine::Trace::log("store", [&] { return "salvage: the store's log kept at " + *log + " put back beside it"; });
    }

  {
    auto in = keyed(path, passphrase);
    try {
      out.damage = damage(*in).value_or("no page check failed, though a read did");
    } catch (const std::exception& e) {
      // The engine will not check a file whose first page does not read: the cipher's
      // own check of each page says which fail.
      const auto pages = passphrase ? CipherPages::check(path, *passphrase) : std::nullopt;
      out.damage = pages && pages->damagedUnderItsKey() ? "the cipher's check fails on " + pages->named()
                   : readsAsDamage(e.what()) ? std::string("its list of tables does not read: ") + e.what()
                                             : std::string("the page check could not run: ") + e.what();
    }
    // What the damaged file can still count, table by table (a failed read may leave a
    // connection refusing all others, so the next count opens its own).
    std::map<std::string, std::optional<std::int64_t>> before;
    try {
      in = keyed(path, passphrase);
      for (const auto& t : salvagedTablesOf(*in)) {
        try {
          before[t] = in->scalar<std::int64_t>("SELECT count(*) FROM " + Names::quotedName(t) + " NOT INDEXED");
        } catch (const std::exception&) {
          before[t] = std::nullopt;
          in = keyed(path, passphrase);
        }
      }
    } catch (const std::exception&) {
      // Its schema does not read: the fresh store's tables are all there is to name.
      out.listLost = true;
      before.clear();
    }
    in.reset();

    Image image;
    readImage(path, passphrase, image);
    const bool pageOneLost = image.pageOneLost;
    if (pageOneLost) out.listLost = true;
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
    // The recovery wrote the list of tables behind the connection's back (its full-text
    // tables' entries): what follows reads it afresh.
    into = keyed(fresh, passphrase);
    // Rows the recovery could not tell the table of, put in their tables where that can
    // be told (the list of tables lost or partly lost).
    auto placed = placeLostRows(*into, !pageOneLost);
    const auto mended = mendFullTextSettings(*into);
    placed.recreated.insert(placed.recreated.end(), mended.begin(), mended.end());
    if (placed.rows > 0 || !placed.recreated.empty()) rebuildTextIndexes(*into);
    out.placed = placed.rows;
    if (placed.rows > 0 || !placed.recreated.empty())
      engine::Trace::log("store", [&] {
        return "salvage: " + std::to_string(placed.rows) + " row(s) put back in " +
               std::to_string(placed.recreated.size()) + " re-created table(s)";
      });
    if (hasTable(*into, lostAndFound)) {
      out.apartRows = into->scalar<std::int64_t>(std::string("SELECT count(*) FROM ") + lostAndFound +
                                                 " WHERE id IS NOT NULL").value_or(0);
      out.apartEntries = into->scalar<std::int64_t>(std::string("SELECT count(*) FROM ") + lostAndFound +
                                                    " WHERE id IS NULL").value_or(0);
    }
    out.statementsRefused = target.refused;
    if (target.refused > 0)
      engine::Trace::log("store", [&] {
        return "salvage: " + std::to_string(target.refused) + " recovered statement(s) refused, the first: " +
               target.firstRefusal;
      });
    std::set<std::string> named;
    for (const auto& t : salvagedTablesOf(*into)) {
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
    // Not one row could be read (every page of rows damaged): a fresh store would hold
    // nothing of the user's, so the store is left as it is, its damage said.
    std::int64_t rows = 0;
    for (const auto& t : out.tables) rows += t.kept;
    if (rows == 0) {
      into.reset();
      for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(fresh + side, ec);
      throw std::runtime_error("not one row of the store could be read (" + out.damage +
                               "): there is nothing to salvage; the store is left as it was");
    }
    // The fresh store must open as the store opens (its schema ladder), or it never takes
    // the damaged one's place. A store that still owes a migration is refused by the
    // ladder in its own words: that is the migrator's to run, not a failed salvage.
    into = keyed(fresh, passphrase);
    try {
      into->execute("BEGIN");
      SchemaLadder::run(*into);
      into->execute("ROLLBACK");
    } catch (const SchemaMigrationError&) {
      if (into->inTransaction()) into->execute("ROLLBACK");
    } catch (const std::exception& e) {
      if (into->inTransaction()) into->execute("ROLLBACK");
      into.reset();
      for (const char* side : {"", "-journal", "-wal", "-shm"}) fs::remove(fresh + side, ec);
      throw std::runtime_error(std::string("the fresh store made of the readable rows would not open (") + e.what() +
                               "); the store is left as it was");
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
    note << out.damagedFile << "\n" << out.briefly() << "\n";
  }
  fs::permissions(notePath(path), fs::perms::owner_read | fs::perms::owner_write, ec);
  engine::Trace::log("store", [&] { return "salvage: " + out.said(); });
  return out;
}

}  // namespace quorvan::store
