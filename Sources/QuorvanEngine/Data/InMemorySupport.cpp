#include "QuorvanEngine/Data/InMemorySupport.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "QuorvanEngine/Data/InMemoryText.h"
#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Foundations/Error.h"
#include "QuorvanEngine/Foundations/RawText.h"
#include "QuorvanEngine/Foundations/UserFolders.h"
#include "QuorvanEngine/Profile/Instance.h"

namespace quorvan::engine::inmem {

bool passesMeetingFloor(const MeetingRollup::Rollup& r) {
  std::int64_t voices = r.speakers;
  if (r.meLines >= 1 && r.unnamedFarLines >= Transcript::meetingFloorUnnamedFarLines) voices += 1;
  return (r.ended.seconds - r.started.seconds) >= Transcript::meetingFloorSeconds &&
         voices >= Transcript::meetingFloorSpeakers;
}

std::vector<RosterEntry> roster(const std::vector<NameSighting>& sightings) {
  std::map<std::string, RosterEntry> byName;
  std::map<std::string, std::set<NameSightingSource>> sources;
  for (const auto& s : sightings) {
    auto [it, fresh] = byName.try_emplace(s.name);
    RosterEntry& e = it->second;
    if (fresh) {
      e.name = s.name;
      e.first = s.at;
      e.last = s.at;
    }
    e.sightings += 1;
    if (s.at < e.first) e.first = s.at;
    if (s.at > e.last) e.last = s.at;
    sources[s.name].insert(s.source);
  }
  std::vector<RosterEntry> out;
  for (auto& [name, e] : byName) {
    for (auto src : {NameSightingSource::glow, NameSightingSource::tile, NameSightingSource::panel,
                     NameSightingSource::frame})
      if (sources[name].count(src)) e.sources.push_back(src);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {
std::uint16_t encodeFraction(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v > 1) return 10000;
  return static_cast<std::uint16_t>(std::round(v * 10000));
}
void putU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
}  // namespace

Bytes packLineBoxes(const std::vector<TextLine>& lines) {
  Bytes out;
  out.reserve(lines.size() * 8);
  for (const auto& l : lines) {
    putU16(out, encodeFraction(l.x));
    putU16(out, encodeFraction(l.y - l.height / 2));
    putU16(out, encodeFraction(l.width));
    putU16(out, encodeFraction(l.height));
  }
  return out;
}

std::string displayKind(const std::string& kind, const std::optional<std::string>& subKind) {
  if (kind == "artifact" && subKind && *subKind == "session") return "session";
  return kind;
}

const std::string& transcriptBundlePrefix() {
  static const std::string prefix = std::string(Instance::bundlePrefix) + ".transcript.";
  return prefix;
}

namespace {

constexpr const char* kInMemoryPrefix = "quorvan-inmem-pen-";
constexpr const char* kStorePrefix = "quorvan-pen-";
constexpr const char* kMarkerName = ".quorvan-pen-work-root";
constexpr const char* kMarkerContent = "minted by PenWorkRoot (m:531)\n";

std::string newUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string temporaryFolder() {
  try {
    return UserFolders::current().temporaryFolder();
  } catch (const std::exception&) {
    return std::filesystem::temp_directory_path().string();
  }
}

}  // namespace

PenRoot mintPenRoot() {
  namespace fs = std::filesystem;
  const std::string root = temporaryFolder() + "/" + kInMemoryPrefix + newUUID();
  const std::string work = root + "/work";
  fs::create_directories(work);  // throws filesystem_error
  const std::string marker = root + "/" + kMarkerName;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << kMarkerContent;
  out.close();
  if (!out) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    throw Error("pen work root marker could not be written at " + marker);
  }
  return {root, work};
}

void discardPenRoot(const std::optional<std::string>& root) {
  if (!root) return;
  std::error_code ignored;
  std::filesystem::remove_all(*root, ignored);
}

std::int64_t sweepAbandonedPenRoots(double olderThan, double now) {
  namespace fs = std::filesystem;
  const std::string tmp = temporaryFolder();
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStorePrefix, 0) == 0 || name.rfind(kInMemoryPrefix, 0) == 0) candidates.push_back(it->path());
  }
  auto seconds = [](const fs::path& p) -> std::optional<double> {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  };
  std::int64_t removed = 0;
  for (const auto& root : candidates) {
    std::error_code e;
    if (!fs::is_directory(fs::symlink_status(root, e)) || e) continue;
    if (!fs::is_regular_file(fs::symlink_status(root / kMarkerName, e)) || e) continue;
    std::optional<double> latest = seconds(root);
    auto consider = [&](const fs::path& p) {
      if (auto t = seconds(p); t && (!latest || *t > *latest)) latest = t;
    };
    const fs::path work = root / "work";
    if (fs::exists(work, e)) {
      consider(work);
      for (fs::directory_iterator it(work, e), end; !e && it != end; it.increment(e)) consider(it->path());
    }
    if (!latest) continue;
    if (now - *latest > olderThan) {
      std::error_code r;
      if (fs::remove_all(root, r) != static_cast<std::uintmax_t>(-1) && !r) ++removed;
    }
  }
  return removed;
}

}  // namespace quorvan::engine::inmem
