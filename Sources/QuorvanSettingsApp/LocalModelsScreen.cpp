#include "QuorvanSettingsApp/LocalModelsScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanSettingsApp/JourneyWords.h"

namespace quorvan::settings::LocalModelsScreen {

namespace words = JourneyWords::LocalModels;

std::string bytesLabel(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  const auto rounded = [bytes](double unit) { return std::to_string(static_cast<std::int64_t>(std::round(bytes / unit))); };
  if (bytes < 1000) return std::to_string(bytes) + " B";
  if (bytes < 1000000) return rounded(1e3) + " KB";
  if (bytes < 1000000000) return rounded(1e6) + " MB";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return buf;
}

std::string name(const Progress::Row& row) {
  if (row.id == "runtime") return std::string(words::rowRuntime);
  if (row.id == "model") return std::string(words::rowNaming);
  if (row.id == "asr") return std::string(words::rowTranscription);
  return row.label;
}

RowFace face(const Progress::Row& row, bool writerAlive) {
  if (row.state == Progress::Row::done) {
    if (row.present) return Present{row.totalBytes};
    return Done{row.totalBytes};
  }
  if (row.state == Progress::Row::active && writerAlive) return InProgress{row.bytes.value_or(0), row.totalBytes};
  if (row.state == Progress::Row::skipped) return Skipped{row.totalBytes};
  return Waiting{row.totalBytes};
}

std::string_view body(const std::optional<Progress>& record, bool writerAlive) {
  if (!record) return words::body;
  if (record->allDownloadsDone()) return words::bodyDone;
  const auto rows = record->downloadRows();
  const bool pending = std::any_of(rows.begin(), rows.end(), [](const Progress::Row& r) {
    return r.state == Progress::Row::pending || r.state == Progress::Row::active;
  });
  if (record->running && writerAlive && pending) return words::body;
  return words::bodyIdle;
}

namespace {
std::optional<std::string> sizeText(const std::optional<std::int64_t>& total) {
  if (!total) return std::nullopt;
  return bytesLabel(*total);
}
}  // namespace

std::string rowLine(const RowFace& f) {
  if (const auto* d = std::get_if<Done>(&f)) return words::rowState(words::rowDone, sizeText(d->total));
  if (const auto* p = std::get_if<Present>(&f)) return words::rowState(words::rowPresent, sizeText(p->total));
  if (const auto* w = std::get_if<Waiting>(&f)) return words::rowState(words::rowWaiting, sizeText(w->total));
  if (std::holds_alternative<Skipped>(f)) return std::string(words::rowSkipped);
  const auto& g = std::get<InProgress>(f);
  if (!g.total) return words::rowProgressSoFar(bytesLabel(g.bytes));
  return words::rowProgress(bytesLabel(g.bytes), bytesLabel(*g.total));
}

std::optional<double> fraction(const RowFace& f) {
  if (std::holds_alternative<Done>(f) || std::holds_alternative<Present>(f)) return 1.0;
  if (std::holds_alternative<Waiting>(f) || std::holds_alternative<Skipped>(f)) return 0.0;
  const auto& g = std::get<InProgress>(f);
  if (!g.total || *g.total < 1) return std::nullopt;
  return std::min(1.0, static_cast<double>(g.bytes) / static_cast<double>(*g.total));
}

std::optional<std::string> totalLine(const std::optional<Progress>& record, bool writerAlive) {
  if (!record || !writerAlive || record->allDownloadsDone()) return std::nullopt;
  const auto total = record->knownTotalBytes();
  if (!total || *total < 1) return std::nullopt;
  return words::totalLine(bytesLabel(std::min(record->downloadedBytes(), *total)), bytesLabel(*total));
}

std::optional<Estimate> estimate(const std::optional<Progress>& record, bool writerAlive, double now) {
  if (!record || !writerAlive || record->allDownloadsDone()) return std::nullopt;
  const auto total = record->knownTotalBytes();
  if (!total) return std::nullopt;
  if (now - record->writtenAt > Progress::staleSeconds) return std::nullopt;
  return estimate(record->samples, *total - record->downloadedBytes(), now);
}

std::optional<Estimate> estimate(std::vector<Progress::Sample> samples, std::int64_t remaining, double now) {
  if (remaining < 1 || samples.empty()) return std::nullopt;
  std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  const auto& first = samples.front();
  const auto& last = samples.back();
  if (now - last.at > 20) return std::nullopt;
  if (last.at - first.at < holdSeconds || last.bytes <= first.bytes) return std::nullopt;
  const double r = static_cast<double>(last.bytes - first.bytes) / (last.at - first.at);
  const double mid = first.at + (last.at - first.at) / 2;
  const Progress::Sample* a = nullptr;
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (it->at <= mid) {
      a = &*it;
      break;
    }
  }
  if (!a || !(first.at < a->at && a->at < last.at)) return std::nullopt;
  const double r1 = static_cast<double>(a->bytes - first.bytes) / (a->at - first.at);
  const double r2 = static_cast<double>(last.bytes - a->bytes) / (last.at - a->at);
  for (double part : {r1, r2})
    if (!(part > r / 2 && part < 2 * r)) return std::nullopt;
  const double steps = std::round(static_cast<double>(remaining) / r / 60.0 / static_cast<double>(roundMinutes));
  const double minutes = std::max(steps * static_cast<double>(roundMinutes), static_cast<double>(roundMinutes));
  if (!std::isfinite(minutes) || minutes > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  const auto m = static_cast<std::int64_t>(minutes);
  return Estimate{m, now + static_cast<double>(m) * 60.0};
}

std::string clock(double at) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

std::string estimateLine(const Estimate& e) { return words::estimate(clock(e.doneBy), e.minutes); }

std::string hint(const std::optional<Progress>& record, std::optional<std::int64_t> appBytes) {
  const std::int64_t models = (record && record->footprintBytes()) ? *record->footprintBytes() : Progress::expectedTotalBytes;
  std::optional<std::string> app;
  if (appBytes) app = bytesLabel(*appBytes);
  // Backing out keeps the memory recorded during setup (Cancel install lists it under what
  // it keeps), so "nothing stays behind" is never said.
  return words::hint(app, bytesLabel(models), false);
}

bool offersCancel(const std::optional<Progress>& record) {
  if (!record || !record->allDownloadsDone()) return true;
  const auto& r = record->installed;
  return r.runtimeDir || r.agentPlist || r.pulledModel || r.asrCacheDir || r.dirazDir;
}

bool needsWake(const std::optional<Progress>& record, bool writerAlive) {
  if (!record || !record->running || writerAlive) return false;
  const auto rows = record->downloadRows();
  return std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !row.isDone(); });
}

std::optional<std::string> installRootOf(const std::string& executable) {
  const std::filesystem::path p(executable);
  if (!p.has_parent_path() || p.parent_path().filename() != "bin") return std::nullopt;
  return p.parent_path().parent_path().string();
}

std::optional<std::int64_t> installBytes(const std::string& root) {
  namespace fs = std::filesystem;
  std::int64_t total = 0;
  const auto add = [&total](const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
    const auto size = fs::file_size(file, ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  };
  std::error_code ec;
  for (const auto* folder : {"libexec/quorvan", "share/quorvan"}) {
    for (fs::recursive_directory_iterator it(fs::path(root) / folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      add(it->path());
    }
    ec.clear();
  }
  for (fs::directory_iterator it(fs::path(root) / "bin", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("quorvan", 0) == 0) add(it->path());
  }
  if (total < 1) return std::nullopt;
  return total;
}

}  // namespace quorvan::settings::LocalModelsScreen
