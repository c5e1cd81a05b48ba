// DataFolderMount: whether Quorvan's data folder lies on a disk that is not mounted yet,
// as at a login where the folder (or a folder above it) is a link to a disk that comes
// up a little later, or sits under a mount point the system mounts later. Created there,
// the data folder would land on the disk beneath the mount point, and a fresh, empty
// store would be served in place of the user's memory; failed there, the boot would
// count toward giving up for a cause that passes by itself. Either way the boot waits.
//
// Conservative on purpose: a path that is merely missing (a first run, where
// ~/.local/share/Quorvan does not exist yet) is made as before. Only these wait:
//   - a link on the way (the data folder itself, or a folder above it) whose target is
//     not there (a dangling link: the disk it points into is not there yet);
//   - the nearest folder on the way that exists is an empty mount point the system's
//     table names (/etc/fstab) and that is not mounted now;
//   - such a mount point further up holds nothing but the folders on the way down to a
//     data folder with no store (another program made them before the disk came);
//   - the data folder was last served from another device than the one beneath it now,
//     and holds no store here (a disk not in the table, not mounted again yet);
//   - the data folder was last served under a mount that is not mounted now, and holds
//     no store here (a bind mount of the same disk, whose device number is the same as
//     the folder's beneath it: only the mount table tells them apart).
// A data folder on a read-only mount is waited out too (readOnly), never taken for a
// lock another instance holds.
// Values and pure functions over the file system as it is; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::daemon {

struct DataFolderMount {
  std::vector<std::string> planned;  // the mount points the system's table names
  std::vector<std::string> mounted;  // the mount points mounted now
  // The device of the file system the data folder was last served from, and the record
  // that keeps it (outside the data folder); none when never recorded.
  std::optional<std::uint64_t> lastDevice = std::nullopt;
  std::string lastDeviceRecord = {};
  // The mount (any: a disk, a bind mount of a folder of the same disk) the data folder
  // was last served under, when not the root file system; kept in the same record.
  std::optional<std::string> lastMount = std::nullopt;

  // The tables of this machine: /etc/fstab and /proc/self/mountinfo, read bounded; an
  // unreadable one lists nothing. With a record, the device it keeps for `root`.
  static DataFolderMount live(const std::string& deviceRecord = {}, const std::string& root = {});
  // The device a record keeps for the data folder `root`; none when missing, malformed
  // or kept for another folder.
  static std::optional<std::uint64_t> lastDeviceIn(const std::string& record, const std::string& root);
  // The mount point a record keeps for the data folder `root`; none when it keeps none.
  static std::optional<std::string> lastMountIn(const std::string& record, const std::string& root);
  // The nearest of `points` at or above `path` (both normal); "/" when none is.
  static std::string mountOf(const std::string& path, const std::vector<std::string>& points);
  // Keeps the device of the file system under `root` in the record, replaced whole,
  // with the mount point it lies under (read from /proc/self/mountinfo, which names a
  // bind mount too: its device is the folder's beneath); false when it could not.
  static bool rememberDevice(const std::string& record, const std::string& root);
  // What is said while the data folder lies on a read-only mount; none when writable,
  // or when that cannot be asked.
  static std::optional<std::string> readOnly(const std::string& root);
  // The record's name, in the state folder (beside the logs, off the data folder's disk).
  static constexpr std::string_view deviceRecordName = wire::ClientInstance::dataFolderDeviceRecordName;
  static constexpr std::string_view readOnlyWords = "the disk holding Quorvan's data folder is read-only";
  // The mount points of an fstab text (its second field, octal escapes decoded; comments,
  // swap and "none" left out).
  static std::vector<std::string> fstabPoints(std::string_view text);
  // The mount points of a mountinfo text (its fifth field, octal escapes decoded).
  static std::vector<std::string> mountinfoPoints(std::string_view text);

  // Why the data folder at `root` is not there yet for want of a disk; none when it is
  // there, or can simply be made.
  std::optional<std::string> notThereYet(const std::string& root) const;

  // Waits while `cause()` names one, with pauses doubling from `first` to `longest`, for
  // up to `limit` in all; `tell` hears each new cause once, and `again` each later look
  // that found the cause told already (which look, the time waited so far, the pause
  // before the next). The cause still there when the wait ran out, or none once it
  // cleared.
  using LookedAgain = std::function<void(int look, std::chrono::milliseconds waited, std::chrono::milliseconds next)>;
  static std::optional<std::string> waitOut(const std::function<std::optional<std::string>()>& cause,
                                            const std::function<void(std::chrono::milliseconds)>& pause,
                                            const std::function<void(const std::string&)>& tell,
                                            std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                            std::chrono::milliseconds limit, const LookedAgain& again = {});

  // The most of a mount table read.
  static constexpr std::size_t maxTableBytes = 1 << 20;
};

}  // namespace quorvan::daemon
