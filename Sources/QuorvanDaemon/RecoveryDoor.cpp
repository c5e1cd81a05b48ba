#include "QuorvanDaemon/RecoveryDoor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon {

using wire::StoreMessage;
using Fixed = StoreMessage::Fixed;

store::StoreFiles::StoreOnDisk LiveStoreProbe::census() {
  return store::StoreFiles::onDisk(truthPath_, framesPath_, store::StoreFiles::probeLimit);
}

std::pair<std::vector<std::string>, std::vector<std::string>> LiveStoreProbe::openResult(
    const std::string& passphrase, const store::StoreFiles::StoreOnDisk& census) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& file : census.openable)
    (store::EncryptedQueue::opensOnDisk(file, passphrase) ? out.first : out.second).push_back(file);
  return out;
}

std::optional<std::string> LiveStoreProbe::mainFile(const store::StoreFiles::StoreOnDisk& census) {
  const auto slash = truthPath_.rfind('/');
  const std::string main = census.folder + "/" + (slash == std::string::npos ? truthPath_ : truthPath_.substr(slash + 1));
  for (const auto& file : census.openable)
    if (file == main) return file;
  return std::nullopt;
}

std::optional<std::string> LiveStoreProbe::damage(const std::string& passphrase, const std::string& file) {
  const auto answer = store::EncryptedQueue::answerOnDisk(file, passphrase);
  if (answer.kind != store::EncryptedQueue::DiskAnswer::Kind::damaged) return std::nullopt;
  return answer.detail;
}

std::string LiveStoreProbe::setAside(const std::vector<std::string>& files) {
  auto& seam = engine::FileSeam::current();
  const auto slash = truthPath_.rfind('/');
  const std::string storeFolder = slash == std::string::npos ? std::string(".") : truthPath_.substr(0, slash);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string folder = storeFolder + "/keyed-elsewhere-" + stamp;
  for (int n = 2; seam.makeFolder(folder, 0700) != 0; ++n) {
    if (errno != EEXIST || n > 99) throw std::runtime_error("could not make " + folder + ": " + std::strerror(errno));
    folder = storeFolder + "/keyed-elsewhere-" + stamp + "-" + std::to_string(n);
  }
  std::vector<std::pair<std::string, std::string>> moved;
  const auto putBack = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) seam.rename(it->second, it->first);
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      const auto cut = it->second.rfind('/');
      if (cut > folder.size()) ::rmdir(it->second.substr(0, cut).c_str());
    }
    ::rmdir(folder.c_str());
  };
  for (const auto& file : files) {
    // Its place below the store folder, kept below the new one: "frames/2026-12-28.db".
    if (file.compare(0, storeFolder.size() + 1, storeFolder + "/") != 0) {
      putBack();
      throw std::runtime_error(file + " is not in the store folder");
    }
    const std::string relative = file.substr(storeFolder.size() + 1);
    const auto cut = relative.rfind('/');
    if (cut != std::string::npos) {
      const std::string sub = folder + "/" + relative.substr(0, cut);
      if (seam.makeFolder(sub, 0700) != 0 && errno != EEXIST) {
        const std::string why = std::strerror(errno);
        putBack();
        throw std::runtime_error("could not make " + sub + ": " + why);
      }
    }
    // The write-ahead log goes with its database, and first: a database never stays
    // behind without the log that holds its last commits.
    for (const char* suffix : {"-wal", "-shm", ""}) {
      const std::string from = file + suffix, to = folder + "/" + relative + suffix;
      struct stat st {};
      if (seam.inspect(from, &st, false) != 0) continue;
      if (seam.rename(from, to) != 0) {
        const std::string why = std::strerror(errno);
        putBack();
        throw std::runtime_error("could not move " + from + " to " + to + ": " + why);
      }
      moved.emplace_back(from, to);
    }
  }
  return folder;
}

std::optional<std::vector<std::string>> StoreRecoveryKey::recoveryWords() {
  auto item = io_.read();
  if (!item) return std::nullopt;
  return RecoveryPhrase::words(StoreKey::validated(*item));
}

std::optional<std::string> StoreRecoveryKey::currentPassphrase() {
  auto item = io_.read();
  if (!item) return std::nullopt;
  return RecoveryPhrase::passphrase(*item);
}

