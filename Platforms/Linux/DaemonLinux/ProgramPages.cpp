#include "Platforms/Linux/DaemonLinux/ProgramPages.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quorvan::daemon::linux_live {

namespace {

struct Walk {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>>* ranges;
  std::uintptr_t page;
  std::uintptr_t vdso;
};

// An object whose code the loader patched in place holds written pages among its
// read-only ones: dropping them would bring back the unpatched bytes.
bool hasTextRelocations(const dl_phdr_info& info) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const auto& ph = info.dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

int noteObject(dl_phdr_info* info, std::size_t, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  // The kernel's own page of system calls (the vDSO) is no file's.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (walk.vdso >= start && walk.vdso < start + ph.p_memsz) return 0;
  }
  if (hasTextRelocations(*info)) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    // Only the pages wholly inside the segment: a page it shares with the next segment
    // is mapped with that segment's (writable) rights.
    const std::uintptr_t first = info->dlpi_addr + ph.p_vaddr;
    const std::uintptr_t start = (first + walk.page - 1) & ~(walk.page - 1);
    const std::uintptr_t end = (first + ph.p_filesz) & ~(walk.page - 1);
    if (end > start) walk.ranges->emplace_back(start, end);
  }
  return 0;
}

}  // namespace

ProgramPages ProgramPages::loadedNow() {
  ProgramPages out;
  Walk walk{&out.ranges_, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)),
            static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR))};
  ::dl_iterate_phdr(noteObject, &walk);
  return out;
}

std::int64_t ProgramPages::residentFileBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return 0;
  char line[256];
  long long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "RssFile:", 8) == 0) {
      std::sscanf(line + 8, "%lld", &kib);
      break;
    }
  }
  std::fclose(f);
  return static_cast<std::int64_t>(kib) * 1024;
}

ProgramPages::Drop ProgramPages::letGo() const {
  Drop drop;
  drop.residentFileBefore = residentFileBytes();
  for (const auto& [start, end] : ranges_)
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  drop.residentFileAfter = residentFileBytes();
  return drop;
}

bool ProgramPages::Regrowth::due(std::int64_t residentFile) {
  const bool settled = last_ && residentFile - *last_ < settledBytes;
  last_ = residentFile;
  if (!armed_ || !settled) return false;
  if (!level_ || residentFile < *level_) {
    level_ = residentFile;
    if (!least_ || *level_ < *least_) least_ = level_;
    return false;
  }
  return residentFile - *level_ >= growthBytes_;
}

bool ProgramPages::Regrowth::dueAtBurstEnd(std::int64_t residentFile, std::int64_t nowSeconds) const {
  if (lastBurstEnd_ && nowSeconds - *lastBurstEnd_ < burstEndGapSeconds) return false;
  return armed_ && least_ && residentFile - *least_ >= growthBytes_;
}

void ProgramPages::Regrowth::droppedAtBurstEnd(std::int64_t nowSeconds) {
  dropped();
  lastBurstEnd_ = nowSeconds;
}

void ProgramPages::Regrowth::dropped() {
  armed_ = true;
  level_.reset();
  last_.reset();
}

}  // namespace quorvan::daemon::linux_live
