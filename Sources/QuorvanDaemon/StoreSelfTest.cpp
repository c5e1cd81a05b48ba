#include "QuorvanDaemon/StoreSelfTest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanDaemon/SecretHygiene.h"
#include "QuorvanDaemon/StoreDoor.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon {
namespace {

namespace fs = std::filesystem;

// Resolves exactly the phrase's key and can never mint one.
class PhraseKeychain final : public KeychainIO {
 public:
  explicit PhraseKeychain(std::string entropy) : entropy_(std::move(entropy)) {}
  std::optional<std::string> read() override { return entropy_; }
  void add(const std::string&) override { throw StoreKeyError(StoreKeyError::Kind::alreadyPresent); }

 private:
  std::string entropy_;
};

struct Failed {
  std::string message;
};

std::optional<std::string> readFile(const std::string& path) { return engine::PrivateFiles::read(path); }

using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot fileSnapshot(const std::string& root) {
  Snapshot out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    out[fs::relative(it->path(), root, ec).string()] = readFile(it->path().string());
  }
  return out;
}

std::string sortedList(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (const auto& n : names) out += (out.size() > 1 ? ", " : "") + n;
  return out + "]";
}

engine::Bytes bytesOf(const std::string& s) { return engine::Bytes(s.begin(), s.end()); }

}  // namespace

std::string StoreSelfTest::wrongKey(const std::string& key) {
  if (key.empty()) return "x";
  // One character in the middle is changed to a different one of its own kind, so a
  // key written in hex stays hex and only its value is wrong.
  std::string wrong = key;
  char& c = wrong[wrong.size() / 2];
  if (c >= '0' && c <= '9') c = c == '9' ? '0' : static_cast<char>(c + 1);
  else if (c >= 'a' && c <= 'f') c = c == 'f' ? 'a' : static_cast<char>(c + 1);
  else if (c >= 'A' && c <= 'F') c = c == 'F' ? 'A' : static_cast<char>(c + 1);
  else c = static_cast<char>(c ^ 1);
  return wrong;
}

