// PrivacyUndecided: the browser windows whose private-window check could not decide (the
// browser's program could not be read, its files failed). Such a window is taken as
// private and not recorded; the window source notes it here with the reason, so that
// health names it. A note tells the present: it leaves once the window's check decides
// again, once the window is no longer on screen, and once the window has not been
// checked for `heldFor` seconds (its close may go unseen while the windows on screen
// are not listed). Each window is traced once per reason. Process-wide, bounded (the
// oldest notes go first), safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace quorvan::engine {

struct PrivacyUndecided {
  static constexpr std::size_t kept = 256;
  // Longer than the windows on screen take to be listed again (once a minute), so a
  // window left behind others and checked only then stays named between two listings.
  static constexpr double heldFor = 180;
  // The window `window` of `app` could not be judged, for `why`: it is taken as private.
  static void note(std::int64_t window, const std::string& app, const std::string& why);
  // The window's check decided (private or not).
  static void decided(std::int64_t window);
  // The windows on screen now: any other is forgotten.
  static void keepOnly(const std::set<std::int64_t>& onScreen);
  // The windows named now; whether `window` is one.
  static std::int64_t count();
  static bool names(std::int64_t window);
  // "1 browser window is taken as private and not recorded: its private-window check
  // could not decide (Firefox ESR: the browser's program could not be read)"; empty
  // when there is none.
  static std::string sentence();
  // Seconds of a steady clock; none: the process's own. Tests pass one.
  static void useClock(std::function<double()> clock);
  static void forget();  // tests
};

}  // namespace quorvan::engine
