#include "QuorvanDaemon/CleanStop.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::daemon {

void CleanStop::stopStore(store::EncryptedDataStore& store, const std::string& recordPath,
                          const std::function<void(const std::string&)>& trace) {
  try {
    if (!store.foldLog(store::EncryptedDataStore::LogFold::truncate)) {
      // A reader held part of the log: the record would promise what the file lacks.
      if (trace) trace("CLEAN STOP — the write-ahead log could not be folded back in full; the store file alone is not whole");
      return;
    }
    const std::int64_t held = store.memoryCount();
    nlohmann::json record = {{"memories", held}, {"removed", store.memoriesRemoved()}};
    engine::PrivateFiles::writePrivate(recordPath, record.dump());
    if (trace) {
      // What each table keeps, for whoever reads the log (the daemon benchmark does).
      std::string tables;
      try {
        for (const auto& [name, bytes] : store.tableBytes())
          tables += (tables.empty() ? "" : ", ") + name + " " + std::to_string(bytes);
      } catch (const std::exception&) {
        tables = "not counted";
      }
      trace("CLEAN STOP — store folded into its file, " + std::to_string(held) + " memories; tables: " + tables);
    }
  } catch (const std::exception& e) {
    if (trace) trace(std::string("CLEAN STOP — the store could not be folded back: ") + e.what());
  }
}

std::optional<CleanStop::Record> CleanStop::heldAtLastStop(const std::string& recordPath) {
  auto bytes = engine::PrivateFiles::read(recordPath);
  if (!bytes) return std::nullopt;
  auto record = nlohmann::json::parse(*bytes, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  auto held = record.find("memories");
  if (held == record.end() || !held->is_number_integer()) return std::nullopt;
  Record out{held->get<std::int64_t>(), 0};
  if (auto removed = record.find("removed"); removed != record.end()) {
    if (!removed->is_number_integer()) return std::nullopt;
    out.removed = removed->get<std::int64_t>();
  }
  return out;
}

std::optional<std::string> CleanStop::shrunkMessage(const Record& last, std::int64_t now, std::int64_t removedNow) {
  const std::int64_t removedSince = removedNow > last.removed ? removedNow - last.removed : 0;
  const std::int64_t expected = last.memories - std::min(removedSince, last.memories);
  if (expected < 10 || now * 2 >= expected) return std::nullopt;
  if (removedSince == 0) return shrunkMessage(last.memories, now);
  return "The store opened with " + std::to_string(now) + " memories, but it held " + std::to_string(last.memories) +
         " when Quorvan last stopped cleanly, and " + std::to_string(removedSince) +
         " were deleted since. Part of it on disk is damaged or missing (its write-ahead file, data.db-wal, or an "
         "older copy of data.db was put back). Nothing else has been deleted: keep a copy of Quorvan's folder before "
         "changing anything, and restore a backup if you have one.";
}

std::optional<std::string> CleanStop::shrunkMessage(std::int64_t held, std::int64_t now) {
  if (held < 10 || now * 2 >= held) return std::nullopt;
  return "The store opened with " + std::to_string(now) + " memories, but it held " + std::to_string(held) +
         " when Quorvan last stopped cleanly. Part of it on disk is damaged or missing (its write-ahead file, "
         "data.db-wal, or an older copy of data.db was put back). Nothing has been deleted: keep a copy of "
         "Quorvan's folder before changing anything, and restore a backup if you have one.";
}

}  // namespace quorvan::daemon
