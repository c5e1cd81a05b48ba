// RecoveryModel: the recovery pane's state. The twelve recovery words are asked of the
// daemon only on the user's request and held in memory until hidden; a typed phrase
// is handed to the daemon, which does all the checking and words its own refusal.
//
// Copying puts the words on the clipboard marked as a secret (clipboard managers that
// honour the mark keep no history of it) and takes them off again after 60 seconds,
// unless the clipboard holds something else by then: the phrase is the store's key.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanSettingsApp/SettingsDoor.h"

namespace quorvan::settings {

// The clipboard as the model sees it; the app's is Qt's, tests use a fake.
struct SecretClipboard {
  std::function<void(const std::string&)> putSecret;
  std::function<std::optional<std::string>()> text;
  std::function<void()> clear;
};

class RecoveryModel {
 public:
  struct Hidden {
    bool operator==(const Hidden&) const = default;
  };
  struct Revealed {
    std::vector<std::string> words;
    bool operator==(const Revealed&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  using State = std::variant<Hidden, Revealed, Error>;

  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Working {
    bool operator==(const Working&) const = default;
  };
  struct Accepted {
    std::optional<std::string> note;
    bool operator==(const Accepted&) const = default;
  };
  struct Refused {
    std::string message;
    bool operator==(const Refused&) const = default;
  };
  // The phrase was checked against the key this computer holds, and is that key's.
  struct Confirmed {
    std::string line;
    bool operator==(const Confirmed&) const = default;
  };
  // A taken phrase, once Quorvan is back with the store open under the key it made: the
  // pane says so and lets the field go (the words are the store's key).
  struct Unlocked {
    bool operator==(const Unlocked&) const = default;
  };
  using Restore = std::variant<Idle, Working, Accepted, Refused, Confirmed, Unlocked>;

  // How the store on this computer is keyed, as the daemon's last answer told: a phrase
  // shown or taken means a keyed store; its refusals say when this build keeps no key,
  // or when this computer holds none, or holds a key that opens none of the memory on
  // its disk (a store restored from another computer), or only side files beside a
  // data.db it does not open (a damaged data.db, or one copied from another computer):
  // either way the store is locked until the phrase comes, and there is no phrase here
  // worth revealing.
  enum class Keying { unknown, keyed, keylessBuild, keyMissing, keyOpensNothing, keyOpensOnlySideFiles };
  // A keying whose store is locked offers only the unlock.
  static bool locked(Keying keying) {
    return keying == Keying::keyMissing || keying == Keying::keyOpensNothing || keying == Keying::keyOpensOnlySideFiles;
  }
  struct Heading {
    std::string title;
    std::string subtitle;
    bool operator==(const Heading&) const = default;
  };
  static Heading heading(Keying keying);

  static constexpr std::chrono::seconds clipboardLife{60};
  // After a phrase is taken the daemon restarts; the pane asks how the store is keyed
  // this often, this many times, then says that Quorvan has not come back.
  static constexpr std::chrono::seconds unlockWatchEvery{2};
  static constexpr int unlockWatchTries = 45;
  static constexpr std::string_view unlockNotBack =
      "Quorvan took the phrase but has not come back with your memory unlocked within 90 seconds. Open this pane "
      "again once Quorvan answers; if it still says the memory is locked, enter the phrase again.";
  static constexpr std::string_view unlockedLine =
      "Your memory is unlocked: Quorvan came back with the key this phrase made.";

  RecoveryModel(SettingsSeams seams, SecretClipboard clipboard);
  ~RecoveryModel();
  RecoveryModel(const RecoveryModel&) = delete;
  RecoveryModel& operator=(const RecoveryModel&) = delete;

  const State& state() const { return state_; }
  const Restore& restore() const { return restore_; }
  Keying keying() const { return keying_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  void reveal(std::function<void()> then = {});
  void hide();
  // Reveal when hidden or after an error, hide when shown: the pane's one button.
  void revealOrHide();
  void copy();
  // Learns how the store is keyed without showing anything: the pane's heading and its
  // Reveal follow (a locked store offers no phrase to reveal). The words, when they come,
  // are not kept.
  void readKeying();
  void adopt(const std::string& typed, std::function<void()> then = {});

  static std::string clipboardText(const std::vector<std::string>& words);
  // Lower-cased, split at any white space, empty pieces dropped.
  static std::vector<std::string> words(const std::string& typed);

 private:
  void changed();
  // Asks how the store is keyed until the restart a taken phrase began is done.
  void watchUnlock(int triesLeft);
  SettingsDoor door_;
  SecretClipboard clipboard_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  State state_ = Hidden{};
  Restore restore_ = Idle{};
  Keying keying_ = Keying::unknown;
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
