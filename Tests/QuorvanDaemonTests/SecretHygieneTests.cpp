#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/SecretHygiene.h"
#include "QuorvanDaemon/StoreSelfTest.h"

namespace quorvan::daemon {
namespace {

// In a child, so the test process itself stays dumpable.
TEST(SecretHygiene, NoCoreAndNotDumpable) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!SecretHygiene::apply().empty()) ::_exit(3);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(4);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StoreSelfTest, ThePhraseIsRefusedOnTheCommandLine) {
  quorvan::testing::TempDir dir;
  const auto root = dir / "root";
  std::ostringstream out;
  const int status = StoreSelfTest::run(
      {"quorvan", "store-selftest", "--root", root.string(), "--phrase", "abandon ability able about above absent"},
      out);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.str().find("not taken on the command line"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("standard input"), std::string::npos) << out.str();
  EXPECT_FALSE(std::filesystem::exists(root));  // refused before anything was made
}

// Reversing a key is no wrong key when the key reads the same both ways.
TEST(StoreSelfTest, TheWrongKeyAlwaysDiffers) {
  const std::string hexKey = "x'" + std::string(32, 'f') + std::string(32, '9') + "'";
  for (const std::string& key :
       std::vector<std::string>{"abba", "a", "ff", "99", "x'00'", "0123456789abcdef", "FACE", "ppp", hexKey}) {
    const std::string wrong = StoreSelfTest::wrongKey(key);
    EXPECT_NE(wrong, key) << key;
    EXPECT_EQ(wrong.size(), key.size()) << key;
  }
  // A hex key stays a hex key: only its value is wrong.
  const std::string wrongHex = StoreSelfTest::wrongKey(hexKey);
  EXPECT_EQ(wrongHex.substr(0, 2), "x'");
  EXPECT_EQ(wrongHex.back(), '\'');
  EXPECT_EQ(wrongHex.find_first_not_of("0123456789abcdef", 2), wrongHex.size() - 1);
  EXPECT_NE(StoreSelfTest::wrongKey(""), "");
}

}  // namespace
}  // namespace quorvan::daemon
