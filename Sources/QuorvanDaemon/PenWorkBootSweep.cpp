#include "QuorvanDaemon/PenWorkBootSweep.h"

#include <sys/stat.h>

#include <filesystem>

#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/StoreFiles.h"

namespace quorvan::daemon {

std::optional<std::string> PenWorkBootSweep::Outcome::banner() const {
  if (aPeerHoldsTheLock || removed < 1) return std::nullopt;
  return "PEN WORK SWEEP — removed " + std::to_string(removed) +
         " leftover file(s) from the pen work dir; a previous run ended without sealing (crash, force quit or power "
         "loss) and left in-flight meeting audio behind.";
}

PenWorkBootSweep::Outcome PenWorkBootSweep::run(const std::string& framesPath, BootSweepGuard& lock) {
  const std::string work = store::StoreFiles::penDir(framesPath) + "/work";
  struct stat st {};
  // A link is not the work folder: nothing behind it is touched.
  if (::lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {0, true, false};
  if (!lock.acquire()) return {0, false, true};
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(work, ec)) {
    std::error_code rm;
    if (std::filesystem::remove_all(entry.path(), rm) > 0 && !rm) ++removed;
  }
  if (removed > 0)
    engine::Trace::log("transcribe", [&] {
      return "boot sweep — removed " + std::to_string(removed) + " leftover file(s) from the pen work dir";
    });
  lock.release();
  return {removed, false, false};
}

}  // namespace quorvan::daemon
