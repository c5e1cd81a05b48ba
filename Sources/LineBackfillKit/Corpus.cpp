#include "LineBackfillKit/Corpus.h"

#include <unistd.h>

#include <filesystem>

#include "QuorvanFoundations/FileLock.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::backfill {

namespace {
template <class... F>
struct Visit : F... {
  using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

std::shared_ptr<sql::DatabaseQueue> openWritable(const std::string& path, const std::optional<std::string>& passphrase,
                                                 const std::shared_ptr<sql::KeyRing>& keys) {
  return passphrase ? store::EncryptedQueue::open(path, passphrase, keys)
                    : store::EncryptedQueue::openPlaintextOnDisk(path);
}
}  // namespace

BackfillRefusal::BackfillRefusal(Case c) : Error(describe(c)), case_(std::move(c)) {}

std::string BackfillRefusal::describe(const Case& c) {
  return std::visit(
      Visit{[](const DaemonRunning& d) {
              return "a Quorvan daemon is RUNNING (it holds its instance lock " + d.lockPath +
                     "). Stop it first.\nThe migrator and the daemon must never write one store at the same time: "
                     "the daemon would write rows\nthe migration has not seen, and a step would then read a store "
                     "that moves under it. Refusing before the first write.";
            },
            [](const StoreBusy& b) {
              return "the store is held by another connection (BEGIN EXCLUSIVE failed: " + b.detail +
                     "). Stop every writer and retry.";
            },
            [](const LiveStore& l) {
              return "REFUSING: " + l.path +
                     " is the LIVE store, and this verb exists only to damage a copy on purpose.\n`break`, `invert`, "
                     "`canonkey-fold` and `recut-sabotage` are rehearsal verbs — they destroy real\ntext and real "
                     "vectors so the gate can be watched failing. There is no flag for this and there will\nnot be "
                     "one: the whole point of the check is that it cannot be argued with at 2am.\nCopy the store "
                     "first, and point this at the copy.";
            }},
      c);
}

std::shared_ptr<sql::DatabaseQueue> Corpus::open(const std::string& path, const std::optional<std::string>& passphrase,
                                                 const std::shared_ptr<sql::KeyRing>& keys) {
  return passphrase ? store::EncryptedQueue::openReadOnly(path, passphrase, keys)
                    : store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path);
}

std::string Corpus::daemonLockPath(const std::string& storePath) {
  auto parent = std::filesystem::path(storePath).parent_path();
  if (parent.empty()) parent = ".";
  return (parent / daemonLockName).string();
}

std::shared_ptr<engine::FileLock> Corpus::holdDaemonLock(const std::string& storePath) {
  const std::string lockPath = daemonLockPath(storePath);
  std::error_code ec;
  if (!std::filesystem::exists(lockPath, ec)) return nullptr;
  auto lock = std::make_shared<engine::FileLock>(lockPath);
  if (!lock->acquire()) throw BackfillRefusal(BackfillRefusal::DaemonRunning{lockPath});
  return lock;
}

bool Corpus::isLiveStore(const std::string& path) { return engine::Instance::isUnderAnySupportRoot(path); }

void Corpus::assertNoConcurrentWriter(const std::string& path, bool checkDaemon,
                                      const std::optional<std::string>& passphrase,
                                      const std::shared_ptr<sql::KeyRing>& keys) {
  if (checkDaemon) holdDaemonLock(path);
  try {
    auto probe = openWritable(path, passphrase, keys);
    probe->writeWithoutTransaction([](sql::Connection& c) {
      c.execute("BEGIN EXCLUSIVE");
      c.execute("COMMIT");
    });
  } catch (const BackfillRefusal&) {
    throw;
  } catch (const std::exception& e) {
    throw BackfillRefusal(BackfillRefusal::StoreBusy{e.what()});
  }
}

CorpusHandle Corpus::openForWrite(const std::string& path, WriteIntent intent, bool checkDaemon,
                                  const std::optional<std::string>& passphrase,
                                  const std::shared_ptr<sql::KeyRing>& keys) {
  const bool live = isLiveStore(path);
  if (intent == WriteIntent::rehearsal && live) throw BackfillRefusal(BackfillRefusal::LiveStore{path});
  std::shared_ptr<engine::FileLock> lock;
  if (checkDaemon || live) lock = holdDaemonLock(path);
  assertNoConcurrentWriter(path, false, passphrase, keys);
  return CorpusHandle{path, openWritable(path, passphrase, keys), intent, std::move(lock)};
}

LaneRow Corpus::lane(std::int64_t id, const std::string& window, const std::optional<std::string>& sub) {
  LaneRow row;
  row.id = id;
  row.lane.window = json::decodeText<engine::WindowID>(window);
  if (sub) row.lane.sub = json::decodeText<engine::Sub>(*sub);
  row.key = window + laneSeparator + sub.value_or("");
  row.label = row.lane.window.description() + " | " + (row.lane.sub ? row.lane.sub->description() : "\u2014");
  return row;
}

std::unordered_map<std::int64_t, LaneRow> Corpus::laneMap(sql::DatabaseWriter& db) {
  std::unordered_map<std::int64_t, LaneRow> map;
  db.read([&](sql::Connection& c) {
    c.forEach("SELECT id, window, sub FROM moment ORDER BY id", {}, [&](const sql::Row& r) {
      const auto id = r.get<std::int64_t>(0);
      std::optional<std::string> sub;
      if (!r.isNull(2)) sub = r.get<std::string>(2);
      map.emplace(id, lane(id, r.get<std::string>(1), sub));
    });
  });
  return map;
}

std::string Corpus::label(const std::string& key) {
  const auto cut = key.find('\x01');
  if (cut == std::string::npos || key.find('\x01', cut + 1) != std::string::npos) return key;
  const std::string second = key.substr(cut + 1);
  try {
    return lane(0, key.substr(0, cut), second.empty() ? std::nullopt : std::optional<std::string>(second)).label;
  } catch (const std::exception&) {
    return key;
  }
}

bool Corpus::holdsLiteral(std::string_view text, std::string_view literal) {
  return text.find(literal) != std::string_view::npos;
}

std::uint64_t Corpus::fnv(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Corpus::rawTextHash(sql::DatabaseWriter& db) {
  std::uint64_t h = fnvOffsetBasis;
  auto field = [&h](std::string_view bytes) {
    h = fnv(std::to_string(bytes.size()), h);
    h = fnv(std::string_view(":", 1), h);
    h = fnv(bytes, h);
    h = fnv(std::string_view("\x1f", 1), h);
  };
  db.read([&](sql::Connection& c) {
    c.forEach("SELECT rowid, text FROM moment_text ORDER BY rowid", {}, [&](const sql::Row& r) {
      field(std::to_string(r.get<std::int64_t>(0)));
      field(r.isNull(1) ? std::string() : r.get<std::string>(1));
      h = fnv(std::string_view("\x1e", 1), h);
    });
  });
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace quorvan::backfill
