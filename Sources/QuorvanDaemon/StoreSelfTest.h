// `quorvan store-selftest --root <dir> --phrase "<12 words>"`: proves key custody and the
// store door against a real encrypted store, with a key derived in memory from the
// user's phrase. The phrase and the key are never written anywhere and never printed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quorvan::daemon {

struct StoreSelfTest {
  // The exit status: 0 after the result line, 1 after a failure line.
  static int run(const std::vector<std::string>& arguments, std::ostream& out);
};

}  // namespace quorvan::daemon
