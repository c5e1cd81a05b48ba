#include "QuorvanDaemon/StoreDoor.h"

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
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
  if (auto* u = std::get_if<Unreadable>(&value)) return StoreMessage(StoreMessage::StoreUnreadable{u->reason}).text();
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

template <class Open>
StoreDisposition openWith(const std::string& truthPath, const std::string& framesPath, const FileExists& fileExists,
                          bool offerThePhrase, Open&& open) {
  bool existed = fileExists(truthPath);
  try {
    StoreHandle store = open();
    if (existed) return {StoreDisposition::Opened{std::move(store)}};
    return {StoreDisposition::CreatedFresh{std::move(store)}};
  } catch (const std::exception& e) {
    auto census = StoreFiles::onDisk(truthPath, framesPath, StoreFiles::probeLimit);
    return {StoreDisposition::Unreadable{StoreDisposition::couldNotOpen(e.what(), census.couldNotRead, offerThePhrase)}};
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