AdoptionReport StoreRecoveryKey::adopt(const std::vector<std::string>& words, StoreProbe& probe) {
  const std::string entropy = RecoveryPhrase::entropy(words);
  const auto census = probe.census();
  if (auto existing = io_.read()) {
    // The typed phrase is not tried: a key that is here is never replaced.
    auto [opened, didNotOpen] = probe.openResult(RecoveryPhrase::passphrase(*existing), census);
    throw RecoveryRefusal(StoreMessage(StoreMessage::RefusedAKeyIsAlreadyHere{
                                           static_cast<std::int64_t>(opened.size()),
                                           static_cast<std::int64_t>(opened.size() + didNotOpen.size()),
                                           census.couldNotRead, static_cast<std::int64_t>(census.notProbed.size())})
                              .text());
  }
  if (census.isEmpty()) throw RecoveryRefusal(StoreMessage(Fixed::refusedFolderIsEmpty).text());
  if (census.openable.empty())
    throw RecoveryRefusal(
        StoreMessage(StoreMessage::RefusedNothingCouldBeOpened{census.present, census.couldNotRead}).text());
  auto [opened, didNotOpen] = probe.openResult(RecoveryPhrase::passphrase(entropy), census);
  // The phrase's key decrypts data.db, which does not read: the phrase is right and the
  // file damaged, so no other phrase is sought.
  if (const auto main = probe.mainFile(census); opened.empty() && main)
    if (const auto damage = probe.damage(RecoveryPhrase::passphrase(entropy), *main))
      throw RecoveryRefusal(
          StoreMessage(StoreMessage::DataFileIsDamaged{StoreMessage::DataFileIsDamaged::Phrase::ofTheStoreNoKeyHere, *damage})
              .text());
  if (opened.empty())
    throw RecoveryRefusal(StoreMessage(StoreMessage::RefusedPhraseOpenedNothing{
                                           static_cast<std::int64_t>(didNotOpen.size()), census.couldNotRead,
                                           static_cast<std::int64_t>(census.notProbed.size())})
                              .text());
  io_.add(entropy);
  return {opened, didNotOpen, census.couldNotRead, census.notProbed};
}

void StoreRecoveryKey::replaceHeldKey(const std::vector<std::string>& words) {
  const std::string entropy = RecoveryPhrase::entropy(words);
  auto held = io_.read();
  if (!held) throw StoreKeyError(StoreKeyError::Kind::notFound);
  io_.setAsideAndReplace(*held, entropy);
}

bool GatewayRecovery::owns(const wire::ControlRequest& request) {
  return std::holds_alternative<wire::ControlRequest::EnterPhrase>(request.value) ||
         std::holds_alternative<wire::ControlRequest::RevealPhrase>(request.value);
}

namespace {

std::string keyErrorText(const StoreKeyError& e) {
  using K = StoreKeyError::Kind;
  switch (e.kind()) {
    case K::keychain: return StoreMessage(StoreMessage::KeychainRefused{static_cast<std::int32_t>(e.value())}).text();
    case K::wrongSize: return StoreMessage(StoreMessage::KeyItemIsNotReadableAsAKey{e.value(), 16}).text();
    case K::interactionNotAllowed:
      return StoreMessage(StoreMessage::StoreKeyNeedsAPerson{static_cast<std::int32_t>(e.value())}).text();
    case K::notFound: return StoreMessage(Fixed::noKeyWasFoundOnThisMac).text();
    case K::alreadyPresent: return StoreMessage(Fixed::aKeyAppearedWhileChecking).text();
    case K::noKeyForExistingStore: return StoreMessage(Fixed::noKeyForTheStoreOnDisk).text();
  }
  return e.what();
}

wire::GatewayResponse failure(std::string message) { return wire::reply::Failure{std::move(message)}; }

}  // namespace

wire::GatewayResponse GatewayRecovery::handle(const wire::ControlRequest& request) {
  if (std::holds_alternative<wire::ControlRequest::RevealPhrase>(request.value)) return reveal();
  if (auto* enter = std::get_if<wire::ControlRequest::EnterPhrase>(&request.value)) return this->enter(enter->words);
  return failure(StoreMessage(StoreMessage::NotARecoveryVerb{std::string(request.verb())}).text());
}

