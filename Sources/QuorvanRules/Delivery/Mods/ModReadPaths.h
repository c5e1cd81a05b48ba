// ModReadPaths: what a mod's reads: line may name. A path is judged as the place it names,
// resolved as the kernel would open it ("~" as the home, ".", "..", repeated and trailing
// slashes, and every link along it as far as it exists), never by its spelling: when the
// mod is compiled and again at each run, since a link can be changed in between. Refused
// are the home itself and every folder that holds it, a hidden place of the home (a name
// beginning with a dot: where programs keep keys, credentials, keyrings and sockets) and
// what lies in one, and the places no run is given wherever they lie (the XDG folders,
// the runtime folder, the keyrings, the user's agent sockets and keys, Quorvan's own
// folders), as well as each folder that holds one of them; and the places each run has of
// its own (/proc and /dev, and /tmp and /var/tmp themselves, though not a folder in them). Pure but for the file
// system's reads of links; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::rules {

struct ModReadPlaces {
  std::string home;
  // Places no run is given, wherever they lie.
  std::vector<std::string> closed;
  // As this process finds them: its home, XDG folders, runtime folder, keyrings, agent
  // sockets and keys, and Quorvan's own folders.
  static ModReadPlaces current();
};

namespace ModReadPaths {
// How many places one reads: line may name: each is handed to the run's sandbox as a
// descriptor of its own, and a child is given only so many.
inline constexpr std::size_t most = 48;
// The absolute place `written` names ("~" and "~/…" under `home`); empty when it names
// none (a relative path, a loop of links).
std::string resolved(const std::string& written, const std::string& home);
// Why a run may not be given `written`, in words; none when it may.
std::optional<std::string> refusal(const std::string& written, const ModReadPlaces& places);
}  // namespace ModReadPaths

}  // namespace quorvan::rules
