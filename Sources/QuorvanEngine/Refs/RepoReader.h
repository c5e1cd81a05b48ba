// RepoReader: the seam between the repository cache and git. Each question is
// bounded in time and never fails: an answer, or none. GitRepoReader is the live
// implementation; tests use fakes that count calls.
#pragma once

#include <optional>
#include <string>

namespace quorvan::engine {

// The answer to "which repository holds this folder".
struct RootProbe {
  // True when git answered; then `root` is the top-level folder, or none when the
  // folder is in no repository. False: no answer in time, nothing may be concluded.
  bool answered = false;
  std::optional<std::string> root;

  static RootProbe unknown() { return {}; }
  static RootProbe answer(std::optional<std::string> r) { return {true, std::move(r)}; }
  friend bool operator==(const RootProbe&, const RootProbe&) = default;
};

class RepoReader {
 public:
  virtual ~RepoReader() = default;
  virtual RootProbe root(const std::string& cwd) = 0;
  virtual std::optional<std::string> remoteURL(const std::string& root) = 0;
  virtual std::optional<std::string> firstCommit(const std::string& root) = 0;
  virtual std::optional<std::string> branch(const std::string& root) = 0;
};

}  // namespace quorvan::engine
