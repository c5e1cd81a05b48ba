// StoreLanes: which of this process's lanes that store or serve the user's memory is
// failing now, and why. A lane is named as the user would read it ("storing windows",
// "search", "healing the memories' index"); it fails when its last try failed and stands
// again at its next success. Health reads the failing lanes and names each, so a
// persist, a read or a heal that keeps failing is never shown as "healthy".
//
// A failure whose engine text reads as a damaged index also marks the store for a
// repair, which the store's housekeeping takes (takeRepairOwed) and runs.
//
// Process-wide, like the disk's I/O trouble: every writer and reader reports here
// without a seam threaded through it. One mutex guards the lanes; any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvan::engine::StoreLanes {

// The lane of the store's own repair of a damaged text index: failing while a text
// index is damaged past what the store can rebuild.
inline constexpr std::string_view mendingLane = "rebuilding a damaged text index";

void failed(const std::string& lane, const std::string& why);
void succeeded(const std::string& lane);
// "storing windows (database disk image is malformed); search (no such table: …)",
// the lanes in the order they first failed; none while every lane stands.
std::optional<std::string> failing();
// Whether an engine error reads as a damaged store or index: a malformed image, a
// missing table, a logic error from a virtual table. failed() marks such a failure's
// store owed a repair.
bool readsAsDamage(const std::string& engineText);
void repairOwed();
// True once after repairOwed, then false until it is marked again.
bool takeRepairOwed();
// The store's indexes were rebuilt: every lane whose failure read as damage stands
// again (its next try is its own proof; a failure then names it anew).
void repaired();
// Forgets every lane and the owed repair (a test's fresh start).
void reset();

// One try of a lane's work on the store: its success stands the lane again, its failure
// names the lane with the engine's text and is rethrown as it came, so the caller's own
// handling (its log line, the item it skips) stays as it was. Returns what `work` returns.
template <class Work>
auto tried(std::string_view lane, Work&& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      succeeded(std::string(lane));
    } else {
      auto out = work();
      succeeded(std::string(lane));
      return out;
    }
  } catch (const std::exception& e) {
    failed(std::string(lane), e.what());
    throw;
  } catch (...) {
    failed(std::string(lane), "unknown error");
    throw;
  }
}

}  // namespace quorvan::engine::StoreLanes
