// ProgramPages: lets go of the code pages the daemon touched only while it booted.
//
// Most of the daemon's resident memory at rest is not memory it allocated but pages of
// files it maps: its own program (about 16 MB of code), ICU, Tesseract, libcrypto and
// some ninety other libraries. Boot runs code from all over them once (the store's open
// and checks, the key, the schema, every subsystem's start) and the kernel maps more
// around each page touched; those pages then stay in the daemon's resident set all day
// though the capture beat and the requests use a small part of them.
//
// loadedNow() notes the read-only segments (code and constant data) of the program and
// of every library loaded so far; call it before anything is loaded on demand, so only
// objects that are never unloaded are noted. letGo() has the kernel drop this process's
// mappings of their pages: nothing is lost, since such pages are never written and the
// file holds them. A page used again is mapped again on its next touch from the page
// cache (a minor fault, no disk read while the cache keeps it), so what stays resident
// is what the daemon goes on using. Writable segments (relocated tables, data) and any
// object with text relocations are left alone.
//
// A burst of requests after the boot (an agent adding thousands of memories, searches
// over every kind) runs code the beat never runs again, and those pages stayed resident
// as well: 10,000 memories added through quorvan-mcp left about 6.5 MB of them, more than
// half the daemon's growth over that burst. Regrowth says when to let go again.
//
// Thread-safe: both calls only read the notes taken at construction. Regrowth is not:
// one owner ticks it (the daemon's main loop, on a timer).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvan::daemon::linux_live {

class ProgramPages {
 public:
  // How long after the daemon's start its boot is over (the store open, the first
  // beats taken): letGo then drops what only the boot used.
  static constexpr int bootSeconds = 60;

  static ProgramPages loadedNow();

  // The bytes this process had resident of the noted pages before and after the drop,
  // as the kernel counts them (file-backed resident memory); a failed drop leaves the
  // pages mapped.
  struct Drop {
    std::int64_t residentFileBefore = 0;
    std::int64_t residentFileAfter = 0;
  };
  Drop letGo() const;

  // The noted ranges: page-aligned [start, end), inside one read-only segment each.
  const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& ranges() const { return ranges_; }

  // The process's file-backed resident memory (RssFile), in bytes; 0 when unreadable.
  static std::int64_t residentFileBytes();

  // When the pages are let go again: once the file-backed resident memory has grown by
  // `growthBytes` over its settled level since the last drop, and has stopped growing
  // (it grew by less than `settledBytes` since the tick before: the burst is over).
  // The level is taken only once the memory has settled after a drop, so the pages the
  // beat goes on using, which come back at once, never count as growth: the daemon at
  // rest is never made to drop and fault its working set in again and again.
  class Regrowth {
   public:
    // Two megabytes: the burst above ran about 4 MB of code pages beyond the beat's.
    static constexpr std::int64_t defaultGrowthBytes = std::int64_t{2} << 20;
    static constexpr std::int64_t settledBytes = std::int64_t{256} << 10;

    explicit Regrowth(std::int64_t growthBytes = defaultGrowthBytes) : growthBytes_(growthBytes) {}

    // The file-backed resident bytes at this tick; true when the pages should be let
    // go now. Never true before the first dropped().
    bool due(std::int64_t residentFile);
    // After a drop (the boot's first): the level is taken again once it settles.
    void dropped();
    // Asked when a burst of requests is over (the heap's resident size has stood still
    // after moving): true when the file-backed resident bytes are `growthBytes` over the
    // least level taken since the boot's drop. A drop made while the burst still ran
    // takes its level from the pages the burst went on using, so that level alone never
    // brings the burst's pages back down once it has ended. At most once every
    // `burstEndGapSeconds` (`nowSeconds` on a steady clock): at work the capture and the
    // hook end a small burst every few seconds, and pages let go at each would be
    // faulted in again by the next prompt.
    static constexpr std::int64_t burstEndGapSeconds = 600;
    bool dueAtBurstEnd(std::int64_t residentFile, std::int64_t nowSeconds) const;
    // After a drop dueAtBurstEnd asked for.
    void droppedAtBurstEnd(std::int64_t nowSeconds);

   private:
    std::int64_t growthBytes_;
    bool armed_ = false;
    std::optional<std::int64_t> level_;  // the settled level since the last drop, or the least seen since
    std::optional<std::int64_t> last_;   // the bytes at the tick before
    std::optional<std::int64_t> least_;  // the least level taken since the boot's drop
    std::optional<std::int64_t> lastBurstEnd_;  // when dueAtBurstEnd's last drop was made
  };

 private:
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges_;
};

}  // namespace quorvan::daemon::linux_live
