// UserDefaults: a client app's small persistent settings, one JSON object per suite in
// <home>/.config/Quorvan/<suite>.json (owner-only, replaced atomically). The settings
// app can write into the menu-bar app's suite, e.g. the automatic-update switch.
// A file that is not a JSON object is left alone: the suite does not open.
// Each call reads or writes the file; safe from any thread within one process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::kit {

class UserDefaults {
 public:
  static std::string suitePath(std::string_view home, std::string_view suite);
  // None when the file exists but is not a readable JSON object.
  static std::optional<UserDefaults> open(std::string path);

  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  // False when the suite could not be written.
  bool setBoolean(std::string_view key, bool value) const;
  bool setText(std::string_view key, std::string_view value) const;

  const std::string& path() const { return path_; }

 private:
  explicit UserDefaults(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

namespace UpdateOptIn {
inline constexpr std::string_view key = "SUAutomaticallyUpdate";
// Stores the switch in the suite named `menubarID` under `home`; nothing when the
// suite cannot be opened. Never fails outward.
void write(bool value, std::string_view menubarID, std::string_view home);
}  // namespace UpdateOptIn

}  // namespace quorvan::kit
