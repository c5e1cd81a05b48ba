// PrivateFiles: creating files and folders that only their owner can read.
//
// Folders are made 0700 and files 0600. Exclusive creation never touches an existing
// file; atomic writes go to a temporary file in the same folder that then replaces the
// target in one rename, so a reader sees the old bytes or the new ones, never a half.
// Failures are quorvan::SystemError carrying errno and the path (except where a function
// says it never throws). Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvan::engine {

class PrivateFiles {
 public:
  static constexpr mode_t folderMode = 0700;
  static constexpr mode_t fileMode = 0600;

  // Creates the folder and any missing ancestors; only folders it creates get `mode`,
  // existing ones keep theirs. A path that exists as a non-folder is an error.
  static void createFolders(const std::string& path, mode_t mode = folderMode);

  // Creates an empty file with `mode` only when nothing exists at the path yet
  // (exclusive, close-on-exec). True when this call created it. Never throws.
  static bool createExclusive(const std::string& path, mode_t mode = fileMode) noexcept;

  // Replaces the file's content atomically; the parent folder must exist. The new file
  // has exactly `mode`. The bytes are flushed to disk before the rename.
  static void writeAtomically(const std::string& path, std::string_view bytes, mode_t mode = fileMode);

  // As writeAtomically, first creating missing parent folders with folderMode.
  static void writePrivate(const std::string& path, std::string_view bytes);

  // The whole file, or absent when it cannot be read.
  static std::optional<std::string> read(const std::string& path);

  // The whole file when it is a regular file (not a link, a pipe or a device) of at
  // most `maxBytes`; absent otherwise. Never blocks on a planted FIFO and never reads
  // without bound, so files that other processes share can be read safely.
  static std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes);
  // As readRegular, and only when the file is this user's and no one else may read or
  // write it: for a file whose word is believed (a state another process of ours left).
  static std::optional<std::string> readOwnerOnly(const std::string& path, std::size_t maxBytes);

  // The permission bits of the item (no symlink following), or absent.
  static std::optional<mode_t> modeOf(const std::string& path);
};

}  // namespace quorvan::engine
