// StoreMessage: the one catalogue of user-facing sentences about the encrypted
// store, its key, the keyring, the recovery phrase and the recovery pane.
//
// The daemon's recovery door, its boot and store opening, and the settings app's
// recovery pane all take their words from here, so they say the same thing in the
// same words. A message is a value (compared by case and parameters); `text()`
// composes its full sentence and never fails. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanWire/Contract.h"

namespace quorvan::wire {

struct StoreMessage {
  using Names = std::vector<std::string>;

  // ---- messages with parameters ----
  struct RevealKeyOpenedNothing {
    std::int64_t tried;
    std::int64_t notProbed;
    bool operator==(const RevealKeyOpenedNothing&) const = default;
  };
  // The key here opens side files of the store but not its main data file.
  struct RevealKeyOpensOnlySideFiles {
    std::int64_t sideOpened;
    bool operator==(const RevealKeyOpensOnlySideFiles&) const = default;
  };
  struct RevealFailed {
    std::string detail;
    bool operator==(const RevealFailed&) const = default;
  };
  struct AdoptionFailed {
    std::string detail;
    bool operator==(const AdoptionFailed&) const = default;
  };
  struct NotARecoveryVerb {
    std::string verb;
    bool operator==(const NotARecoveryVerb&) const = default;
  };
  struct PhraseWrongWordCount {
    std::int64_t expected;
    std::int64_t got;
    bool operator==(const PhraseWrongWordCount&) const = default;
  };
  struct PhraseUnknownWord {
    std::string word;
    bool operator==(const PhraseUnknownWord&) const = default;
  };
  struct RefusedNothingCouldBeOpened {
    Names seen;
    Names couldNotRead;
    bool operator==(const RefusedNothingCouldBeOpened&) const = default;
  };
  struct RefusedAKeyIsAlreadyHere {
    std::int64_t opened;
    std::int64_t tried;
    Names couldNotRead;
    std::int64_t notProbed;
    bool operator==(const RefusedAKeyIsAlreadyHere&) const = default;
  };
  struct RefusedPhraseOpenedNothing {
    std::int64_t tried;
    Names couldNotRead;
    std::int64_t notProbed;
    bool operator==(const RefusedPhraseOpenedNothing&) const = default;
  };
  // The phrase opens the main data file where the key here did not; the side files that
  // did not open with it were moved, kept, into `keptIn`.
  struct PhraseOpensTheStoreSideFilesSetAside {
    Names setAside;
    std::string keptIn;
    bool operator==(const PhraseOpensTheStoreSideFilesSetAside&) const = default;
  };
  // data.db is locked with a key it decrypts under but does not read: SQLite's `answer`
  // ("database disk image is malformed"). Said to a phrase of this computer's key, to a
  // phrase of another where that key is data.db's, or to the phrase of data.db's key
  // where this computer holds none.
  struct DataFileIsDamaged {
    enum class Phrase { ofTheKeyHere, ofAnotherKey, ofTheStoreNoKeyHere };
    Phrase phrase = Phrase::ofTheKeyHere;
    std::string answer;
    bool operator==(const DataFileIsDamaged&) const = default;
  };
  struct KeyItemIsNotReadableAsAKey {
    std::int64_t bytes;
    std::int64_t expected;
    bool operator==(const KeyItemIsNotReadableAsAKey&) const = default;
  };
  struct KeychainRefused {
    std::int32_t status;
    bool operator==(const KeychainRefused&) const = default;
  };
  struct PhraseAccepted {
    std::int64_t opened;
    std::int64_t tried;
    Names didNotOpen;
    Names couldNotRead;
    Names notProbed;  // a list here, unlike the counts of the refusals
    std::int64_t limit;
    bool operator==(const PhraseAccepted&) const = default;
  };
  struct FolderIsNotEmpty {
    std::string folder;
    Names present;
    Names couldNotRead;
    bool aPhraseCouldBeChecked;
    bool operator==(const FolderIsNotEmpty&) const = default;
  };
  struct CouldNotOpenTheStore {
    std::string detail;
    Names couldNotRead;
    bool offerThePhrase;
    bool operator==(const CouldNotOpenTheStore&) const = default;
  };
  struct StoreUnreadable {
    std::string reason;
    bool operator==(const StoreUnreadable&) const = default;
  };
  struct SidecarsDidNotOpen {
    Names didNotOpen;
    Names couldNotRead;
    std::int64_t checked;
    std::int64_t notProbed;
    bool operator==(const SidecarsDidNotOpen&) const = default;
  };
  struct TruthFileWasNotThere {
    bool unrecorded;
    bool operator==(const TruthFileWasNotThere&) const = default;
  };
  struct StoreKeyNeedsAPerson {
    std::int32_t status;
    bool operator==(const StoreKeyNeedsAPerson&) const = default;
  };