wire::GatewayResponse GatewayRecovery::reveal() {
  try {
    auto words = key_.recoveryWords();
    if (!words)
      return failure(StoreMessage(key_.usesAKey() ? Fixed::revealHasNoKeyOnThisMac
                                                  : Fixed::revealHasNoKeyBecauseThisBuildHasNone)
                         .text());
    const auto census = probe_.census();
    auto passphrase = key_.currentPassphrase();
    if (!passphrase) return wire::reply::Phrase{*words};
    const auto result = probe_.openResult(*passphrase, census);
    const auto& opened = result.first;
    const auto tried = opened.size() + result.second.size();
    // A data.db the key here decrypts but that does not read is that key's, damaged: its
    // phrase is the one any copy of it needs.
    if (const auto main = probe_.mainFile(census);
        main && std::find(opened.begin(), opened.end(), *main) == opened.end() && probe_.damage(*passphrase, *main))
      return wire::reply::Phrase{*words};
    // The phrase of a key that opens side files and not the memory itself would unlock
    // nothing the user wants back.
    if (const auto main = probe_.mainFile(census);
        main && std::find(opened.begin(), opened.end(), *main) == opened.end() && !opened.empty())
      return failure(StoreMessage(StoreMessage::RevealKeyOpensOnlySideFiles{static_cast<std::int64_t>(opened.size())})
                         .text());
    if (tried > 0 && opened.empty())
      return failure(StoreMessage(StoreMessage::RevealKeyOpenedNothing{
                                      static_cast<std::int64_t>(tried), static_cast<std::int64_t>(census.notProbed.size())})
                         .text());
    return wire::reply::Phrase{*words};
  } catch (const StoreKeyError& e) {
    return failure(keyErrorText(e));
  } catch (const std::exception& e) {
    return failure(StoreMessage(StoreMessage::RevealFailed{e.what()}).text());
  }
}

