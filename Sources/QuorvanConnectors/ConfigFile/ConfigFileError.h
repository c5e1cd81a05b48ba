// ConfigFileError: a failed write of an agent's file, a backup copy or a receipt.
// Its text names the path, then " could not be written: " and the reason.
#pragma once

#include <string>

#include "QuorvanFoundations/Error.h"

namespace quorvan::connectors {

class ConfigFileError : public Error {
 public:
  ConfigFileError(std::string path, std::string reason)
      : Error(path + " could not be written: " + reason), path_(std::move(path)), reason_(std::move(reason)) {}
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  friend bool operator==(const ConfigFileError& a, const ConfigFileError& b) {
    return a.path_ == b.path_ && a.reason_ == b.reason_;
  }

 private:
  std::string path_;
  std::string reason_;
};

// The file on disk is no longer the one the change was planned from: another program
// wrote it in between. Nothing of that program's edit may be overwritten.
class FileChangedError : public Error {
 public:
  explicit FileChangedError(std::string path)
      : Error(path + " changed on disk after it was read"), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorvan::connectors
