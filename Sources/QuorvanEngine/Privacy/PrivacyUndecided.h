// PrivacyUndecided: the private-window checks that could not decide (the browser's
// program could not be read, its files failed). Such a window is taken as private and
// not recorded; each check that could not decide is counted here so that health says
// how many windows were kept out that way and why the last one was. Process-wide,
// safe from any thread; the count only grows while the daemon runs.
#pragma once

#include <cstdint>
#include <string>

namespace quorvan::engine {

struct PrivacyUndecided {
  // Notes one check of `app` that could not decide, for `why`; true when it is not the
  // same app and reason as the check noted last (worth a line in the trace).
  static bool note(const std::string& app, const std::string& why);
  struct Count {
    std::int64_t checks = 0;
    std::string lastApp;
    std::string lastWhy;
  };
  static Count count();
  // The sentence health adds once any check could not decide, or empty.
  static std::string sentence();
  // Forgets every note (a test starts afresh).
  static void forget();
};

}  // namespace quorvan::engine
