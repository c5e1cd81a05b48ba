#include "QuorvanDaemon/StoreDoor.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <set>

#include "QuorvanEngineStore/StoreSalvage.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/SchemaLadder.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon {

using store::StoreFiles;
using wire::StoreMessage;

StoreHandle StoreDisposition::store() const {
  if (auto* o = std::get_if<Opened>(&value)) return o->store;
  if (auto* c = std::get_if<CreatedFresh>(&value)) return c->store;
  return nullptr;
}

std::optional<std::string> StoreDisposition::healthReason() const {
  if (auto* u = std::get_if<Unreadable>(&value)) {
    if (u->diskFull) return std::string(diskFullReason) + " \u2014 the store opens as soon as there is room";
    if (u->migrationOwed) return std::string(migrationOwedReason);
    return StoreMessage(StoreMessage::StoreUnreadable{u->reason}).text();
  }
  return std::nullopt;
}

std::string StoreDisposition::folderIsNotEmpty(const StoreFiles::StoreOnDisk& onDisk) {
  return StoreMessage(StoreMessage::FolderIsNotEmpty{onDisk.folder, onDisk.present, onDisk.couldNotRead,
                                                     !onDisk.openable.empty()})
      .text();
}

std::string StoreDisposition::storeKeyNeedsAPerson(std::int32_t status) {
  return StoreMessage(StoreMessage::StoreKeyNeedsAPerson{status}).text();
}

std::string StoreDisposition::couldNotOpen(const std::string& detail, const std::vector<std::string>& couldNotRead,
                                           bool offerThePhrase) {
  return StoreMessage(StoreMessage::CouldNotOpenTheStore{detail, couldNotRead, offerThePhrase}).text();
}

namespace {

namespace fs = std::filesystem;

// What the folders an open may add to (the store file's folder and the side stores'
// folder) held before it. A folder that could not be listed is left alone afterwards.
struct FolderSnapshot {
  std::set<std::string> entries;
  std::set<std::string> existing;  // the folders that were there
  std::set<std::string> known;     // the folders listed in full, or absent
};

FolderSnapshot snapshot(const std::vector<std::string>& folders) {
  FolderSnapshot out;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
      if (!ec) out.known.insert(folder);
      continue;
    }
    out.existing.insert(folder);
    bool complete = true;
    fs::directory_iterator it(folder, ec), end;
    if (ec) complete = false;
    for (; complete && it != end; it.increment(ec)) {
      if (ec) {
        complete = false;
        break;
      }
      out.entries.insert(it->path().string());
    }
    if (complete && !ec) out.known.insert(folder);
  }
  return out;
}

// Removes what a failed open added; what was there before is never touched.
void removeAdded(const FolderSnapshot& before, const std::vector<std::string>& folders) {
  const FolderSnapshot after = snapshot(folders);
  for (const auto& entry : after.entries) {
    const std::string parent = fs::path(entry).parent_path().string();
    if (before.entries.count(entry) != 0 || before.known.count(parent) == 0) continue;
    // A salvage of this open kept the damaged store beside the fresh one: the user's
    // bytes, never removed whatever failed after it.
    if (store::StoreSalvage::keptBySalvage(entry)) continue;
    std::error_code ec;
    fs::remove_all(entry, ec);
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    if (before.existing.count(folder) == 0 && before.known.count(folder) != 0) fs::remove(folder, ec);  // only if empty
  }
}

bool looksLikeNoRoom(const std::string& detail, const std::string& folder) {
  if (detail.find("disk is full") != std::string::npos || detail.find("No space left") != std::string::npos ||
      detail.find("Disk quota exceeded") != std::string::npos)
    return true;
  struct statvfs fsInfo {};
  return ::statvfs(folder.c_str(), &fsInfo) == 0 && fsInfo.f_bavail == 0;
}

