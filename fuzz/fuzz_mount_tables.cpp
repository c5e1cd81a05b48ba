// The system's mount tables (/etc/fstab, /proc/self/mountinfo) the daemon reads at boot
// to tell a data folder on a disk not mounted yet: any text gives a list of absolute
// mount points, never a crash, and no point longer than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QuorvanDaemon/DataFolderMount.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvan::daemon::DataFolderMount;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto& points : {DataFolderMount::fstabPoints(in), DataFolderMount::mountinfoPoints(in)})
    for (const auto& point : points)
      if (point.empty() || point.front() != '/' || point.size() > size + 1) std::abort();
  return 0;
}
