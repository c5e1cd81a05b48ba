// UserFolders: where the product keeps things for the current user on this machine.
//
//   home             $HOME, else the password database's home folder
//   dataHome         $XDG_DATA_HOME, else <home>/.local/share   (support folders live here)
//   stateHome        $XDG_STATE_HOME, else <home>/.local/state  (logs live in <stateHome>/Quorvan)
//   runtimeDir       $XDG_RUNTIME_DIR (may be empty)
//   tmpDir           $TMPDIR, else /tmp: the shared folder the per-user one is made in;
//                    scratch files go only through temporaryFolder(), never here
//
// Every path is injectable: tests and mains may install their own set with
// `setCurrent`, so nothing under test touches the real home. `current()` is read under
// a lock and returned by value; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

class UserFolders {
 public:
  std::string home;
  std::string dataHome;
  std::string stateHome;
  std::string runtimeDir;
  std::string tmpDir;

  // From the environment, as described above.
  static UserFolders fromEnvironment();
  // Everything under one home folder (tests): no XDG runtime folder, tmpDir = home/tmp.
  static UserFolders underHome(const std::string& home);

  // The set in force: installed with setCurrent, else fromEnvironment() read once.
  static UserFolders current();
  static void setCurrent(std::optional<UserFolders> folders);

  // <dataHome>, the parent of the product's support folders.
  const std::string& supportParent() const { return dataHome; }
  // <stateHome>/Quorvan, the product's logs folder (not created here).
  std::string logsDir() const;
  // Creates the logs folder (0700) when missing; false when that fails.
  bool ensureLogsDir() const noexcept;

  // The per-user temporary folder: runtimeDir when set, else <tmpDir>/quorvan-<uid>,
  // created 0700 when missing. Throws quorvan::SystemError when it cannot be made, or when
  // it belongs to another user or is not a folder (someone else planted it).
  std::string temporaryFolder() const;

  friend bool operator==(const UserFolders&, const UserFolders&) = default;
};

}  // namespace quorvan::engine
