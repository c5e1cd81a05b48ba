// The recovery door over a real encrypted store in a temporary folder and an in-memory
// keyring.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/RecoveryDoor.h"
#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanWire/StoreMessage.h"
#include "StoreKeyFakes.h"

namespace quorvan::daemon {
namespace {

using wire::ControlRequest;
using wire::StoreMessage;

const std::string kKey(16, '\x42');
const std::string kOther(16, '\x24');

struct RecoveryFixture {
  ::quorvan::testing::TempDir dir;
  std::string truth = (dir / "data.db").string();
  std::string frames = (dir / "frames").string();
  fakes::FakeKeychain keychain;
  StoreRecoveryKey key{keychain};
  LiveStoreProbe probe{truth, frames};
  int restarts = 0;
  GatewayRecovery door{key, probe, [this] { ++restarts; }};

  void makeStore(const std::string& raw) {
    StoreDoor storeDoor(truth, frames, keychain, true);
    auto opened = storeDoor.open(RecoveryPhrase::passphrase(raw));
    ASSERT_TRUE(opened.store());
    opened.store()->putSetting("x", "y");
  }
  // A day of frames locked with `raw`, as another key's store leaves it in the frames
  // folder: made in a store of its own and copied in.
  void makeSideFile(const std::string& raw) {
    ::quorvan::testing::TempDir other;
    {
      auto side = std::make_shared<store::EncryptedDataStore>((other / "data.db").string(), (other / "frames").string(),
                                                              RecoveryPhrase::passphrase(raw));
      side->putFrame(1, engine::Bytes{1, 2, 3}, engine::Instant(1.7e9));
    }
    std::filesystem::create_directories(frames);
    for (const auto& e : std::filesystem::directory_iterator(other / "frames"))
      std::filesystem::copy_file(e.path(), std::filesystem::path(frames) / e.path().filename());
  }
  // The store folder's databases below it, by their paths there.
  std::vector<std::string> databases() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.path().extension() == ".db") out.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  wire::GatewayResponse enter(const std::string& raw) {
    return door.handle(ControlRequest::EnterPhrase{RecoveryPhrase::words(raw)});
  }
};

std::string failureText(const wire::GatewayResponse& r) {
  auto* f = std::get_if<wire::reply::Failure>(&r.value);
  return f ? f->message : "<not a failure>";
}

TEST(RecoveryDoor, RestoresALostKeyFromItsPhraseAndRestarts) {
  RecoveryFixture f;
  f.makeStore(kKey);
  EXPECT_EQ(f.enter(kKey), wire::GatewayResponse(wire::reply::Ok{}));
  EXPECT_EQ(f.keychain.item, kKey);
  EXPECT_EQ(f.restarts, 1);
  EXPECT_EQ(f.door.handle(ControlRequest::RevealPhrase{}),
            wire::GatewayResponse(wire::reply::Phrase{RecoveryPhrase::words(kKey)}));
}

// The machine that holds the key checks a phrase against it, in one line, and keeps
// its key as it is.
TEST(RecoveryDoor, ChecksAPhraseAgainstTheKeyThisComputerHolds) {
  RecoveryFixture f;
  f.makeStore(kKey);
  f.keychain.item = kKey;
  EXPECT_EQ(f.enter(kKey),
            wire::GatewayResponse(wire::reply::Text{StoreMessage(StoreMessage::Fixed::phraseIsTheKeyHere).text()}));
  EXPECT_EQ(f.keychain.item, kKey);
  EXPECT_EQ(f.keychain.adds, 0);
  EXPECT_EQ(f.restarts, 0);
  for (auto m : {StoreMessage::Fixed::phraseIsTheKeyHere, StoreMessage::Fixed::phraseIsNotTheKeyHere})
    EXPECT_EQ(StoreMessage(m).text().find('\n'), std::string::npos);
}

// The store on disk judges a typed phrase, whatever the keyring holds: a store restored
// from another computer onto one that made its own key is unlocked by its own phrase
// (the key here, which opens none of it, is set aside, not deleted), and refuses the
// phrase of the key here as it refuses any other. The main data file decides: a key
// that opens only this computer's side files left beside a restored data.db is not in
// use, and those side files go aside, kept, when the store's own phrase unlocks it.
TEST(RecoveryDoor, TheStoreOnDiskJudgesThePhrase) {
  const std::string kThird(16, '\x7e');
  struct Case {
    std::string name;
    std::optional<std::string> keyHere;
    std::optional<std::string> sideKey;  // a day of frames beside data.db, locked with this key
    std::string typed;
    std::string answerStarts;  // a Text answer, "~" and a Text's opening, or "!" and a failure's opening
    std::optional<std::string> keyAfter;
    std::vector<std::string> setAside;
    int restarts;
    bool sideMovedAside = false;
  };
  const auto text = [](StoreMessage::Fixed m) { return StoreMessage(m).text(); };
  const std::string unlocked = "~This phrase opens the memory on this computer. The key this computer held opened none "
                               "of it; it was set aside in the login keyring, kept and not deleted. 1 side file(s) "
                               "beside data.db did not open with this phrase's key (";
  const std::vector<Case> cases = {
      {"restored store, its own phrase", kOther, std::nullopt, kKey,
       text(StoreMessage::Fixed::phraseOpensTheStoreKeyHereSetAside), kKey, {kOther}, 1},
      {"restored store, the phrase of the key here", kOther, std::nullopt, kOther,
       "!" + text(StoreMessage::Fixed::phraseIsTheKeyHereWhichOpensNothing), kOther, {}, 0},
      {"restored store, a third phrase", kOther, std::nullopt, kThird,
       "!" + text(StoreMessage::Fixed::phraseIsNotTheKeyHere), kOther, {}, 0},
      {"restored store beside this computer's frames, its own phrase", kOther, kOther, kKey, unlocked, kKey, {kOther},
       1, true},
      // The key here opens the frames beside data.db: data.db looks damaged, or came from
      // another computer, whose phrase is then the one to enter.
      {"restored store beside this computer's frames, the phrase of the key here", kOther, kOther, kOther,
       "!" + text(StoreMessage::Fixed::phraseIsTheKeyHereWhichOpensOnlySideFiles), kOther, {}, 0},
      {"restored store beside this computer's frames, a third phrase", kOther, kOther, kThird,
       "!" + text(StoreMessage::Fixed::phraseIsNotTheKeyHere), kOther, {}, 0},
      {"own store, its phrase", kKey, std::nullopt, kKey, text(StoreMessage::Fixed::phraseIsTheKeyHere), kKey, {}, 0},
      {"own store, another phrase", kKey, std::nullopt, kOther, "!" + text(StoreMessage::Fixed::phraseIsNotTheKeyHere),
       kKey, {}, 0},
      {"own store beside frames of another key, that key's phrase", kKey, kOther, kOther,
       "!" + text(StoreMessage::Fixed::phraseOpensPartButTheKeyHereIsInUse), kKey, {}, 0},
      {"own store with frames of its own, another phrase", kKey, kKey, kOther,
       "!" + text(StoreMessage::Fixed::phraseIsNotTheKeyHere), kKey, {}, 0},
      {"no key here, the store's phrase", std::nullopt, std::nullopt, kKey, "", kKey, {}, 1},
      // An item of the wrong length (another program overwrote it) opens nothing: the
      // store's own phrase sets it aside, kept, and takes its place; another is refused.
      {"an item of the wrong length, the store's phrase", std::string(15, 'a'), std::nullopt, kKey,
       text(StoreMessage::Fixed::phraseOpensTheStoreKeyHereSetAside), kKey, {std::string(15, 'a')}, 1},
      {"an item of the wrong length, another phrase", std::string(15, 'a'), std::nullopt, kOther,
       "!" + text(StoreMessage::Fixed::phraseIsNotTheKeyHere), std::string(15, 'a'), {}, 0},
  };
  for (const auto& c : cases) {
    RecoveryFixture f;
    f.makeStore(kKey);
    if (c.sideKey) f.makeSideFile(*c.sideKey);
    const auto before = f.databases();
    f.keychain.item = c.keyHere;
    const auto answer = f.enter(c.typed);
    if (c.answerStarts.rfind("!", 0) == 0) {
      EXPECT_EQ(failureText(answer).rfind(c.answerStarts.substr(1), 0), 0u) << c.name << ": " << failureText(answer);
    } else if (c.answerStarts.rfind("~", 0) == 0) {
      const auto* t = std::get_if<wire::reply::Text>(&answer.value);
      EXPECT_TRUE(t && t->value.rfind(c.answerStarts.substr(1), 0) == 0) << c.name << ": " << (t ? t->value : "");
    } else if (c.answerStarts.empty()) {
      EXPECT_EQ(answer, wire::GatewayResponse(wire::reply::Ok{})) << c.name;
    } else {
      EXPECT_EQ(answer, wire::GatewayResponse(wire::reply::Text{c.answerStarts})) << c.name;
    }
    EXPECT_EQ(f.keychain.item, c.keyAfter) << c.name;
    EXPECT_EQ(f.keychain.setAside, c.setAside) << c.name;
    EXPECT_EQ(f.restarts, c.restarts) << c.name;
    // The side files are kept either way: in place, or moved whole below a folder of
    // their own that the store's census does not open.
    const auto after = f.databases();
    if (c.sideMovedAside) {
      ASSERT_EQ(before.size(), 2u) << c.name;
      ASSERT_EQ(after.size(), 2u) << c.name;
      EXPECT_EQ(after[0], "data.db") << c.name;
      EXPECT_EQ(after[1].rfind("keyed-elsewhere-", 0), 0u) << c.name << ": " << after[1];
      EXPECT_EQ(after[1].substr(after[1].find('/') + 1), before[1]) << c.name;
      EXPECT_EQ(f.probe.census().openable, std::vector<std::string>{f.truth}) << c.name;
    } else {
      EXPECT_EQ(after, before) << c.name;
    }
    // What the door reveals afterwards is a key that opens the store, or nothing.
    if (f.keychain.item && f.keychain.item->size() != 16) continue;
    const auto revealed = f.door.handle(ControlRequest::RevealPhrase{});
    if (f.keychain.item == kKey)
      EXPECT_EQ(revealed, wire::GatewayResponse(wire::reply::Phrase{RecoveryPhrase::words(kKey)})) << c.name;
    else
      EXPECT_EQ(failureText(revealed).rfind(StoreMessage::keyHereOpensNothingOpening, 0), 0u) << c.name;
  }
}

// A data.db that does not open beside side files this computer's key opens looks
// damaged (one key locks every file of a store): the reveal and the phrase of the key
// here say so and what to do, and send the user after no phrase of another key unless
// the file came from another computer. A whole data.db under another key with no side
// file is still told as another key's; a whole store of the key here opens.
TEST(RecoveryDoor, TellsADamagedDataFileFromOneUnderAnotherKey) {
  struct Case {
    std::string name;
    std::string storeKey;
    std::optional<std::string> sideKey;
    bool damaged;
    std::optional<std::string> revealOpening;  // none: the phrase is revealed
    StoreMessage::Fixed entered;
  };
  const std::vector<Case> cases{
      {"damaged data.db beside this key's frames", kKey, kKey, true,
       std::string(StoreMessage::keyHereOpensOnlySideFilesOpening),
       StoreMessage::Fixed::phraseIsTheKeyHereWhichOpensOnlySideFiles},
      {"whole data.db of another key, no side file", kOther, std::nullopt, false,
       std::string(StoreMessage::keyHereOpensNothingOpening), StoreMessage::Fixed::phraseIsTheKeyHereWhichOpensNothing},
      {"whole store of this key", kKey, kKey, false, std::nullopt, StoreMessage::Fixed::phraseIsTheKeyHere},
  };
  for (const auto& c : cases) {
    RecoveryFixture f;
    f.makeStore(c.storeKey);
    if (c.sideKey) f.makeSideFile(*c.sideKey);
    if (c.damaged) {
      // Its first page overwritten past the salt, its size kept.
      std::fstream file(f.truth, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(16);
      const std::string junk(4080, '\x5a');
      file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    f.keychain.item = kKey;
    const auto revealed = f.door.handle(ControlRequest::RevealPhrase{});
    if (c.revealOpening) {
      const auto said = failureText(revealed);
      EXPECT_EQ(said.rfind(*c.revealOpening, 0), 0u) << c.name << ": " << said;
      EXPECT_EQ(said.find("looks damaged") != std::string::npos, c.damaged) << c.name << ": " << said;
      EXPECT_EQ(said.find(StoreMessage::keyHereOpensOnlySideFilesOpening) == 0, c.damaged) << c.name;
    } else {
      EXPECT_EQ(revealed, wire::GatewayResponse(wire::reply::Phrase{RecoveryPhrase::words(kKey)})) << c.name;
    }
    const auto answer = f.enter(kKey);
    const std::string want = StoreMessage(c.entered).text();
    if (c.entered == StoreMessage::Fixed::phraseIsTheKeyHere)
      EXPECT_EQ(answer, wire::GatewayResponse(wire::reply::Text{want})) << c.name;
    else
      EXPECT_EQ(failureText(answer), want) << c.name;
    EXPECT_EQ(f.keychain.item, kKey) << c.name;
    EXPECT_EQ(f.restarts, 0) << c.name;
  }
}

// A data.db this computer's key decrypts but that does not read (cut short, with no
// side file beside it) is damaged, not another key's: the reveal gives the key's phrase,
// and a phrase entered, this key's or another's, is told the file is damaged in SQLite's
// words and asked for no other key's phrase; so is the phrase of data.db's key where
// this computer holds none (and it is not installed). A whole data.db of another key is
// still told as another key's.
TEST(RecoveryDoor, ADamagedDataFileIsNotTakenForAnotherKeys) {
  struct Case {
    std::string name;
    std::string storeKey;
    std::optional<std::string> keyHere;
    std::string entered;
    bool cutShort;
    std::string said;
  };
  using P = StoreMessage::DataFileIsDamaged::Phrase;
  const std::string malformed = "database disk image is malformed";
  auto damaged = [&](P phrase) { return StoreMessage(StoreMessage::DataFileIsDamaged{phrase, malformed}).text(); };
  const std::vector<Case> cases{
      {"this key's data.db cut short, its phrase", kKey, kKey, kKey, true, damaged(P::ofTheKeyHere)},
      {"this key's data.db cut short, another phrase", kKey, kKey, kOther, true, damaged(P::ofAnotherKey)},
      {"no key here, data.db cut short, its phrase", kKey, std::nullopt, kKey, true, damaged(P::ofTheStoreNoKeyHere)},
      {"another key's whole data.db, this key's phrase", kOther, kKey, kKey, false,
       StoreMessage(StoreMessage::Fixed::phraseIsTheKeyHereWhichOpensNothing).text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFixture f;
    f.makeStore(c.storeKey);
    for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(f.truth + side);
    if (c.cutShort) std::filesystem::resize_file(f.truth, std::filesystem::file_size(f.truth) / 2 / 4096 * 4096);
    f.keychain.item = c.keyHere;
    const auto before = ::quorvan::testing::readFile(f.truth);
    const auto revealed = f.door.handle(ControlRequest::RevealPhrase{});
    if (!c.keyHere)
      EXPECT_EQ(failureText(revealed).rfind("this computer holds no Quorvan store key", 0), 0u) << failureText(revealed);
    else if (c.cutShort)
      EXPECT_EQ(revealed, wire::GatewayResponse(wire::reply::Phrase{RecoveryPhrase::words(kKey)}));
    else
      EXPECT_EQ(failureText(revealed).rfind(StoreMessage::keyHereOpensNothingOpening, 0), 0u) << failureText(revealed);
    const auto said = failureText(f.enter(c.entered));
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(said.find("another key, perhaps on another computer") == std::string::npos, c.cutShort) << said;
    EXPECT_EQ(f.keychain.item, c.keyHere);
    EXPECT_EQ(f.restarts, 0);
    EXPECT_EQ(::quorvan::testing::readFile(f.truth), before);
  }
}

TEST(RecoveryDoor, RefusesWithoutWritingAnything) {
  struct Case {
    std::string name;
    bool store;
    std::optional<std::string> keyHere;
    std::function<wire::GatewayResponse(RecoveryFixture&)> ask;
    std::string textStarts;
  };
  const std::vector<Case> cases = {
      {"bad checksum even where a key is", true, kKey,
       [](RecoveryFixture& f) { return f.door.handle(ControlRequest::EnterPhrase{std::vector<std::string>(12, "abandon")}); },
       StoreMessage(StoreMessage::Fixed::phraseBadChecksum).text()},
      {"another phrase where a key is", true, kKey, [](RecoveryFixture& f) { return f.enter(kOther); },
       StoreMessage(StoreMessage::Fixed::phraseIsNotTheKeyHere).text()},
      {"an empty folder", false, std::nullopt, [](RecoveryFixture& f) { return f.enter(kKey); },
       StoreMessage(StoreMessage::Fixed::refusedFolderIsEmpty).text()},
      {"another key's phrase", true, std::nullopt, [](RecoveryFixture& f) { return f.enter(kOther); },
       "those twelve words are a valid recovery phrase, and they did not open any of the 1 store file(s)"},
      {"reveal with no key", true, std::nullopt,
       [](RecoveryFixture& f) { return f.door.handle(ControlRequest::RevealPhrase{}); },
       "this computer holds no Quorvan store key, so there is no phrase to reveal here. "},
      {"reveal a key that opens nothing", true, kOther,
       [](RecoveryFixture& f) { return f.door.handle(ControlRequest::RevealPhrase{}); },
       "the key on this computer did not open any of the 1 store file(s) Quorvan checked."},
      {"not a recovery verb", false, std::nullopt,
       [](RecoveryFixture& f) { return f.door.handle(ControlRequest::Resume{}); }, "resume is not a recovery verb"},
  };
  for (const auto& c : cases) {
    RecoveryFixture f;
    if (c.store) f.makeStore(kKey);
    f.keychain.item = c.keyHere;
    auto text = failureText(c.ask(f));
    EXPECT_EQ(text.rfind(c.textStarts, 0), 0u) << c.name << ": " << text;
    EXPECT_EQ(f.keychain.item, c.keyHere) << c.name;
    EXPECT_EQ(f.keychain.adds, 0) << c.name;
    EXPECT_EQ(f.restarts, 0) << c.name;
  }
}

TEST(RecoveryDoor, ABuildWithoutAKeyHasNothingToRecover) {
  ::quorvan::testing::TempDir dir;
  NoKeyToRecover key;
  LiveStoreProbe probe((dir / "data.db").string(), (dir / "frames").string());
  GatewayRecovery door(key, probe, [] {});
  EXPECT_EQ(failureText(door.handle(ControlRequest::EnterPhrase{RecoveryPhrase::words(kKey)})),
            StoreMessage(StoreMessage::Fixed::enterHasNothingToUnlockOnThisBuild).text());
  EXPECT_EQ(failureText(door.handle(ControlRequest::RevealPhrase{})),
            StoreMessage(StoreMessage::Fixed::revealHasNoKeyBecauseThisBuildHasNone).text());
  EXPECT_TRUE(GatewayRecovery::owns(ControlRequest::RevealPhrase{}));
  // An unarmed store door hands out the same keyless door.
  fakes::FakeKeychain keychain;
  StoreDoor plain((dir / "data.db").string(), (dir / "frames").string(), keychain, false);
  auto recovery = StoreRecovery::over(plain, [] {});
  EXPECT_EQ(failureText(recovery.door->handle(ControlRequest::RevealPhrase{})),
            StoreMessage(StoreMessage::Fixed::revealHasNoKeyBecauseThisBuildHasNone).text());
  EXPECT_FALSE(GatewayRecovery::owns(ControlRequest::GeneratePhrase{}));
}

}  // namespace
}  // namespace quorvan::daemon
