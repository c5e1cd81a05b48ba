// MigrationLatch: the small text file beside the truth database that tells every
// other process that a migration is writing this store right now, so two writers
// never meet on one store. The migrator raises it before its first write and lowers
// it when done; the daemon opens the store only when it reads `absent`.
//
// The file is five "key value" lines (pid, started-at-us, store, raised-at, note),
// written whole through an atomic replace at mode 0600. A holder is live only when
// its pid runs AND started at the recorded instant, so a reused pid never keeps the
// store shut. A plain value with static helpers: the file on disk is the whole state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::store {

class MigrationLatch {
 public:
  static constexpr const char* suffix = ".migration-in-progress";
  // The hold: written in the same form by the app that is about to migrate this store,
  // naming itself. Where no service manager can keep the daemon down, the daemon's
  // supervisor restarts it after it was ended; a daemon that boots under a live hold
  // waits, off the store, until the app lowers it (or is gone).
  static constexpr const char* holdSuffix = ".migration-hold";
  static constexpr const char* noteText =
      "a Quorvan migration is in progress; the daemon refuses to boot while this file exists.";

  struct Holder {
    std::int32_t pid = 0;
    std::int64_t startedAtMicros = 0;
    std::string store;
    friend bool operator==(const Holder&, const Holder&) = default;
  };

  struct Held {
    Holder holder;
    friend bool operator==(const Held&, const Held&) = default;
  };
  struct Stale {
    Holder holder;
    std::string why;
    friend bool operator==(const Stale&, const Stale&) = default;
  };
  struct Unreadable {
    std::string why;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct Absent {
    friend bool operator==(const Absent&, const Absent&) = default;
  };
  using Reading = std::variant<Held, Stale, Unreadable, Absent>;

  class Refusal : public quorvan::Error {
   public:
    struct CouldNotWrite {
      std::string path, why;
      friend bool operator==(const CouldNotWrite&, const CouldNotWrite&) = default;
    };
    struct HeldByALiveMigrator {
      Holder holder;
      friend bool operator==(const HeldByALiveMigrator&, const HeldByALiveMigrator&) = default;
    };
    using Case = std::variant<CouldNotWrite, HeldByALiveMigrator>;
    explicit Refusal(Case c);
    const Case& kind() const { return case_; }
    std::string description() const { return what(); }

   private:
    Case case_;
  };

  using StartTimeSource = std::function<std::optional<std::int64_t>(std::int32_t)>;

  // The latch beside a store file: the store path followed by `suffix`.
  static MigrationLatch besideStore(const std::string& storePath) { return MigrationLatch(storePath + suffix); }
  explicit MigrationLatch(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  Reading read(const StartTimeSource& startTimeOfPid) const;
  Reading read() const { return read(liveStartTimeMicros); }
  static std::optional<Holder> parse(const std::string& text);
  // From /proc/<pid>/stat: field 22 (start ticks since boot) plus the boot time.
  static std::optional<std::int64_t> liveStartTimeMicros(std::int32_t pid);
  Holder raise(const Holder& holder, const StartTimeSource& startTimeOfPid, engine::Instant now) const;
  Holder raise(const Holder& holder, engine::Instant now) const { return raise(holder, liveStartTimeMicros, now); }
  static Holder thisProcess(const std::string& store);
  // Throws quorvan::SystemError when the removal fails (a missing file included).
  void lower() const;

 private:
  std::string path_;
};

}  // namespace quorvan::store
