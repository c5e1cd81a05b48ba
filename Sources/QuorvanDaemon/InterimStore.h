// InterimStore: the store a daemon made in the place of a data folder that went while
// an earlier daemon served it (moved away, renamed, replaced). Memories acknowledged
// into it are the user's as much as the old store's are; when the old folder comes back
// and is served again, they are in a store nobody serves. So that store is recorded as
// it is made (outside the data folder, beside the device record, since the folder
// itself moves), with how much it held each time its daemon let go of it, and a boot
// that serves any other store looks beside the data folder for it and names its place
// and what it holds. Nothing here moves, opens or deletes a store.
// Values and functions over the file system; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::daemon {

struct InterimStore {
  std::string store;  // the store file made in place, as "<device>:<inode>"
  std::string lost;   // the store file whose folder went, the same way
  std::string root;   // the data folder it was made in
  std::int64_t since = 0;  // when it was made, Unix seconds
  // What was acknowledged into it (its moments, and the memories filed into it beside
  // the product's own defaults) when its daemon last let go of it (a clean stop, or its
  // folder going); none until then.
  std::optional<std::int64_t> memories = std::nullopt;
  std::optional<std::int64_t> moments = std::nullopt;

  // The store file in a data folder, known by its device and inode, or empty when there
  // is none: a folder moved away and back brings its store back as the same file.
  static std::string storeIdentity(const std::string& folder);
  // The record kept for `root`; none when missing, malformed or kept for another folder.
  static std::optional<InterimStore> read(const std::string& record, const std::string& root);
  // Replaces the record whole; false when it could not.
  bool write(const std::string& record) const;
  // Records the counts of the interim store when `served` is it; false otherwise.
  static bool noteCounts(const std::string& record, const std::string& root, const std::string& served,
                         std::int64_t memories, std::int64_t moments);
  // The folder beside the data folder (a sibling, or one inside it) whose store file is
  // `identity`; none when no such folder is there.
  static std::optional<std::string> findBeside(const std::string& root, const std::string& identity);

  struct Naming {
    std::optional<std::string> health;  // said in health (and the log) while it is beside
    std::string log;                    // said in the log
  };
  // What a boot serving the store `served` in `root` says of this interim store; none
  // when the store served is the interim one (an ordinary restart), or when nothing
  // was acknowledged into it.
  std::optional<Naming> named(const std::string& served, const std::string& record) const;

  // What the daemon that sees its data folder go leaves for the next one to say (after
  // "Quorvan's"): moved to `movedTo` where it was found beside, else gone.
  static std::string lostCause(const std::string& root, const std::optional<std::string>& movedTo);
  // Why no memory is filed into the store made in the place of a folder that went while
  // its setup is unfinished: acknowledged there before the user chose to go on without
  // the old folder, a memory would sit in a store that is set aside once it is back.
  // `lost` is the cause the daemon before said.
  static std::string notFiledWhileSetupUnfinished(const std::string& lost);

  // The record's name, in the state folder beside the device record.
  static constexpr std::string_view recordName = "data-folder-interim-store";
  // The most entries looked at in one folder.
  static constexpr int maxEntries = 4096;
};

}  // namespace quorvan::daemon
