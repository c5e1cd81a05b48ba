// PenWorkRoot: each store instance's private scratch root for meeting audio ("pen")
// in the per-user temporary folder. The encrypted store mints one with `penPrefix`
// when it opens and the in-memory store with `inMemoryPrefix`; each discards its root
// when it closes; both sweep roots an earlier run left behind.
//
// A root is "<temporary folder>/<prefix><UUID>" holding the marker file
// ".quorvan-pen-work-root" and the folder "work". The sweep removes only minted roots
// (a folder holding the marker as a regular file) that nobody touched for longer than
// the age limit, so a root in use by another running instance survives while it keeps
// being written to. Stateless; safe from any thread and any process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

class PenWorkRootError : public Error {
 public:
  explicit PenWorkRootError(std::string markerPath)
      : Error("pen work root marker could not be written at " + markerPath), markerPath_(std::move(markerPath)) {}
  const std::string& markerPath() const { return markerPath_; }

 private:
  std::string markerPath_;
};

namespace PenWorkRoot {

inline constexpr std::string_view penPrefix = "quorvan-pen-";
inline constexpr std::string_view inMemoryPrefix = "quorvan-inmem-pen-";
inline constexpr std::string_view transcribeScratchPrefix = "qv-transcribe-";
inline constexpr std::string_view diarizeScratchPrefix = "qv-diarize-";
inline constexpr double abandonedAfter = 3600;
inline constexpr std::string_view markerName = ".quorvan-pen-work-root";
inline constexpr std::string_view markerContent = "minted by PenWorkRoot (m:531)\n";

struct Minted {
  std::string root;
  std::string work;
};

// Creates a new root in `temporaryFolder` (default: UserFolders::current()'s per-user
// temporary folder). Throws quorvan::SystemError when the folders cannot be made and
// PenWorkRootError (after removing the root) when the marker cannot be written.
Minted mint(std::string_view prefix);
Minted mint(std::string_view prefix, const std::string& temporaryFolder);

// Removes the root and everything in it; nothing for an absent root. Never throws.
void discard(const std::optional<std::string>& root) noexcept;

// Removes minted roots whose last touch (the latest modification time of the root,
// its "work" folder and each entry directly inside "work") is more than `olderThan`
// seconds before `now` (seconds since 1970). `keep`, the caller's own live root, is
// never removed however long it sat idle. Answers how many were removed; never throws.
int64_t sweepAbandoned(double olderThan, double now, const std::optional<std::string>& keep = std::nullopt) noexcept;
int64_t sweepAbandoned(double olderThan, double now, const std::string& temporaryFolder,
                       const std::optional<std::string>& keep = std::nullopt) noexcept;

}  // namespace PenWorkRoot

}  // namespace quorvan::engine
