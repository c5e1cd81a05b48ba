#include "QuorvanKit/LocalModelsUndo.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "QuorvanKit/SetupLog.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit::LocalModelsUndo {

namespace fs = std::filesystem;

bool weInstalled(const std::string& name, const Receipts& r) {
  if (r.pulledModel != name) return false;
  if (!r.ollama) return true;
  return std::find(r.ollama->models.begin(), r.ollama->models.end(), name) == r.ollama->models.end();
}

std::vector<Step> plan(const Receipts& r, const std::vector<std::string>& blobsAfterStart) {
  std::vector<Step> steps;
  if (r.pulledModel && weInstalled(*r.pulledModel, r)) steps.push_back(DeleteModel{*r.pulledModel});
  if (r.agentPlist) steps.push_back(BootoutAgent{*r.agentPlist, std::string(wire::ClientInstance::ollamaAgentLabel)});
  if (r.ollama)
    for (const auto& b : blobsAfterStart) steps.push_back(RemoveFile{b});
  for (const auto* dir : {&r.runtimeDir, &r.asrCacheDir, &r.dirazDir})
    if (*dir) steps.push_back(RemoveDirectory{**dir});
  if (r.ollama && !r.ollama->folderExisted) steps.push_back(RemoveModelFolder{r.ollama->folder});
  return steps;
}

bool isPartialBlobAfterStart(const std::string& name, double modified, std::optional<double> since) {
  return since && name.rfind("sha256-", 0) == 0 && name.find("-partial") != std::string::npos && modified >= *since;
}

std::vector<std::string> partialBlobs(const Receipts& r) {
  if (!r.ollama || !r.pullBeganAt) return {};
  const std::string folder = r.ollama->folder + "/blobs";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return {};
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept;
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    double modified = 0;
    if (::lstat(path.c_str(), &st) == 0)
      modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (isPartialBlobAfterStart(name, modified, r.pullBeganAt)) kept.push_back(path);
  }
  return kept;
}

std::vector<Step> planNow(const Receipts& r) { return plan(r, partialBlobs(r)); }

std::vector<Step> onDisk(const std::vector<Step>& steps) {
  const auto there = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  std::vector<Step> out;
  for (const auto& step : steps) {
    if (const auto* rd = std::get_if<RemoveDirectory>(&step); rd && !there(rd->path)) continue;
    if (const auto* rf = std::get_if<RemoveFile>(&step); rf && !there(rf->path)) continue;
    if (const auto* rm = std::get_if<RemoveModelFolder>(&step); rm && !there(rm->path)) continue;
    out.push_back(step);
  }
  return out;
}

std::vector<std::string> describe(const std::vector<Step>& steps) {
  const std::string product(wire::ClientInstance::productName);
  std::vector<std::string> out;
  for (const auto& step : steps) {
    if (const auto* dm = std::get_if<DeleteModel>(&step))
      out.push_back("will ask Ollama to remove the naming model " + product + " downloaded (" + dm->name + ")");
    else if (const auto* ba = std::get_if<BootoutAgent>(&step))
      out.push_back("the model host " + product + " started (" + ba->label + ")");
    else if (const auto* rd = std::get_if<RemoveDirectory>(&step))
      out.push_back(rd->path);
    else if (const auto* rf = std::get_if<RemoveFile>(&step))
      out.push_back("a partly downloaded model file (" + fs::path(rf->path).filename().string() + ")");
    else if (const auto* rm = std::get_if<RemoveModelFolder>(&step))
      out.push_back("the model folder " + product + " created (" + rm->path + ")");
  }
  return out;
}

std::vector<std::string> keeps(const Receipts& r) {
  if (!r.ollama) return {};
  const auto& models = r.ollama->models;
  if (models.size() == 1) return {"your existing Ollama model stays (" + models.front() + ")"};
  if (models.size() >= 2) return {"your " + std::to_string(models.size()) + " existing Ollama models stay"};
  if (r.ollama->folderExisted)
    return {"your Ollama folder stays; it was here before " + std::string(wire::ClientInstance::productName)};
  return {};
}

std::vector<std::string> caveats(const Receipts& r) {
  if (r.ollama) return {};
  if (r.pulledModel && !r.agentPlist) return {"partly downloaded model files in your Ollama folder may remain"};
  return {};
}

bool leavesNothingBehind(const std::optional<Receipts>& r) { return r && r->ollama; }

namespace {

// The receipts come from a file: a path that is relative, holds "." or ".." steps or
// names the root would let a damaged record reach outside what the setup created.
bool plainAbsolute(const std::string& path) {
  if (path.size() < 2 || path.front() != '/') return false;
  for (const auto& part : fs::path(path))
    if (part == "." || part == "..") return false;
  return true;
}

bool removeItem(const std::string& path, const std::function<void(const std::string&)>& log) {
  if (!plainAbsolute(path)) {
    log("cancel-install: " + path + " not removed (not a plain absolute path)");
    return false;
  }
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    log("cancel-install: " + path + " not removed (" + std::strerror(errno) + ")");
    return false;
  }
  // A folder goes with its contents; a link is removed, never followed.
  if (S_ISDIR(st.st_mode))
    fs::remove_all(path, ec);
  else
    fs::remove(path, ec);
  if (ec) {
    log("cancel-install: " + path + " not removed (" + ec.message() + ")");
    return false;
  }
  log("cancel-install: removed " + path);
  return true;
}

}  // namespace

std::vector<Step> perform(const std::vector<Step>& steps, const Performer& performer) {
  auto log = performer.log ? performer.log : [](const std::string& line) { SetupLog::line(line); };
  std::vector<Step> done;
  for (const auto& step : steps) {
    bool did = false;
    if (const auto* dm = std::get_if<DeleteModel>(&step)) {
      const std::optional<int> status = performer.deleteModel ? performer.deleteModel(dm->name) : std::nullopt;
      const int code = status.value_or(0);  // 0: no host answered
      log("cancel-install: delete model " + dm->name + " \u2192 " +
          (status ? std::to_string(code) : std::string("no host answered")));
      did = code >= 200 && code < 300;
    } else if (const auto* ba = std::get_if<BootoutAgent>(&step)) {
      const bool out = performer.services && performer.services->unregisterUnit(ba->label + ".service");
      fs::path unit(ba->plist);
      std::error_code ec;
      const bool wasThere = fs::exists(fs::symlink_status(unit, ec));
      fs::remove(unit, ec);
      log("cancel-install: bootout " + ba->label + " \u2192 " + std::to_string(out ? 0 : 1) + ", plist removed");
      did = out || (wasThere && !fs::exists(fs::symlink_status(unit, ec)));
    } else if (const auto* rd = std::get_if<RemoveDirectory>(&step)) {
      did = removeItem(rd->path, log);
    } else if (const auto* rf = std::get_if<RemoveFile>(&step)) {
      did = removeItem(rf->path, log);
    } else if (const auto* rm = std::get_if<RemoveModelFolder>(&step)) {
      did = removeItem(rm->path, log);
    }
    if (did) done.push_back(step);
  }
  return done;
}

}  // namespace quorvan::kit::LocalModelsUndo
