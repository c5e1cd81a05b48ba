// InstallRoot: the folder an updatable installation lives in. Each build is unpacked
// into its own folder, builds/<build>, holding bin/, libexec/quorvan/ and
// share/quorvan/; the symlink `current` names the build that runs (the apps, the
// daemon's unit and the desktop entries go through it), and `previous` the one before,
// kept for one rollback. Older builds are removed at each swap.
//
// stage() unpacks a release archive refusing absolute paths, "..", links that leave
// the build's folder, entries under a link, and anything but folders, files and links;
// a refusal or a write error (a full disk) leaves nothing behind. swapTo() renames a
// new `current` over the old one, so a reader sees one build or the other, never none.
//
// HttpFetch: one bounded GET (time, size, http and https only) over libcurl.
//
// Synchronous; nothing throws.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvan::update {

namespace HttpFetch {
// The body into `out`, or the failure.
std::optional<std::string> text(const std::string& url, std::string& out, std::int64_t maxBytes,
                                std::chrono::seconds timeout);
// The body into a new file at `path` (mode 0600), or the failure (and no file).
std::optional<std::string> file(const std::string& url, const std::string& path, std::int64_t maxBytes,
                                std::chrono::seconds timeout);
}  // namespace HttpFetch

class InstallRoot {
 public:
  // How stage() writes file bytes; a test may stand in a full disk.
  using Write = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

  explicit InstallRoot(std::string base) : base_(std::move(base)) {}
  // The installation around a build's folder (<base>/builds/<build>), when it is one.
  static std::optional<InstallRoot> around(const std::string& buildFolder);

  const std::string& base() const { return base_; }
  std::string buildFolder(const std::string& build) const { return base_ + "/builds/" + build; }
  // The builds `current` and `previous` name, when they do.
  std::optional<std::string> current() const;
  std::optional<std::string> previous() const;

  // Most bytes one build may unpack to: an archive that inflates past it is refused.
  static constexpr std::int64_t maxUnpackedBytes = std::int64_t{8} << 30;
  std::optional<std::string> stage(const std::string& archive, const std::string& build, const Write& write = {});
  std::optional<std::string> swapTo(const std::string& build);
  // Back to `previous`; the build that was current becomes the previous one.
  std::optional<std::string> rollback();
  // SHA-256 of a file as lower-case hex; none when it cannot be read.
  static std::optional<std::string> digestOf(const std::string& path);

 private:
  std::optional<std::string> link(const std::string& name, const std::string& build);
  std::string base_;
};

}  // namespace quorvan::update
