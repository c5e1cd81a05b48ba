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
// Thread-safe: both calls only read the notes taken at construction.
#pragma once

#include <cstdint>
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

 private:
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges_;
};

}  // namespace quorvan::daemon::linux_live