wire::GatewayResponse GatewayRecovery::enter(const std::vector<std::string>& words) {
  if (!key_.usesAKey()) return failure(StoreMessage(Fixed::enterHasNothingToUnlockOnThisBuild).text());
  AdoptionReport report;
  try {
    // Where this computer holds a key, the phrase is judged by what it opens: the store
    // on disk decides, not the key in the keyring, since a store restored from another
    // computer is locked by that computer's key.
    // An item that cannot be read as a key (its length is wrong) opens nothing: a
    // phrase that opens the store on disk sets it aside, kept, and takes its place.
    std::optional<std::vector<std::string>> readable;
    try {
      readable = key_.recoveryWords();
    } catch (const StoreKeyError& e) {
      if (e.kind() != StoreKeyError::Kind::wrongSize) throw;
      const auto census = probe_.census();
      const auto main = probe_.mainFile(census);
      const auto typed = probe_.openResult(RecoveryPhrase::passphrase(RecoveryPhrase::entropy(words)), census);
      const bool opens = main ? std::find(typed.first.begin(), typed.first.end(), *main) != typed.first.end()
                              : !typed.first.empty();
      if (!opens) return failure(StoreMessage(Fixed::phraseIsNotTheKeyHere).text());
      key_.replaceHeldKey(words);
      engine::Trace::log("control", [] {
        return std::string("recovery phrase opened the store; the keyring item that could not be read as a key was set "
                           "aside — restarting to open the store");
      });
      if (restart_) restart_();
      return wire::reply::Text{StoreMessage(Fixed::phraseOpensTheStoreKeyHereSetAside).text()};
    }
    if (auto held = readable) {
      const std::string typedKey = RecoveryPhrase::entropy(words);
      const auto census = probe_.census();
      const bool same = typedKey == RecoveryPhrase::entropy(*held);
      const auto heldPassphrase = key_.currentPassphrase();
      using Split = std::pair<std::vector<std::string>, std::vector<std::string>>;
      const Split heldResult = heldPassphrase ? probe_.openResult(*heldPassphrase, census) : Split{};
      const auto main = probe_.mainFile(census);
      const auto opens = [&](const Split& result) {
        // The main data file decides where it is there to try; only without it does any
        // store file that opens count.
        if (main) return std::find(result.first.begin(), result.first.end(), *main) != result.first.end();
        return !result.first.empty();
      };
      const bool nothingToTry = heldResult.first.empty() && heldResult.second.empty();
      // The key here opens the store (or there is nothing to try it on): the phrase is
      // checked against it, and nothing is changed.
      if (opens(heldResult) || nothingToTry) {
        if (same) return wire::reply::Text{StoreMessage(Fixed::phraseIsTheKeyHere).text()};
        const Split typedResult = probe_.openResult(RecoveryPhrase::passphrase(typedKey), census);
        if (!typedResult.first.empty())
          return failure(StoreMessage(Fixed::phraseOpensPartButTheKeyHereIsInUse).text());
        return failure(StoreMessage(Fixed::phraseIsNotTheKeyHere).text());
      }
      // The key here opens none of the store on disk, or only side files beside a main
      // data file it does not open.
      // A data.db the key here decrypts but that does not read is damaged, not locked with
      // another key: no phrase would open it, so none is asked for.
      if (main && heldPassphrase)
        if (const auto damage = probe_.damage(*heldPassphrase, *main))
          return failure(StoreMessage(StoreMessage::DataFileIsDamaged{same ? StoreMessage::DataFileIsDamaged::Phrase::ofTheKeyHere
                                                                              : StoreMessage::DataFileIsDamaged::Phrase::ofAnotherKey,
                                                                         *damage})
                             .text());
      // A key that opens the side files beside data.db and not data.db itself: data.db
      // looks damaged (or came from another computer); there is no other phrase to seek.
      if (same)
        return failure(StoreMessage(main && !heldResult.first.empty() ? Fixed::phraseIsTheKeyHereWhichOpensOnlySideFiles
                                                                      : Fixed::phraseIsTheKeyHereWhichOpensNothing)
                           .text());
      const Split typedResult = probe_.openResult(RecoveryPhrase::passphrase(typedKey), census);
      if (!opens(typedResult)) return failure(StoreMessage(Fixed::phraseIsNotTheKeyHere).text());
      // Side databases another key locked would stand in the way of the store reopened
      // under this one: they go aside, kept, before the key is swapped.
      std::vector<std::string> aside;
      std::string keptIn;
      if (main) {
        aside = typedResult.second;
        if (!aside.empty()) keptIn = probe_.setAside(aside);
      }
      key_.replaceHeldKey(words);
      const std::size_t opened = typedResult.first.size(), tried = opened + typedResult.second.size();
      engine::Trace::log("control", [opened, tried, count = aside.size(), keptIn] {
        return "recovery phrase opened the store (" + std::to_string(opened) + " of " + std::to_string(tried) +
               " file(s)) where the key here opened none of it; that key was set aside" +
               (count > 0 ? ", and " + std::to_string(count) + " side file(s) that did not open with it were moved to " + keptIn
                          : std::string()) +
               " — restarting to open the store";
      });
      if (restart_) restart_();
      if (!aside.empty())
        return wire::reply::Text{
            StoreMessage(StoreMessage::PhraseOpensTheStoreSideFilesSetAside{aside, keptIn}).text()};
      return wire::reply::Text{StoreMessage(Fixed::phraseOpensTheStoreKeyHereSetAside).text()};
    }
    report = key_.adopt(words, probe_);
  } catch (const RecoveryPhrase::Error& e) {
    return failure(e.what());
  } catch (const RecoveryRefusal& e) {
    return failure(e.what());
  } catch (const StoreKeyError& e) {
    return failure(keyErrorText(e));
  } catch (const std::exception& e) {
    return failure(StoreMessage(StoreMessage::AdoptionFailed{e.what()}).text());
  }
  engine::Trace::log("control", [&] {
    return "recovery phrase ADOPTED (opened " + std::to_string(report.opened.size()) + ", did not open " +
           std::to_string(report.didNotOpen.size()) + ", could not read " + std::to_string(report.couldNotRead.size()) +
           ") — restarting to open the store under it";
  });
  if (restart_) restart_();
  if (report.everythingTriedOpened()) return wire::reply::Ok{};
  return wire::reply::Text{StoreMessage(StoreMessage::PhraseAccepted{
                                            static_cast<std::int64_t>(report.opened.size()),
                                            static_cast<std::int64_t>(report.opened.size() + report.didNotOpen.size()),
                                            report.didNotOpen, report.couldNotRead, report.notProbed, 12})
                               .text()};
}

StoreRecovery StoreRecovery::over(const StoreDoor& storeDoor, std::function<void()> restart) {
  StoreRecovery out;
  if (storeDoor.armed())
    out.key = std::make_unique<StoreRecoveryKey>(storeDoor.keychain());
  else
    out.key = std::make_unique<NoKeyToRecover>();
  out.probe = std::make_unique<LiveStoreProbe>(storeDoor.truthPath(), storeDoor.framesPath());
  out.door = std::make_unique<GatewayRecovery>(*out.key, *out.probe, std::move(restart));
  return out;
}

}  // namespace quorvan::daemon