template <class Open>
StoreDisposition openWith(const std::string& truthPath, const std::string& framesPath, const FileExists& fileExists,
                          bool offerThePhrase, Open&& open) {
  bool existed = fileExists(truthPath);
  const std::string folder = fs::path(truthPath).parent_path().string();
  const std::vector<std::string> folders{folder, framesPath};
  const FolderSnapshot before = snapshot(folders);
  try {
    StoreHandle store = open();
    if (existed) return {StoreDisposition::Opened{std::move(store)}};
    return {StoreDisposition::CreatedFresh{std::move(store)}};
  } catch (const store::SchemaMigrationError& e) {
    // The open was rolled back: the store is as it was, and waits for the migrator.
    removeAdded(before, folders);
    return {StoreDisposition::Unreadable{e.what(), false, true}};
  } catch (const std::exception& e) {
    const std::string detail = e.what();
    const bool diskFull = looksLikeNoRoom(detail, fs::exists(folder) ? folder : fs::path(folder).parent_path().string());
    removeAdded(before, folders);
    auto census = StoreFiles::onDisk(truthPath, framesPath, StoreFiles::probeLimit);
    return {StoreDisposition::Unreadable{StoreDisposition::couldNotOpen(detail, census.couldNotRead, offerThePhrase),
                                         diskFull}};
  }
}

}  // namespace

StoreDisposition openStore(const std::string& truthPath, const std::string& framesPath,
                           const std::optional<std::string>& passphrase, const FileExists& fileExists) {
  return openWith(truthPath, framesPath, fileExists, !passphrase.has_value(),
                  [&] { return std::make_shared<store::EncryptedDataStore>(truthPath, framesPath, passphrase); });
}

StoreDisposition openPlaintextOnDiskStore(const std::string& truthPath, const std::string& framesPath,
                                          const FileExists& fileExists) {
  return openWith(truthPath, framesPath, fileExists, false, [&] {
    return std::make_shared<store::EncryptedDataStore>(store::EncryptedDataStore::PlaintextOnDisk{}, truthPath,
                                                       framesPath);
  });
}

StoreDoor::StoreDoor(std::string truthPath, std::string framesPath, KeychainIO& keychain, bool armed)
    : truthPath_(std::move(truthPath)),
      framesPath_(std::move(framesPath)),
      armed_(armed),
      keychain_(keychain),
      storeKey_(keychain, truthPath_, framesPath_) {}

KeySource& StoreDoor::key() {
  if (armed_) return storeKey_;
  return plaintext_;
}

StorePresence StoreDoor::storePresence() const {
  return StorePresence::of(StoreFiles::onDisk(truthPath_, framesPath_, StoreFiles::probeLimit));
}

StoreDisposition StoreDoor::open(const std::optional<std::string>& passphrase) const {
  auto isReal = [](const std::string& p) { return StoreFiles::isRealFile(p); };
  if (armed_) return openStore(truthPath_, framesPath_, passphrase, isReal);
  return openPlaintextOnDiskStore(truthPath_, framesPath_, isReal);
}

std::optional<std::string> StoreDoor::unreadableSidecars(const std::optional<std::string>& passphrase) const {
  if (!armed_ || !passphrase) return std::nullopt;
  auto census = StoreFiles::onDisk(truthPath_, framesPath_, StoreFiles::probeLimit);
  auto lastComponent = [](const std::string& p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  const std::string truthName = lastComponent(truthPath_);
  std::vector<std::string> didNotOpen;
  std::int64_t checked = 0;
  for (const auto& file : census.openable) {
    if (lastComponent(file) == truthName) continue;
    ++checked;
    if (!store::EncryptedQueue::opensOnDisk(file, *passphrase)) didNotOpen.push_back(file);
  }
  if (didNotOpen.empty() && census.couldNotRead.empty()) return std::nullopt;
  return StoreMessage(StoreMessage::SidecarsDidNotOpen{didNotOpen, census.couldNotRead, checked,
                                                       static_cast<std::int64_t>(census.notProbed.size())})
      .text();
}

}  // namespace quorvan::daemon