  // ---- messages without parameters, in catalogue order ----
  enum class Fixed {
    revealHasNoKeyBecauseThisBuildHasNone,
    revealHasNoKeyOnThisMac,
    enterHasNothingToUnlockOnThisBuild,
    phraseBadChecksum,
    refusedFolderIsEmpty,
    noKeyWasFoundOnThisMac,
    aKeyAppearedWhileChecking,
    noKeyForTheStoreOnDisk,
    storeUnreadableWithNoReason,
    gatewayUnavailableSuffix,  // appended to the daemon's state reason
    aGrantIsMissing,           // the daemon's fallback reason while a permission is missing
    paneArmedTitle,
    paneArmedBody,
    panePlaintextTitle,
    panePlaintextBody,
    panePhraseHeader,
    panePhraseFooter,
    paneRevealButton,
    paneHideButton,
    paneCopyButton,
    paneMaskedPhrase,
    paneRestoreHeader,
    paneRestoreFooter,
    paneRestorePrompt,
    paneRestoreButton,
    paneRestoreWorking,
    paneRestoreAccepted,
    phraseIsTheKeyHere,     // a phrase checked against the key this computer holds
    phraseIsNotTheKeyHere,
    phraseIsTheKeyHereWhichOpensNothing,   // the key here and the phrase agree, and open none of the store
    phraseIsTheKeyHereWhichOpensOnlySideFiles,  // ... and open side files beside a data.db they do not open
    phraseOpensTheStoreKeyHereSetAside,    // the phrase opens the store, the key here opened none of it
    phraseOpensPartButTheKeyHereIsInUse,
  };

  using Value = std::variant<RevealKeyOpenedNothing, RevealKeyOpensOnlySideFiles, RevealFailed, AdoptionFailed, NotARecoveryVerb,
                             PhraseWrongWordCount, PhraseUnknownWord, RefusedNothingCouldBeOpened,
                             RefusedAKeyIsAlreadyHere, RefusedPhraseOpenedNothing, PhraseOpensTheStoreSideFilesSetAside, DataFileIsDamaged, KeyItemIsNotReadableAsAKey,
                             KeychainRefused, PhraseAccepted, FolderIsNotEmpty, CouldNotOpenTheStore,
                             StoreUnreadable, SidecarsDidNotOpen, TruthFileWasNotThere, StoreKeyNeedsAPerson, Fixed>;
  Value value;

  template <CaseOf<Value> C>
  StoreMessage(C c) : value(std::move(c)) {}  // NOLINT: a case is a message

  bool operator==(const StoreMessage&) const = default;

  // The message's full text.
  std::string text() const;
  // Whether a daemon's health reason is one it gives while it stays up serving no store
  // (its store locked, unreadable or not opened): nothing records then.
  static bool servesNoStore(std::string_view reason);

  // The last path component of each name, sorted by character codes, the first
  // `show` joined with ", " and then ", and N more" for the rest; "" for none.
  static std::string nameList(const Names& names, std::size_t show);
  // "" below 1, else " N more readable store file(s) in the folder were not checked at all.".
  static std::string notCheckedClause(std::int64_t n);

  // Fragments the daemon also uses on their own; several messages hold them word for word.
  static constexpr std::string_view thePhraseIsAnOption =
      "This computer holds no Quorvan key. If you kept your 12-word recovery phrase, you can enter it in Settings › "
      "Recovery.";
  static constexpr std::string_view revealIsAvailable =
      "To see the phrase for the key this computer does hold, use Reveal Recovery Phrase above; that only reads and "
      "changes nothing.";
  // How the reveal refusal for a key that opens none of the store begins; the pane knows
  // that refusal by it.
  static constexpr std::string_view keyHereOpensNothingOpening = "the key on this computer did not open any of the ";
  // How the reveal refusal opens when that key opens side files beside a data.db it
  // does not open (a damaged data.db, or one copied from another computer).
  static constexpr std::string_view keyHereOpensOnlySideFilesOpening =
      "the key on this computer did not open any of the memory in data.db";
  // What to do about such a data.db, said wherever it is found.
  static constexpr std::string_view dataFileLooksDamaged =
      "One key locks every file of a store, so data.db looks damaged, or it was copied here from another computer and "
      "is locked with that computer's key. If it came from another computer, that computer's recovery phrase opens "
      "it: enter that phrase below. Otherwise quit Quorvan and put a copy of data.db you kept in its place; Quorvan "
      "does not delete or change the damaged one.";
  static constexpr std::string_view cannotBeFixedFromHere = "Quorvan cannot fix this from here.";
  // The daemon's health while it waits for the terms to be agreed, as the menu shows it.
  static constexpr std::string_view setupUnfinished = "Not recording \u2014 finish setting up to start";
  // What every read of the store answers while the terms are not agreed over a store that
  // holds something (kept from an earlier install, or captured before a Cancel): nothing
  // of it is served until they are agreed again. Windows show it as it is said.
  static constexpr std::string_view notServedBeforeTerms =
      "Quorvan is not answering from its memory now: setup is unfinished (the terms have not been agreed), so "
      "nothing it holds is served and nothing new is captured. Once the user finishes setting up Quorvan (its "
      "menu's \u201CFinish setting up Quorvan\u2026\u201D row, or the terms question `make run` asks in its "
      "terminal), what it holds is answered again and what they work on is recorded.";
  // While the login keyring holding the store key is locked: the daemon waits for it and
  // serves no store (the health, the menu and agents' empty answers say this).
  static constexpr std::string_view keyringLockedWait = "waiting for the login keyring to be unlocked";
  static constexpr std::string_view nothingOfYoursCreated =
      "No key was made, and nothing of your memory was created, deleted, moved or re-keyed.";
  static constexpr std::string_view nothingOfYoursChanged =
      "Nothing of your memory was deleted, moved or re-keyed, and no key was made. Opening or checking a store does "
      "write, though: Quorvan may have created its own \"frames\" or \"pen\" folder, or SQLite's own empty "
      "\"-wal\"/\"-shm\" sidecars, before it stopped.";
  static constexpr std::string_view nothingOfYoursMoved =
      "No key was written, and nothing of your memory was changed, deleted or re-keyed — checking a store file can "
      "leave SQLite's own empty \"-wal\"/\"-shm\" sidecars beside it, and nothing else.";
};

}  // namespace quorvan::wire
