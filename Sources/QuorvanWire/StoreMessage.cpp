#include "QuorvanWire/StoreMessage.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "QuorvanFoundations/Text.h"

namespace quorvan::wire {

namespace {

// The first invisible formatting character in a word (a paste brings in zero-width
// spaces, byte order marks and soft hyphens), by name and code point; the word as it
// reads on screen beside it.
struct Invisible {
  std::string name;
  std::string code;
  std::string visible;
};
std::optional<Invisible> invisibleIn(std::string_view word) {
  std::optional<Invisible> out;
  std::string visible;
  for (const char32_t c : text::scalars(word)) {
    if (text::category(c) != U_FORMAT_CHAR) {
      text::appendScalar(visible, c);
      continue;
    }
    if (out) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string name = "an invisible formatting character";
    switch (c) {
      case 0x200B: name = "a zero-width space"; break;
      case 0x200C: name = "a zero-width non-joiner"; break;
      case 0x200D: name = "a zero-width joiner"; break;
      case 0x2060: name = "a word joiner"; break;
      case 0xFEFF: name = "a byte order mark"; break;
      case 0x00AD: name = "a soft hyphen"; break;
      case 0x200E: name = "a left-to-right mark"; break;
      case 0x200F: name = "a right-to-left mark"; break;
      default: break;
    }
    out = Invisible{name, code, {}};
  }
  if (out) out->visible = std::move(visible);
  return out;
}

using Names = StoreMessage::Names;

std::string num(std::int64_t n) { return std::to_string(n); }
std::string count(const Names& names) { return std::to_string(names.size()); }
// The name lists inside the messages show at most eight names.
std::string listed(const Names& names) { return StoreMessage::nameList(names, 8); }

std::string_view fixedText(StoreMessage::Fixed f) {
  using F = StoreMessage::Fixed;
  switch (f) {
    case F::revealHasNoKeyBecauseThisBuildHasNone:
      return "this Quorvan does not lock its store with a key, so there is no recovery phrase to reveal.";
    case F::revealHasNoKeyOnThisMac:
      return "this computer holds no Quorvan store key, so there is no phrase to reveal here. No key was made, and "
             "nothing of your memory was created, deleted, moved or re-keyed. If you kept a recovery phrase, you "
             "can enter it in the field below.";
    case F::enterHasNothingToUnlockOnThisBuild:
      return "this Quorvan does not lock its store with a key, so there is nothing here for a recovery phrase to "
             "unlock. Nothing was written.";
    case F::phraseBadChecksum:
      return "that phrase failed its checksum — one of the twelve words is wrong or out of order";
    case F::refusedFolderIsEmpty:
      return "Quorvan's folder is empty — there is nothing here for a phrase to be checked against. Nothing was "
             "written.";
    case F::noKeyWasFoundOnThisMac:
      return "no Quorvan store key was found on this computer, so there is nothing for a phrase to be checked against "
             "here";
    case F::aKeyAppearedWhileChecking:
      return "a key appeared on this computer while the phrase was being checked — nothing was overwritten.";
    case F::noKeyForTheStoreOnDisk:
      return "this computer holds no key for the store on disk — that is what the phrase is for";
    case F::storeUnreadableWithNoReason: return "store unreadable";
    case F::gatewayUnavailableSuffix: return "; gateway unavailable";
    case F::aGrantIsMissing: return "a grant is missing";
    case F::paneArmedTitle: return "Your memory is encrypted";
    case F::paneArmedBody:
      return "Quorvan locks the memory on this computer's disk, and your recovery phrase is the twelve-word form of that "
             "key.";
    case F::panePlaintextTitle: return "This build does not encrypt its memory";
    case F::panePlaintextBody:
      return "This is a development build of Quorvan, and it keeps its store unencrypted on disk. There is no key "
             "here and no recovery phrase to reveal.";
    case F::panePhraseHeader: return "Recovery phrase";
    case F::panePhraseFooter:
      return "These twelve words are the key to the memory on this computer. Write them down and store them somewhere "
             "safe.";
    case F::paneRevealButton: return "Reveal Recovery Phrase";
    case F::paneHideButton: return "Hide Recovery Phrase";
    case F::paneCopyButton: return "Copy";
    case F::paneMaskedPhrase: return "••••  ••••  ••••  ••••  ••••  ••••";
    case F::paneRestoreHeader: return "Restore from a recovery phrase";
    case F::paneRestoreFooter:
      return "Your memory stays on disk, locked, until the right phrase arrives. A wrong phrase installs no key and "
             "erases nothing; checking one can leave SQLite's own empty sidecar files beside your store, and "
             "nothing else.";
    case F::paneRestorePrompt: return "word one  word two  word three …";
    case F::paneRestoreButton: return "Unlock with Recovery Phrase";
    case F::paneRestoreWorking: return "Checking the phrase…";
    case F::paneRestoreAccepted: return "Phrase accepted. Quorvan is restarting to unlock your memory.";
    case F::phraseIsTheKeyHere: return "This phrase is right: it is the recovery phrase of this computer's key.";
    case F::phraseIsNotTheKeyHere:
      return "This phrase does not open the memory on this computer: the words are valid, but they make another key. "
             "Check each word, in order, against your copy. Nothing was changed.";
    case F::phraseIsTheKeyHereWhichOpensNothing:
      return "This phrase is the recovery phrase of this computer's key, and that key opens none of the memory on "
             "this disk: the memory here was locked with another key, perhaps on another computer. Enter that key's "
             "phrase. Nothing was changed.";
    case F::phraseIsTheKeyHereWhichOpensOnlySideFiles:
      return "This phrase is the recovery phrase of this computer's key. That key opens the side files beside data.db, "
             "the file your moments, settings and rules live in, but not data.db itself. One key locks every file of "
             "a store, so data.db looks damaged, or it was copied here from another computer. If it came from another "
             "computer, enter that computer's phrase; otherwise quit Quorvan and put a copy of data.db you kept in its "
             "place. Nothing was changed.";
    case F::phraseOpensTheStoreKeyHereSetAside:
      return "This phrase opens the memory on this computer. The key this computer held opened none of it; it was "
             "set aside in the login keyring, kept and not deleted. Quorvan is restarting to unlock your memory.";
    case F::phraseOpensPartButTheKeyHereIsInUse:
      return "This phrase opens part of the memory on this computer, but this computer's key opens the rest, and a "
             "key in use is never swapped out. Nothing was changed.";
  }
  return {};
}

// Sentences joined with one blank.
std::string sentences(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

struct Composer {
  std::string operator()(StoreMessage::Fixed f) const { return std::string(fixedText(f)); }

  std::string operator()(const StoreMessage::RevealKeyOpenedNothing& m) const {
    return std::string(StoreMessage::keyHereOpensNothingOpening) + num(m.tried) + " store file(s) Quorvan checked." +
           StoreMessage::notCheckedClause(m.notProbed) + " " + std::string(StoreMessage::nothingOfYoursMoved) +
           " If you kept a recovery phrase, you can enter it in the field below.";
  }
  std::string operator()(const StoreMessage::RevealKeyOpensOnlySideFiles& m) const {
    // Built in place: g++ 12 at -O2 warns (array-bounds) where none is, on a temporary
    // std::string(...) with a long literal appended to it.
    std::string said(StoreMessage::keyHereOpensOnlySideFilesOpening);
    said += ", the file your moments, settings and rules live in; it opens only " + num(m.sideOpened) +
            " side file(s) beside it. " + std::string(StoreMessage::dataFileLooksDamaged) + " " +
            std::string(StoreMessage::nothingOfYoursMoved);
    return said;
  }
  std::string operator()(const StoreMessage::RevealFailed& m) const {
    return "the recovery phrase could not be read: " + m.detail;
  }
  std::string operator()(const StoreMessage::AdoptionFailed& m) const {
    return "the phrase could not be adopted: " + m.detail;
  }
  std::string operator()(const StoreMessage::NotARecoveryVerb& m) const { return m.verb + " is not a recovery verb"; }
  std::string operator()(const StoreMessage::PhraseWrongWordCount& m) const {
    return "a recovery phrase is " + num(m.expected) + " words — this one has " + num(m.got);
  }
  std::string operator()(const StoreMessage::PhraseUnknownWord& m) const {
    // The word may read right on screen: the character no one can see is named.
    if (auto hidden = invisibleIn(m.word)) {
      if (hidden->visible.empty())
        return "the phrase holds " + hidden->name + " (" + hidden->code +
               ", an invisible character) where a word should be — delete it, or type the phrase again";
      return "\"" + hidden->visible + "\" holds " + hidden->name + " (" + hidden->code +
             ", an invisible character that came in with the paste) — type that word again";
    }
    return "\"" + m.word + "\" is not one of the recovery words — check its spelling";
  }
  std::string operator()(const StoreMessage::RefusedNothingCouldBeOpened& m) const {
    std::string out = "there are " + count(m.seen) + " item(s) in Quorvan's folder (" + listed(m.seen) +
                      "), and Quorvan could not open a database among them to check the phrase against. Nothing "
                      "was written and nothing was deleted.";
    if (!m.couldNotRead.empty())
      out += " It was refused at " + count(m.couldNotRead) + " of them, so it does not know what is in those: " +
             listed(m.couldNotRead) + ".";
    out += " Quorvan cannot fix this from here. A phrase can be checked here once there is a store database in that "
           "folder Quorvan can open.";
    return out;
  }
  std::string operator()(const StoreMessage::RefusedAKeyIsAlreadyHere& m) const {
    std::string out =
        "this computer already holds a Quorvan store key, and a phrase is only ever added to a computer that holds none — "
        "Quorvan never changes or deletes a key it did not just create.";
    if (m.tried < 1)
      out += " There was no store file Quorvan could open to check that key against.";
    else
      out += " The key here opened " + num(m.opened) + " of the " + num(m.tried) + " store file(s) Quorvan checked." +
             StoreMessage::notCheckedClause(m.notProbed);
    if (!m.couldNotRead.empty())
      out += " It was also refused at " + count(m.couldNotRead) +
             " item(s) in the folder, so it does not know what is in those: " + listed(m.couldNotRead) + ".";
    out += " The phrase you just typed was not checked against anything — Quorvan stopped as soon as it found a key "
           "here.";
    out += " " + std::string(StoreMessage::nothingOfYoursMoved) + " Your key and your phrase are untouched. " +
           std::string(StoreMessage::revealIsAvailable);
    return out;
  }
  std::string operator()(const StoreMessage::RefusedPhraseOpenedNothing& m) const {
    std::string out = "those twelve words are a valid recovery phrase, and they did not open any of the " +
                      num(m.tried) + " store file(s) Quorvan checked." + StoreMessage::notCheckedClause(m.notProbed);
    if (!m.couldNotRead.empty())
      out += " Quorvan was refused at " + count(m.couldNotRead) +
             " other item(s) in the folder and could not check those at all: " + listed(m.couldNotRead) + ".";
    out += " " + std::string(StoreMessage::nothingOfYoursMoved) + " Another phrase can be checked here whenever you "
                                                                  "have one.";
    return out;
  }
  std::string operator()(const StoreMessage::KeyItemIsNotReadableAsAKey& m) const {
    return "the login keyring item for Quorvan's store key is " + num(m.bytes) + " bytes, not " + num(m.expected) +
           ", so it cannot be read as a Quorvan key. Nothing was changed or deleted by this request, and Quorvan will "
           "not change or delete it. Quorvan cannot add a key while an item is there. Quorvan cannot fix this from "
           "here.";
  }
  std::string operator()(const StoreMessage::KeychainRefused& m) const {
    return "the login keyring refused (Secret Service error " + num(m.status) + ") — nothing was written";
  }
  std::string operator()(const StoreMessage::PhraseOpensTheStoreSideFilesSetAside& m) const {
    return "This phrase opens the memory on this computer. The key this computer held opened none of it; it was set "
           "aside in the login keyring, kept and not deleted. " +
           count(m.setAside) + " side file(s) beside data.db did not open with this phrase's key (" + listed(m.setAside) +
           "); they were moved, kept and not deleted, to " + m.keptIn +
           ". Quorvan is restarting to unlock your memory.";
  }
  std::string operator()(const StoreMessage::DataFileIsDamaged& m) const {
    using P = StoreMessage::DataFileIsDamaged::Phrase;
    std::string opening;
    switch (m.phrase) {
      case P::ofTheKeyHere:
        opening = "This phrase is the recovery phrase of this computer's key, and that key is the one the memory on "
                  "this disk is locked with.";
        break;
      case P::ofAnotherKey:
        opening = "This phrase does not open the memory on this computer: its words make another key, and the memory "
                  "here is locked with this computer's key.";
        break;
      case P::ofTheStoreNoKeyHere:
        opening = "This phrase is the key the memory on this disk is locked with, and it was not installed: a phrase is "
                  "installed only once it opens the memory.";
        break;
    }
    return opening +
           " But data.db, the file your moments, settings and rules live in, is damaged: SQLite answers \"" + m.answer +
           "\" when it reads it with that key, so no other key or phrase would open it. Quit Quorvan and put a copy of "
           "data.db you kept in its place; Quorvan does not delete or change the damaged one. Nothing was changed.";
  }
  std::string operator()(const StoreMessage::PhraseAccepted& m) const {
    std::vector<std::string> parts{"Phrase accepted: it opened " + num(m.opened) + " of the " + num(m.tried) +
                                   " store file(s) Quorvan checked, and the key was installed."};
    if (!m.didNotOpen.empty()) parts.push_back("These did not open with it: " + listed(m.didNotOpen) + ".");
    if (!m.couldNotRead.empty())
      parts.push_back("Quorvan was refused at these, so it does not know what is in them: " + listed(m.couldNotRead) +
                      ".");
    if (!m.notProbed.empty())
      parts.push_back("These were never checked, because Quorvan only ever tries " + num(m.limit) +
                      " store files: " + listed(m.notProbed) + ".");
    parts.push_back("Nothing was deleted, moved or re-keyed. Quorvan is restarting.");
    return sentences(parts);
  }
  std::string operator()(const StoreMessage::FolderIsNotEmpty& m) const {
    std::vector<std::string> parts{"store locked: Quorvan's folder (" + m.folder +
                                   ") is not empty and this computer holds no key, so Quorvan did not start a new memory "
                                   "over what is there. It found " +
                                   count(m.present) + " item(s): " + listed(m.present) + ". " +
                                   std::string(StoreMessage::nothingOfYoursCreated)};
    if (!m.couldNotRead.empty())
      parts.push_back("It could not read " + count(m.couldNotRead) + " of them, so it does not know what is in those: " +
                      listed(m.couldNotRead) + ".");
    parts.push_back(m.aPhraseCouldBeChecked
                        ? std::string(StoreMessage::thePhraseIsAnOption)
                        : std::string("There is no store database in that folder for a recovery phrase to be checked "
                                      "against, so entering one here would be refused. Quorvan cannot fix this from "
                                      "here."));
    return sentences(parts);
  }
  std::string operator()(const StoreMessage::CouldNotOpenTheStore& m) const {
    std::string out =
        m.detail + " — Quorvan could not open the store on disk. " + std::string(StoreMessage::nothingOfYoursChanged);
    if (!m.couldNotRead.empty())
      out += " It was also refused at " + count(m.couldNotRead) +
             " item(s) in the folder, so it does not know what is in those: " + listed(m.couldNotRead) + ".";
    if (m.offerThePhrase) out += " " + std::string(StoreMessage::thePhraseIsAnOption);
    return out;
  }
  std::string operator()(const StoreMessage::StoreUnreadable& m) const { return "store unreadable: " + m.reason; }
  std::string operator()(const StoreMessage::SidecarsDidNotOpen& m) const {
    std::vector<std::string> clauses;
    if (!m.didNotOpen.empty())
      clauses.push_back(count(m.didNotOpen) + " of your store's files did not open with the key that opened data.db (" +
                        listed(m.didNotOpen) + ")");
    if (!m.couldNotRead.empty())
      clauses.push_back("Quorvan was refused at " + count(m.couldNotRead) +
                        " item(s) in its folder, so it does not know what is in those (" + listed(m.couldNotRead) +
                        ")");
    std::string out;
    for (const auto& c : clauses) {
      if (!out.empty()) out += ", and ";
      out += c;
    }
    return out + " (it checked " + num(m.checked) + " store file(s) beside data.db)." +
           StoreMessage::notCheckedClause(m.notProbed) + " " + std::string(StoreMessage::nothingOfYoursMoved);
  }
  std::string operator()(const StoreMessage::TruthFileWasNotThere& m) const {
    std::string out =
        "Quorvan started a NEW EMPTY diary: the file your moments, settings and rules live in (data.db) was not there "
        "at startup, while other items were still in Quorvan's folder, so Quorvan created a new empty one. Nothing "
        "was deleted to do that, and whatever else is in the folder was left exactly as it was. Quorvan cannot fix "
        "this from here.";
    if (m.unrecorded) out += " (Quorvan could not write this down, so it may not appear again after a restart.)";
    return out;
  }
  std::string operator()(const StoreMessage::StoreKeyNeedsAPerson& m) const {
    return "store locked: Quorvan runs in the background with nobody in front of it, so it never asks this computer's "
           "login keyring to hand over the key to your memory — and the login keyring would only give that key up by asking "
           "(Secret Service error " +
           num(m.status) +
           "). Quorvan is up, but it did not open your memory and it is capturing nothing. No key was made, and "
           "nothing of your memory was created, deleted, moved or re-keyed. Quorvan can reach the key again when it is "
           "opened from the app, where somebody is there to allow it.";
  }
};

}  // namespace

std::string StoreMessage::text() const { return std::visit(Composer{}, value); }

std::string StoreMessage::nameList(const Names& names, std::size_t show) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const auto& name : names) {
    std::string_view n = name;
    while (!n.empty() && n.back() == '/') n.remove_suffix(1);
    auto slash = n.rfind('/');
    shown.emplace_back(slash == std::string_view::npos ? n : n.substr(slash + 1));
  }
  std::sort(shown.begin(), shown.end());
  std::string out;
  const std::size_t listedCount = std::min(show, shown.size());
  for (std::size_t i = 0; i < listedCount; ++i) {
    if (i > 0) out += ", ";
    out += shown[i];
  }
  if (show < shown.size()) out += ", and " + std::to_string(shown.size() - show) + " more";
  return out;
}

std::string StoreMessage::notCheckedClause(std::int64_t n) {
  if (n < 1) return {};
  return " " + std::to_string(n) + " more readable store file(s) in the folder were not checked at all.";
}

bool StoreMessage::servesNoStore(std::string_view reason) {
  return reason.starts_with("store locked: ") || reason.starts_with("store unreadable: ") ||
         reason.find(" \u2014 Quorvan could not open the store on disk. ") != std::string_view::npos;
}

}  // namespace quorvan::wire