int StoreSelfTest::run(const std::vector<std::string>& arguments, std::ostream& out) {
  auto pass = [&](const std::string& sentence) { out << "[m209] " << sentence << '\n' << std::flush; };
  std::optional<std::string> root, phrase;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if ((arguments[i] == "--root" || arguments[i] == "--phrase") && i + 1 < arguments.size()) {
      (arguments[i] == "--root" ? root : phrase) = arguments[i + 1];
      ++i;
    }
  }
  const std::string mark(engine::Profile::mark());
  // The words never come from the argument list, which every program of the machine can
  // read: "--phrase -" (or no --phrase) reads them from standard input.
  if (phrase && *phrase != "-") {
    out << "m209 FAILED: the recovery phrase is not taken on the command line, where other programs can read it "
           "\u2014 give it on standard input: quorvan store-selftest --root <dir> < phrase-file\n"
        << std::flush;
    return 1;
  }
  if (!root) {
    out << "m209 FAILED: usage: quorvan store-selftest --root <dir> (the 12 words on standard input)\n" << std::flush;
    return 1;
  }
  if (auto trouble = SecretHygiene::apply(); !trouble.empty()) std::cerr << "quorvan: " << trouble << '\n';
  {
    std::string line;
    std::getline(std::cin, line);
    phrase = line;
  }
  try {
    if (phrase->empty()) throw Failed{"no recovery phrase on standard input"};
    try {
      engine::PrivateFiles::createFolders(*root);
    } catch (const std::exception& e) {
      throw Failed{"could not make the test root " + *root + ": " + e.what()};
    }
    std::string entropy;
    try {
      entropy = RecoveryPhrase::entropy(RecoveryPhrase::split(*phrase));
    } catch (const std::exception& e) {
      throw Failed{std::string("the phrase is not a valid recovery phrase: ") + e.what()};
    }
    const std::string truth = *root + "/data.db", frames = *root + "/frames";
    PhraseKeychain keychain(entropy);
    StoreDoor door(truth, frames, keychain, true);
    if (door.storeExists()) throw Failed{"the gate must start from an empty root — " + *root + " already holds a store"};

    std::optional<std::string> passphrase;
    try {
      passphrase = door.key().passphrase(door.storePresence());
    } catch (const std::exception& e) {
      throw Failed{std::string("the store door could not resolve its key: ") + e.what()};
    }
    if (!passphrase) throw Failed{"the armed store door resolved NO passphrase — the plaintext arm is wired"};
    pass("key derived from a real 12-word phrase, through the daemon's own store door (" + mark + ")");

    const std::string title = "m209 selftest " + engine::Uuid::make();
    const auto frameBytes = bytesOf("m209-pixels-" + engine::Uuid::make());
    const auto audioBytes = bytesOf("m209-audio-" + engine::Uuid::make());
    const engine::Instant now(static_cast<double>(std::time(nullptr)));
    const std::string meeting = "meeting:selftest:209";
    {
      auto opened = door.open(passphrase);
      if (auto r = opened.healthReason()) throw Failed{"the store would not open on a fresh root: " + *r};
      if (!opened.isFresh()) throw Failed{"the test root already held a store — the gate must start from nothing"};
      auto store = opened.store();
      try {
        engine::Moment m;
        m.id = 209;
        m.at = now;
        m.window = engine::WindowID{std::string(engine::Instance::bundlePrefix), 209};
        m.app = "Quorvan";
        m.title = title;
        store->append(m, std::nullopt, std::nullopt, {}, {}, std::nullopt);
        store->putFrame(209, frameBytes, now);
        store->putPenAudio(meeting, "them", 0, audioBytes);
        store->putSetting("m209_selftest", title);
      } catch (const std::exception& e) {
        throw Failed{std::string("capture through the encrypted store failed: ") + e.what()};
      }
      pass("captured a moment, a frame and a pen blob through the real store");
    }

    std::vector<std::string> files{truth};
    for (const auto* folder : {"/frames", "/pen"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(*root + folder, ec))
        if (e.path().extension() == ".db") files.push_back(e.path().string());
    }
    if (files.size() < 3)
      throw Failed{"expected data.db + a frames day-file + a pen file, found " + sortedList(files)};
    std::map<std::string, std::string> atRest;
    for (const auto& f : files) {
      auto bytes = readFile(f);
      if (!bytes) throw Failed{"could not read " + f};
      if (bytes->rfind("SQLite format 3", 0) == 0) throw Failed{f + " is PLAINTEXT SQLite on disk"};
      atRest[f] = *bytes;
    }
    for (const auto& f : files)
      if (readFile(f) != atRest[f])
        throw Failed{"THE AT-REST CHECK MODIFIED " + f + " — a detector may not write to what it detects"};
    pass("at rest: " + std::to_string(files.size()) +
         " file(s) encrypted — no SQLite magic, and the check left every byte alone");

    {
      auto reopened = door.open(passphrase);
      if (reopened.isFresh()) throw Failed{"the restart CREATED A NEW STORE over an existing one"};
      if (auto r = reopened.healthReason()) throw Failed{"the store would not re-open after a restart: " + *r};
      auto store = reopened.store();
      try {
        auto m = store->moment(209);
        if (!m || m->title != title) throw Failed{"the moment did not survive the restart"};
        if (store->frame(209) != frameBytes) throw Failed{"the frame did not survive the restart"};
        if (store->penAudio(meeting, "them", 0) != audioBytes) throw Failed{"the pen blob did not survive the restart"};
        if (store->setting("m209_selftest") != title) throw Failed{"the setting did not survive the restart"};
      } catch (const std::exception& e) {
        throw Failed{std::string("recall after the restart threw: ") + e.what()};
      }
      pass("restart + recall: the moment, the frame, the pen blob and the setting all came back");
    }

    {
      const auto truthBefore = readFile(truth);
      const auto before = fileSnapshot(*root);
      const std::string wrong = wrongKey(*passphrase);
      auto attempt = door.open(wrong);
      if (attempt.store()) throw Failed{"A WRONG KEY OPENED THE STORE"};
      const std::string text = *attempt.healthReason();
      if (text.find("could not open the store") == std::string::npos)
        throw Failed{"the hard stop does not say what happened: " + text};
      if (text.find(wire::StoreMessage::nothingOfYoursChanged) == std::string::npos)
        throw Failed{"the hard stop does not promise the files were left alone: " + text};
      if (text.find("recovery phrase") != std::string::npos)
        throw Failed{"the hard stop offers a phrase to a Mac that already holds a key: " + text};
      if (!truthBefore || readFile(truth) != truthBefore) throw Failed{"THE WRONG-KEY PATH TOUCHED THE USER'S FILE"};
      const auto after = fileSnapshot(*root);
      if (after != before) {
        std::vector<std::string> appeared, vanished, changed;
        for (const auto& [path, bytes] : after)
          if (bytes && (!before.count(path) || !before.at(path))) appeared.push_back(path);
        for (const auto& [path, bytes] : before) {
          if (!bytes) continue;
          auto later = after.find(path);
          if (later == after.end() || !later->second)
            vanished.push_back(path);
          else if (later->second != bytes)
            changed.push_back(path);
        }
        throw Failed{"THE WRONG-KEY PATH TOUCHED THE STORE FOLDER, and the hard stop promises it did not — appeared " +
                     sortedList(appeared) + ", vanished " + sortedList(vanished) + ", changed " + sortedList(changed) +
                     ". This is also the evidence that decides how absolute `StoreMessage.nothingOfYoursChanged` is "
                     "allowed to be: while this check is green the wrong-key stop may promise the folder is "
                     "untouched; the moment it is red that promise must be walked back to a hedged wording."};
      }
      pass("a wrong key hard-stops, reports what happened without offering a phrase to a Mac that already holds a "
           "key, and leaves the file byte-identical");

      if (!door.storeExists()) throw Failed{"presence says NO STORE while the gate's own store is on disk"};
      const std::string probe = engine::UserFolders::current().temporaryFolder() + "/m209-presence-" + engine::Uuid::make();
      struct Cleanup {
        std::string path;
        ~Cleanup() {
          std::error_code ec;
          fs::remove_all(path, ec);
        }
      } cleanup{probe};
      StoreDoor probeDoor(probe + "/data.db", probe + "/frames", keychain, true);
      try {
        engine::PrivateFiles::createFolders(probe);
      } catch (const std::exception& e) {
        throw Failed{std::string("the presence probe could not lay down a store: ") + e.what()};
      }
      if (probeDoor.storeExists()) throw Failed{"the presence probe's own root was not empty"};
      {
        auto made = probeDoor.open(passphrase);
        if (auto r = made.healthReason()) throw Failed{"the presence probe could not make a store: " + *r};
        if (!made.isFresh()) throw Failed{"the presence probe's root already held a store"};
        try {
          engine::Moment m;
          m.id = 209;
          m.at = now;
          m.window = engine::WindowID{std::string(engine::Instance::bundlePrefix), 209};
          m.app = "Quorvan";
          m.title = title;
          made.store()->append(m, std::nullopt, std::nullopt, {}, {}, std::nullopt);
          made.store()->putFrame(209, frameBytes, now);
        } catch (const std::exception& e) {
          throw Failed{std::string("the presence probe could not lay down a store: ") + e.what()};
        }
      }
      if (!probeDoor.storeExists()) throw Failed{"presence says NO STORE over a store this binary just wrote"};
      std::error_code ec;
      fs::remove(probe + "/data.db", ec);
      if (ec) throw Failed{"could not remove the probe's truth file: " + ec.message()};
      if (!probeDoor.storeExists())
        throw Failed{"PRESENCE IS JUDGED BY data.db ALONE — frames and pen audio survive on disk and the daemon would "
                     "mint a new key over them, refusing the user's correct phrase forever"};
      std::ofstream(probe + "/data.db").close();
      if (store::EncryptedQueue::opensOnDisk(probe + "/data.db", wrong))
        throw Failed{"A ZERO-BYTE data.db OPENED UNDER A WRONG KEY — every proof built on this probe is worthless"};
      pass("presence survives losing data.db (frames + pen still count), and an empty file is not a store");
    }
    out << "m209 RESULT: real daemon binary, real SQLCipher store, capture + restart + recall OK (" << files.size()
        << " encrypted files, " << mark << ")\n"
        << std::flush;
    return 0;
  } catch (const Failed& f) {
    out << "m209 FAILED: " << f.message << '\n' << std::flush;
    return 1;
  }
}

}  // namespace quorvan::daemon
