#include <gtest/gtest.h>

#include "QuorvanWire/StoreMessage.h"

namespace quorvan::wire {
namespace {

using M = StoreMessage;
using F = StoreMessage::Fixed;

TEST(StoreMessage, FixedTexts) {
  const std::pair<F, std::string_view> cases[] = {
      {F::revealHasNoKeyBecauseThisBuildHasNone, "this Quorvan does not lock its store with a key, so there is no recovery phrase to reveal."},
      {F::revealHasNoKeyOnThisMac, "this computer holds no Quorvan store key, so there is no phrase to reveal here. No key was made, and nothing of your memory was created, deleted, moved or re-keyed. If you kept a recovery phrase, you can enter it in the field below."},
      {F::enterHasNothingToUnlockOnThisBuild, "this Quorvan does not lock its store with a key, so there is nothing here for a recovery phrase to unlock. Nothing was written."},
      {F::phraseBadChecksum, "that phrase failed its checksum — one of the twelve words is wrong or out of order"},
      {F::refusedFolderIsEmpty, "Quorvan's folder is empty — there is nothing here for a phrase to be checked against. Nothing was written."},
      {F::noKeyWasFoundOnThisMac, "no Quorvan store key was found on this computer, so there is nothing for a phrase to be checked against here"},
      {F::aKeyAppearedWhileChecking, "a key appeared on this computer while the phrase was being checked — nothing was overwritten."},
      {F::noKeyForTheStoreOnDisk, "this computer holds no key for the store on disk — that is what the phrase is for"},
      {F::storeUnreadableWithNoReason, "store unreadable"},
      {F::gatewayUnavailableSuffix, "; gateway unavailable"},
      {F::aGrantIsMissing, "a grant is missing"},
      {F::paneArmedTitle, "Your memory is encrypted"},
      {F::paneArmedBody, "Quorvan locks the memory on this computer's disk, and your recovery phrase is the twelve-word form of that key."},
      {F::panePlaintextTitle, "This build does not encrypt its memory"},
      {F::panePlaintextBody, "This is a development build of Quorvan, and it keeps its store unencrypted on disk. There is no key here and no recovery phrase to reveal."},
      {F::panePhraseHeader, "Recovery phrase"},
      {F::panePhraseFooter, "These twelve words are the key to the memory on this computer. Write them down and store them somewhere safe."},
      {F::paneRevealButton, "Reveal Recovery Phrase"},
      {F::paneHideButton, "Hide Recovery Phrase"},
      {F::paneCopyButton, "Copy"},
      {F::paneMaskedPhrase, "\u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022  \u2022\u2022\u2022\u2022"},
      {F::paneRestoreHeader, "Restore from a recovery phrase"},
      {F::paneRestoreFooter, "Your memory stays on disk, locked, until the right phrase arrives. A wrong phrase installs no key and erases nothing; checking one can leave SQLite's own empty sidecar files beside your store, and nothing else."},
      {F::paneRestorePrompt, "word one  word two  word three \u2026"},
      {F::paneRestoreButton, "Unlock with Recovery Phrase"},
      {F::paneRestoreWorking, "Checking the phrase\u2026"},
      {F::paneRestoreAccepted, "Phrase accepted. Quorvan is restarting to unlock your memory."},
      {F::phraseIsTheKeyHere, "This phrase is right: it is the recovery phrase of this computer's key."},
      {F::phraseIsNotTheKeyHere, "This phrase does not open the memory on this computer: the words are valid, but they make another key. Check each word, in order, against your copy. Nothing was changed."},
      {F::phraseIsTheKeyHereWhichOpensNothing, "This phrase is the recovery phrase of this computer's key, and that key opens none of the memory on this disk: the memory here was locked with another key, perhaps on another computer. Enter that key's phrase. Nothing was changed."},
      {F::phraseIsTheKeyHereWhichOpensOnlySideFiles, "This phrase is the recovery phrase of this computer's key. That key opens the side files beside data.db, the file your moments, settings and rules live in, but not data.db itself. One key locks every file of a store, so data.db looks damaged, or it was copied here from another computer. If it came from another computer, enter that computer's phrase; otherwise quit Quorvan and put a copy of data.db you kept in its place. Nothing was changed."},
      {F::phraseOpensTheStoreKeyHereSetAside, "This phrase opens the memory on this computer. The key this computer held opened none of it; it was set aside in the login keyring, kept and not deleted. Quorvan is restarting to unlock your memory."},
      {F::phraseOpensPartButTheKeyHereIsInUse, "This phrase opens part of the memory on this computer, but this computer's key opens the rest, and a key in use is never swapped out. Nothing was changed."},
  };
  for (const auto& [fixed, text] : cases) EXPECT_EQ(M(fixed).text(), text);
  EXPECT_EQ(std::size(cases), 33u);
  // Typographic characters stay single characters, never look-alikes.
  EXPECT_NE(M::thePhraseIsAnOption.find("Settings \u203a Recovery"), std::string_view::npos);
}

TEST(StoreMessage, NameListAndNotCheckedClause) {
  EXPECT_EQ(M::nameList({"/a/b/zeta.db", "alpha", "/x/Beta"}, 8), "Beta, alpha, zeta.db");
  EXPECT_EQ(M::nameList({"/a/dir/", "b"}, 8), "b, dir");
  EXPECT_EQ(M::nameList({}, 8), "");
  M::Names ten;
  for (char c = 'j'; c >= 'a'; --c) ten.push_back(std::string("/f/") + c);
  EXPECT_EQ(M::nameList(ten, 8), "a, b, c, d, e, f, g, h, and 2 more");
  M::Names eight(ten.begin() + 2, ten.end());
  EXPECT_EQ(M::nameList(eight, 8), "a, b, c, d, e, f, g, h");

  EXPECT_EQ(M::notCheckedClause(0), "");
  EXPECT_EQ(M::notCheckedClause(-3), "");
  EXPECT_EQ(M::notCheckedClause(1), " 1 more readable store file(s) in the folder were not checked at all.");
}

TEST(StoreMessage, SinglePieceMessages) {
  EXPECT_EQ(M(M::PhraseWrongWordCount{12, 11}).text(), "a recovery phrase is 12 words — this one has 11");
  EXPECT_EQ(M(M::KeychainRefused{-5}).text(), "the login keyring refused (Secret Service error -5) — nothing was written");
  // A pasted word that reads right on screen names the invisible character it holds;
  // a misspelt word, one with a visible joiner-free hyphen or an accent, reads as ever.
  const std::pair<std::string, std::string> unknown[] = {
      {"abandn", "\"abandn\" is not one of the recovery words — check its spelling"},
      {"live-ly", "\"live-ly\" is not one of the recovery words — check its spelling"},
      {"caf\u00e9", "\"caf\u00e9\" is not one of the recovery words — check its spelling"},
      {"\u200blive",
       "\"live\" holds a zero-width space (U+200B, an invisible character that came in with the paste) — type that "
       "word again"},
      {"\ufeffabandon",
       "\"abandon\" holds a byte order mark (U+FEFF, an invisible character that came in with the paste) — type that "
       "word again"},
      {"aban\u00addon",
       "\"abandon\" holds a soft hyphen (U+00AD, an invisible character that came in with the paste) — type that "
       "word again"},
      {"legal\u2060winner",
       "\"legalwinner\" holds a word joiner (U+2060, an invisible character that came in with the paste) — type that "
       "word again"},
      {"\u200b",
       "the phrase holds a zero-width space (U+200B, an invisible character) where a word should be — delete it, or "
       "type the phrase again"},
  };
  for (const auto& [word, said] : unknown) EXPECT_EQ(M(M::PhraseUnknownWord{word}).text(), said) << word;
  EXPECT_EQ(M(M::NotARecoveryVerb{"pause"}).text(), "pause is not a recovery verb");
  EXPECT_EQ(M(M::RevealFailed{"boom"}).text(), "the recovery phrase could not be read: boom");
  EXPECT_EQ(M(M::AdoptionFailed{"boom"}).text(), "the phrase could not be adopted: boom");
  EXPECT_EQ(M(M::StoreUnreadable{"bad header"}).text(), "store unreadable: bad header");
  EXPECT_EQ(M(M::KeyItemIsNotReadableAsAKey{15, 16}).text(),
            "the login keyring item for Quorvan's store key is 15 bytes, not 16, so it cannot be read as a Quorvan key. "
            "Nothing was changed or deleted by this request, and Quorvan will not change or delete it. Quorvan cannot "
            "add a key while an item is there. Quorvan cannot fix this from here.");
  const std::string truth = M(M::TruthFileWasNotThere{false}).text();
  EXPECT_TRUE(truth.ends_with("Quorvan cannot fix this from here.")) << truth;
  EXPECT_EQ(M(M::TruthFileWasNotThere{true}).text(),
            truth + " (Quorvan could not write this down, so it may not appear again after a restart.)");
  EXPECT_NE(M(M::StoreKeyNeedsAPerson{-25308}).text().find("(Secret Service error -25308). Quorvan is up"), std::string::npos);
}

TEST(StoreMessage, ComposedMessages) {
  const std::string moved(M::nothingOfYoursMoved);
  EXPECT_EQ(M(M::RevealKeyOpenedNothing{3, 2}).text(),
            "the key on this computer did not open any of the 3 store file(s) Quorvan checked. 2 more readable store "
            "file(s) in the folder were not checked at all. " +
                moved + " If you kept a recovery phrase, you can enter it in the field below.");

  // With nothing tried, the opened count and the not-checked clause never appear.
  const std::string none = M(M::RefusedAKeyIsAlreadyHere{0, 0, {}, 4}).text();
  EXPECT_EQ(none,
            "this computer already holds a Quorvan store key, and a phrase is only ever added to a computer that holds none — "
            "Quorvan never changes or deletes a key it did not just create. There was no store file Quorvan could "
            "open to check that key against. The phrase you just typed was not checked against anything — Quorvan "
            "stopped as soon as it found a key here. " +
                moved + " Your key and your phrase are untouched. " + std::string(M::revealIsAvailable));
  EXPECT_NE(M(M::RefusedAKeyIsAlreadyHere{1, 2, {"/s/x.db"}, 1}).text().find(
                " The key here opened 1 of the 2 store file(s) Quorvan checked. 1 more readable store file(s) in the "
                "folder were not checked at all. It was also refused at 1 item(s) in the folder, so it does not know "
                "what is in those: x.db. The phrase"),
            std::string::npos);

  EXPECT_EQ(M(M::RefusedNothingCouldBeOpened{{"/s/b", "/s/a"}, {"/s/b"}}).text(),
            "there are 2 item(s) in Quorvan's folder (a, b), and Quorvan could not open a database among them to "
            "check the phrase against. Nothing was written and nothing was deleted. It was refused at 1 of them, so "
            "it does not know what is in those: b. Quorvan cannot fix this from here. A phrase can be checked here "
            "once there is a store database in that folder Quorvan can open.");
  EXPECT_EQ(M(M::RefusedPhraseOpenedNothing{2, {}, 0}).text(),
            "those twelve words are a valid recovery phrase, and they did not open any of the 2 store file(s) "
            "Quorvan checked. " +
                moved + " Another phrase can be checked here whenever you have one.");

  EXPECT_EQ(M(M::PhraseOpensTheStoreSideFilesSetAside{{"/s/frames/2026-03-07.db", "/s/pen/ab.db"}, "/s/keyed-elsewhere-1"})
                .text(),
            "This phrase opens the memory on this computer. The key this computer held opened none of it; it was set "
            "aside in the login keyring, kept and not deleted. 2 side file(s) beside data.db did not open with this "
            "phrase's key (2026-03-07.db, ab.db); they were moved, kept and not deleted, to /s/keyed-elsewhere-1. "
            "Quorvan is restarting to unlock your memory.");
  // A data.db this computer's key decrypts but that does not read: damaged, in SQLite's
  // words, whichever phrase was entered; no other key's phrase is sought.
  using P = M::DataFileIsDamaged::Phrase;
  EXPECT_EQ(M(M::DataFileIsDamaged{P::ofTheKeyHere, "database disk image is malformed"}).text(),
            "This phrase is the recovery phrase of this computer's key, and that key is the one the memory on this "
            "disk is locked with. But data.db, the file your moments, settings and rules live in, is damaged: SQLite "
            "answers \"database disk image is malformed\" when it reads it with that key, so no other key or phrase "
            "would open it. Quit Quorvan and put a copy of data.db you kept in its place; Quorvan does not delete or "
            "change the damaged one. Nothing was changed.");
  EXPECT_EQ(M(M::DataFileIsDamaged{P::ofAnotherKey, "x"}).text().rfind("This phrase does not open the memory on this computer: "
                                                             "its words make another key, and the memory here is "
                                                             "locked with this computer's key. But data.db",
                                                             0),
            0u);
  // A key that opens only the side files beside data.db: data.db looks damaged, and no
  // phrase is sought unless the file came from another computer.
  EXPECT_EQ(M(M::RevealKeyOpensOnlySideFiles{2}).text(),
            std::string(M::keyHereOpensNothingOpening) +
                "memory in data.db, the file your moments, settings and rules live in; it opens only 2 side file(s) "
                "beside it. One key locks every file of a store, so data.db looks damaged, or it was copied here from "
                "another computer and is locked with that computer's key. If it came from another computer, that "
                "computer's recovery phrase opens it: enter that phrase below. Otherwise quit Quorvan and put a copy "
                "of data.db you kept in its place; Quorvan does not delete or change the damaged one. " +
                moved);
  EXPECT_EQ(M(M::PhraseAccepted{2, 2, {}, {}, {}, 12}).text(),
            "Phrase accepted: it opened 2 of the 2 store file(s) Quorvan checked, and the key was installed. Nothing "
            "was deleted, moved or re-keyed. Quorvan is restarting.");
  EXPECT_EQ(M(M::PhraseAccepted{1, 2, {"/s/b.db"}, {"/s/c"}, {"/s/d.db"}, 12}).text(),
            "Phrase accepted: it opened 1 of the 2 store file(s) Quorvan checked, and the key was installed. These "
            "did not open with it: b.db. Quorvan was refused at these, so it does not know what is in them: c. These "
            "were never checked, because Quorvan only ever tries 12 store files: d.db. Nothing was deleted, moved or "
            "re-keyed. Quorvan is restarting.");

  const std::string open = M(M::FolderIsNotEmpty{"/s", {"/s/x"}, {}, true}).text();
  EXPECT_EQ(open, "store locked: Quorvan's folder (/s) is not empty and this computer holds no key, so Quorvan did not "
                  "start a new memory over what is there. It found 1 item(s): x. " +
                      std::string(M::nothingOfYoursCreated) + " " + std::string(M::thePhraseIsAnOption));
  EXPECT_TRUE(M(M::FolderIsNotEmpty{"/s", {"/s/x"}, {"/s/x"}, false})
                  .text()
                  .ends_with(" It could not read 1 of them, so it does not know what is in those: x. There is no "
                             "store database in that folder for a recovery phrase to be checked against, so entering "
                             "one here would be refused. Quorvan cannot fix this from here."));

  EXPECT_EQ(M(M::CouldNotOpenTheStore{"disk I/O error", {}, false}).text(),
            "disk I/O error — Quorvan could not open the store on disk. " + std::string(M::nothingOfYoursChanged));
  EXPECT_TRUE(M(M::CouldNotOpenTheStore{"e", {"/s/q"}, true})
                  .text()
                  .ends_with(" It was also refused at 1 item(s) in the folder, so it does not know what is in those: "
                             "q. " +
                             std::string(M::thePhraseIsAnOption)));

  EXPECT_EQ(M(M::SidecarsDidNotOpen{{}, {}, 3, 0}).text(), " (it checked 3 store file(s) beside data.db). " + moved);
  EXPECT_EQ(M(M::SidecarsDidNotOpen{{"/s/frames.db"}, {"/s/pen"}, 3, 1}).text(),
            "1 of your store's files did not open with the key that opened data.db (frames.db), and Quorvan was "
            "refused at 1 item(s) in its folder, so it does not know what is in those (pen) (it checked 3 store "
            "file(s) beside data.db). 1 more readable store file(s) in the folder were not checked at all. " +
                moved);

  EXPECT_EQ(M(F::paneCopyButton), M(F::paneCopyButton));
  EXPECT_NE(M(M::StoreUnreadable{"a"}), M(M::StoreUnreadable{"b"}));
}

}  // namespace
}  // namespace quorvan::wire
