// ExportedScreens: the private folder into which stored screenshots are exported as
// PNG files for AI agents to read ("quorvan-screens" in the per-user temporary folder),
// and its emptying. A write never follows a link, leaves a 0600 file in a 0700 folder
// and replaces the final file in one rename, so readers only see whole files.
// An immutable value; several processes may use the folder at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanFoundations/Error.h"

namespace quorvan::kit {

class ExportedScreensFailure : public Error {
 public:
  enum class Kind { notAFolder, unwritable };
  static ExportedScreensFailure notAFolder(const std::string& path);
  static ExportedScreensFailure unwritable(const std::string& path, int error);
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  ExportedScreensFailure(Kind kind, std::string path, int error, const std::string& what)
      : Error(what), kind_(kind), path_(std::move(path)), error_(error) {}
  Kind kind_;
  std::string path_;
  int error_ = 0;
};

struct ExportedScreens {
  std::string folder;

  static std::string folderName(std::string_view stem);
  static std::string folderName();  // "quorvan-screens"
  // The folder in the per-user temporary folder; none when it cannot be named.
  static std::optional<ExportedScreens> live();

  // Writes "moment-<n>[-<label>].png" and returns its path. Throws
  // ExportedScreensFailure, or quorvan::SystemError when the bytes cannot be written.
  std::string write(std::string_view png, std::int64_t moment, std::string_view window) const;
  // Removes every entry that is not a folder; the number removed. Never fails.
  int clear() const;

  // Letters and numbers of any script, everything else dropped.
  static std::string cleanLabel(std::string_view label);
  static std::string fileName(std::int64_t moment, std::string_view window);

 private:
  void prepare() const;
};

}  // namespace quorvan::kit
