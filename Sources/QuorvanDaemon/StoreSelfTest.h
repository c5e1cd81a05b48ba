// `quorvan store-selftest --root <dir>`, the 12 words on standard input: proves key
// custody and the store door against a real encrypted store, with a key derived in
// memory from the user's phrase. The phrase and the key are never written anywhere and
// never printed, and never taken from the command line, which every program of the
// machine can read in /proc/<pid>/cmdline. The process makes itself non-dumpable before
// it reads the phrase.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quorvan::daemon {

struct StoreSelfTest {
  // The exit status: 0 after the result line, 1 after a failure line.
  static int run(const std::vector<std::string>& arguments, std::ostream& out);
  // A key that is never the given one (same length and alphabet where it can), for
  // the wrong-key check.
  static std::string wrongKey(const std::string& key);
};

}  // namespace quorvan::daemon
