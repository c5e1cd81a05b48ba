#include "QuorvanDaemon/RecoveryDoor.h"

#include "QuorvanDaemon/RecoveryPhrase.h"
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
    auto [opened, didNotOpen] = probe_.openResult(*passphrase, census);
    const auto tried = opened.size() + didNotOpen.size();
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
    if (auto held = key_.recoveryWords()) {
      const std::string typedKey = RecoveryPhrase::entropy(words);
      const auto census = probe_.census();
      const bool same = typedKey == RecoveryPhrase::entropy(*held);
      const auto heldPassphrase = key_.currentPassphrase();
      auto [heldOpened, heldDidNotOpen] =
          heldPassphrase ? probe_.openResult(*heldPassphrase, census)
                         : std::pair<std::vector<std::string>, std::vector<std::string>>{};
      const bool nothingToTry = heldOpened.empty() && heldDidNotOpen.empty();
      // The key here opens the store (or there is nothing to try it on): the phrase is
      // checked against it, and nothing is changed.
      if (!heldOpened.empty() || nothingToTry) {
        if (same) return wire::reply::Text{StoreMessage(Fixed::phraseIsTheKeyHere).text()};
        auto [typedOpened, typedDidNotOpen] = probe_.openResult(RecoveryPhrase::passphrase(typedKey), census);
        if (!typedOpened.empty()) return failure(StoreMessage(Fixed::phraseOpensPartButTheKeyHereIsInUse).text());
        return failure(StoreMessage(Fixed::phraseIsNotTheKeyHere).text());
      }
      // The key here opens none of the store on disk.
      if (same) return failure(StoreMessage(Fixed::phraseIsTheKeyHereWhichOpensNothing).text());
      auto [opened, didNotOpen] = probe_.openResult(RecoveryPhrase::passphrase(typedKey), census);
      if (opened.empty()) return failure(StoreMessage(Fixed::phraseIsNotTheKeyHere).text());
      key_.replaceHeldKey(words);
      engine::Trace::log("control", [&] {
        return "recovery phrase opened the store (" + std::to_string(opened.size()) + " of " +
               std::to_string(opened.size() + didNotOpen.size()) +
               " file(s)) where the key here opened none; that key was set aside — restarting to open the store";
      });
      if (restart_) restart_();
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
