#include "QuorvanKit/LocalModelsProgress.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include <signal.h>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit {

using Row = LocalModelsProgress::Row;

namespace {

std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

void toJson(Json& out, const Row& r) {
  out = Json::object();
  json::put(out, "id", r.id);
  json::put(out, "label", r.label);
  json::put(out, "state", r.state);
  json::put(out, "download", r.download);
  json::put(out, "bytes", r.bytes);
  json::put(out, "totalBytes", r.totalBytes);
  json::put(out, "expected", r.expected);
  json::put(out, "present", r.present);
}
void fromJson(const JsonIn& in, Row& r) {
  in.expectObject();
  r.id = in.req<std::string>("id");
  r.label = in.req<std::string>("label");
  r.state = in.req<std::string>("state");
  r.download = in.req<bool>("download");
  r.bytes = in.opt<std::int64_t>("bytes");
  r.totalBytes = in.opt<std::int64_t>("totalBytes");
  r.expected = in.req<bool>("expected");
  r.present = in.req<bool>("present");
}
void toJson(Json& out, const LocalModelsProgress::Sample& s) {
  out = Json::object();
  json::put(out, "at", s.at);
  json::put(out, "bytes", s.bytes);
}
void fromJson(const JsonIn& in, LocalModelsProgress::Sample& s) {
  in.expectObject();
  s.at = in.req<double>("at");
  s.bytes = in.req<std::int64_t>("bytes");
}
void toJson(Json& out, const LocalModelsProgress::OllamaInventory& o) {
  out = Json::object();
  json::put(out, "folder", o.folder);
  json::put(out, "folderExisted", o.folderExisted);
  json::put(out, "models", o.models);
  json::put(out, "takenAt", o.takenAt);
}
void fromJson(const JsonIn& in, LocalModelsProgress::OllamaInventory& o) {
  in.expectObject();
  o.folder = in.req<std::string>("folder");
  o.folderExisted = in.req<bool>("folderExisted");
  o.models = in.req<std::vector<std::string>>("models");
  o.takenAt = in.req<double>("takenAt");
}
void toJson(Json& out, const LocalModelsProgress::Receipts& r) {
  out = Json::object();
  json::put(out, "runtimeDir", r.runtimeDir);
  json::put(out, "agentPlist", r.agentPlist);
  json::put(out, "pulledModel", r.pulledModel);
  json::put(out, "asrCacheDir", r.asrCacheDir);
  json::put(out, "dirazDir", r.dirazDir);
  json::put(out, "ollama", r.ollama);
  json::put(out, "pullBeganAt", r.pullBeganAt);
  json::put(out, "oldModelWasOurs", r.oldModelWasOurs);
}
void fromJson(const JsonIn& in, LocalModelsProgress::Receipts& r) {
  in.expectObject();
  r.runtimeDir = in.opt<std::string>("runtimeDir");
  r.agentPlist = in.opt<std::string>("agentPlist");
  r.pulledModel = in.opt<std::string>("pulledModel");
  r.asrCacheDir = in.opt<std::string>("asrCacheDir");
  r.dirazDir = in.opt<std::string>("dirazDir");
  r.ollama = in.opt<LocalModelsProgress::OllamaInventory>("ollama");
  r.pullBeganAt = in.opt<double>("pullBeganAt");
  r.oldModelWasOurs = in.opt<bool>("oldModelWasOurs");
}

void toJson(Json& out, const LocalModelsProgress& v) {
  out = Json::object();
  json::put(out, "pid", v.pid);
  json::put(out, "writtenAt", v.writtenAt);
  json::put(out, "running", v.running);
  json::put(out, "rows", v.rows);
  json::put(out, "samples", v.samples);
  json::put(out, "installed", v.installed);
  json::put(out, "migrating", v.migrating);
}

void fromJson(const JsonIn& in, LocalModelsProgress& v) {
  in.expectObject();
  v.pid = in.req<std::int32_t>("pid");
  v.writtenAt = in.req<double>("writtenAt");
  v.running = in.req<bool>("running");
  v.rows = in.req<std::vector<Row>>("rows");
  v.samples = in.req<std::vector<LocalModelsProgress::Sample>>("samples");
  v.installed = in.req<LocalModelsProgress::Receipts>("installed");
  v.migrating = in.opt<bool>("migrating");
}

std::string LocalModelsProgress::path(std::string_view support) {
  return wire::ClientInstance::supportRoot(support) + "/" + std::string(progressFileName);
}

std::string LocalModelsProgress::defaultPath() { return path(engine::UserFolders::current().supportParent()); }

std::optional<LocalModelsProgress> LocalModelsProgress::decode(std::string_view bytes) {
  try {
    return json::decodeText<LocalModelsProgress>(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<LocalModelsProgress> LocalModelsProgress::read(const std::string& at) {
  auto bytes = engine::PrivateFiles::readRegular(at, maxFileBytes);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

std::string LocalModelsProgress::encode() const { return json::encodeText(*this); }

void LocalModelsProgress::write(const std::string& to) const {
  try {
    // Only into a folder that is there: the data folder is the daemon's to make, once it
    // knows the disk that should hold it is there. A window that made it on an empty
    // mount point would have the daemon start a new store there in place of the user's.
    // The bytes reach the disk in a temporary file in the same folder that then replaces
    // the target in one rename, so a reader never sees a half-written record and a
    // failed write leaves the old one whole.
    engine::PrivateFiles::writeAtomically(to, encode());
  } catch (const std::exception&) {
    // Publishing progress is best effort: the next publish tries again.
  }
}

bool LocalModelsProgress::isAlive(std::int32_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno != ESRCH;
}

std::vector<Row> LocalModelsProgress::downloadRows() const {
  std::vector<Row> out;
  for (const auto& r : rows)
    if (r.download) out.push_back(r);
  return out;
}

std::vector<Row> LocalModelsProgress::movedRows() const {
  std::vector<Row> out;
  for (const auto& r : rows)
    if (r.download && !r.present) out.push_back(r);
  return out;
}

std::optional<std::int64_t> LocalModelsProgress::knownTotalBytes() const {
  if (downloadRows().empty()) return std::nullopt;
  std::int64_t sum = 0;
  for (const auto& r : movedRows())
    if (r.totalBytes) sum = addSaturating(sum, *r.totalBytes);
  return sum;
}

std::int64_t LocalModelsProgress::downloadedBytes() const {
  std::int64_t sum = 0;
  for (const auto& r : movedRows()) {
    std::int64_t add = r.isDone() ? r.totalBytes.value_or(r.bytes.value_or(0)) : r.bytes.value_or(0);
    sum = addSaturating(sum, add);
  }
  return sum;
}

std::optional<std::int64_t> LocalModelsProgress::footprintBytes() const {
  std::optional<std::int64_t> sum;
  for (const auto& r : downloadRows())
    if (r.totalBytes) sum = addSaturating(sum.value_or(0), *r.totalBytes);
  return sum;
}

bool LocalModelsProgress::allDownloadsDone() const {
  auto downloads = downloadRows();
  if (downloads.empty()) return false;
  for (const auto& r : downloads)
    if (!r.isDone()) return false;
  return true;
}

LocalModelsProgress::Counts LocalModelsProgress::downloadsDone() const {
  Counts c;
  for (const auto& r : downloadRows()) {
    ++c.total;
    if (r.isDone()) ++c.done;
  }
  return c;
}

bool LocalModelsProgress::allStepsDone() const {
  if (rows.empty()) return false;
  for (const auto& r : rows)
    if (!r.isDone()) return false;
  return true;
}

std::optional<LocalModelsMenuLine::Line> LocalModelsMenuLine::line(const std::optional<LocalModelsProgress>& record,
                                                                   bool writerAlive) {
  if (!record || !record->running || !writerAlive) return std::nullopt;
  if (!record->downloadRows().empty() && record->allDownloadsDone()) return std::nullopt;
  const std::string name(record->migrating.value_or(false) ? migrationTitle : title);
  const std::string activity = name + "\u2026";
  for (const auto& r : record->movedRows())
    if (!r.totalBytes) return Line{activity, std::nullopt};
  auto total = record->knownTotalBytes();
  if (!total || *total <= 0) return Line{activity, std::nullopt};
  double fraction = static_cast<double>(record->downloadedBytes()) / static_cast<double>(*total);
  if (std::isnan(fraction) || fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  return Line{name, fraction};
}

std::optional<LocalModelsMenuLine::Line> LocalModelsMenuLine::line(const std::optional<LocalModelsProgress>& record) {
  return line(record, record && LocalModelsProgress::isAlive(record->pid));
}

}  // namespace quorvan::kit
