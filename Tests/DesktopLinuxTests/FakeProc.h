// A fake /proc for the process readers: each process is a folder with a stat line, an
// exe link and, when given, a cwd link.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Fixtures/TempDir.h"

namespace quorvan::platform::testing {

class FakeProc {
 public:
  void add(int pid, int ppid, const std::string& comm, const std::string& exe, const std::string& cwd = {}) {
    auto dir = dir_ / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "stat") << pid << " (" << comm << ") S " << ppid << " 1 1 0 -1\n";
    std::filesystem::create_symlink(exe, dir / "exe");
    if (!cwd.empty()) std::filesystem::create_symlink(cwd, dir / "cwd");
  }
  void remove(int pid) { std::filesystem::remove_all(dir_ / std::to_string(pid)); }
  std::string root() const { return dir_.path().string(); }

 private:
  quorvan::testing::TempDir dir_;
};

}  // namespace quorvan::platform::testing
