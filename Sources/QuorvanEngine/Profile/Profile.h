// Profile: the build profile, `dev` or `production`, fixed when the program is built
// (QuorvanFoundations/BuiltProfile.h: the profile object its link took; the shipped build
// is production), and the switches where the two builds must behave differently.
// Nothing reads the environment or a file to change it. A plain constant value; safe
// from any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "QuorvanFoundations/BuiltProfile.h"

namespace quorvan::engine {

class Profile {
 public:
  enum Case : unsigned char { dev, production };

  constexpr Profile(Case c) : case_(c) {}  // NOLINT: a profile is its case

  // The profile of this program.
  static Profile current() { return built_profile::name() == "dev" ? Profile(dev) : Profile(production); }
  // "quorvan-profile=" + the current profile's text, for start-up lines and reports.
  static std::string_view mark() { return built_profile::mark(); }
  static constexpr std::array<Profile, 2> allCases() { return {Profile(dev), Profile(production)}; }

  constexpr Case value() const { return case_; }
  constexpr std::string_view rawValue() const { return case_ == dev ? "dev" : "production"; }
  // Exact, case-sensitive: "dev" or "production"; anything else is absent.
  static constexpr std::optional<Profile> fromRawValue(std::string_view text) {
    if (text == "dev") return Profile(dev);
    if (text == "production") return Profile(production);
    return std::nullopt;
  }

  // A dev build keeps small images of screenshots; production makes none.
  constexpr bool makesThumbnails() const { return case_ != production; }
  // Production deletes a meeting audio segment once its transcript is verified.
  constexpr bool burnsOnVerify() const { return case_ == production; }
  // Production records meeting audio when the user has not chosen.
  constexpr bool meetingAudioDefault() const { return case_ == production; }
  // Production opens the store with its key; a dev store is opened without one.
  constexpr bool encryptionArmed() const { return case_ == production; }
  // Only a dev build lets the environment shorten the mods runtime's clocks for tests: a
  // released daemon never takes timing orders from whatever environment started it.
  constexpr bool honoursTestClocks() const { return case_ == dev; }

  friend constexpr bool operator==(Profile a, Profile b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::Profile> {
  std::size_t operator()(quorvan::engine::Profile p) const noexcept {
    return std::hash<std::string_view>{}(p.rawValue());
  }
};
