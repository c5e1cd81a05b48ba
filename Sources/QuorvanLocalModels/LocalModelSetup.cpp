#include "QuorvanLocalModels/LocalModelSetup.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/ModelPrefetch.h"
#include "QuorvanLocalModels/ModelPull.h"
#include "QuorvanLocalModels/ModelServer.h"
#include "QuorvanLocalModels/RuntimeFetch.h"
#include "QuorvanLocalModels/SetupTools.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::localmodels {

namespace fs = std::filesystem;
using kit::SetupLog::line;

bool LocalModelLaunch::claim(bool stepsDone, bool migrationDue) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool allowed = shouldStart(stepsDone, started_, migrationDue);
  if (allowed) started_ = true;
  return allowed;
}

bool LocalModelLaunch::hasStarted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return started_;
}

bool LocalModelLaunch::shouldStart(bool stepsDone, bool alreadyStarted, bool migrationDue) {
  return (!stepsDone || migrationDue) && !alreadyStarted;
}

namespace {

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* cancelledWhy = "the install was cancelled";

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.rfind(folder + "/", 0) == 0 && path.find("/../") == std::string::npos;
}

}  // namespace

LocalModelSetup::LocalModelSetup(SetupEnv env, std::function<double()> clock)
    : env_(std::move(env)), clock_(clock ? std::move(clock) : std::function<double()>(wallSeconds)) {
  rows_ = {
      {"runtime", "Ollama runtime", RowState::pending(), true, std::nullopt, wire::LocalModel::runtimeApproxBytes, true, false},
      {"host", "Model host", RowState::pending(), false, std::nullopt, std::nullopt, false, false},
      {"model", std::string(wire::LocalModel::titleModel), RowState::pending(), true, std::nullopt,
       wire::LocalModel::approxDownloadBytes, true, false},
      {"asr", asrLabel, RowState::pending(), true, std::nullopt, asrExpectedBytes, true, false},
      {"vad", std::string(wire::MeetingModels::dirazName), RowState::pending(), false, std::nullopt, std::nullopt, false,
       false},
  };
  const SetupEnv* e = &env_;
  workers.migrate = [](ModelMigration::Seams s) { return ModelMigration(std::move(s)).run(); };
  workers.migrateLayout = [](ModelLayoutMigration::Seams s) { return ModelLayoutMigration(std::move(s)).run(); };
  workers.findRuntime = [e] { return RuntimeFetch::findTrustedRuntime(*e); };
  workers.fetchRuntime = [e](const OnTransfer& progress) { return RuntimeFetch::fetchRuntime(*e, progress); };
  workers.hostAnswers = [e] { return HostAgent::hostAnswers(*e); };
  workers.superviseHost = [e](const std::string& binary) { HostAgent::superviseHost(*e, binary); };
  workers.waitForHost = [e] { return HostAgent::waitForHost(*e, 20); };
  workers.probeModel = [e] { return !e->cancel.cancelled() && ready(e->endpoint); };
  workers.pullModel = [e](const OnTransfer& progress) { ModelHost::pullModel(*e, progress); };
  workers.inventory = [this] { return ModelHost::takeInventory(env_, clock_()); };
  workers.snapshotReceipts = [e]() -> std::optional<Receipts> {
    auto record = Progress::read(Progress::path(e->support));
    if (!record) return std::nullopt;
    return record->installed;
  };
  prefetchHelper = []() -> std::optional<std::string> {
    const auto self = engine::InstallLayout::currentExecutable();
    const auto root = self ? engine::InstallLayout::rootOf(*self) : std::nullopt;
    if (!root) return std::nullopt;
    const std::string helper = engine::InstallLayout::libexecDir(*root) + "/quorvan-transcribe";
    if (!SetupTools::isExecutableFile(helper)) return std::nullopt;
    return helper;
  };
  prefetchRunner = [e](const std::string& helper, const std::function<void(const std::string&)>& onLine) {
    return ModelPrefetch::run(*e, helper, onLine);
  };
  dirazSeeder = [e](const std::string& helper) {
    return ModelPrefetch::seedDiraz(helper, wire::ModelsFolder::voices(e->support) + "/diraz");
  };
}

LocalModelSetup::~LocalModelSetup() {
  env_.cancel.cancel();
  wait();
}

std::vector<LocalModelSetup::Row> LocalModelSetup::rows() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rows_;
}
bool LocalModelSetup::running() const {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}
bool LocalModelSetup::finished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return finished_;
}
bool LocalModelSetup::migrating() const {
  std::lock_guard<std::mutex> hold(lock_);
  return migrating_;
}
LocalModelSetup::Receipts LocalModelSetup::installed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return installed_;
}
void LocalModelSetup::setProgressSink(Sink sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
}

LocalModelSetup::Row* LocalModelSetup::find(const std::string& id) {
  for (auto& row : rows_)
    if (row.id == id) return &row;
  return nullptr;
}

RowState LocalModelSetup::stateOf(const std::string& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& row : rows_)
    if (row.id == id) return row.state;
  return RowState::pending();
}

void LocalModelSetup::set(const std::string& id, const RowState& state) {
  std::lock_guard<std::mutex> hold(lock_);
  Row* row = find(id);
  if (!row) return;
  row->state = state;
  finished_ = std::all_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.state.isDone(); });
  line("model-setup: " + id + " → " + state.describe());
  publishLocked(true);
}

void LocalModelSetup::quietSkip(const std::string& id, const std::string& why) {
  set(id, RowState::skipped());
  line("model-setup: " + id + " skipped quietly — " + why +
       " (no failure words anywhere; the lazy first-use path remains the fallback)");
}

void LocalModelSetup::markPresent(const std::string& id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (Row* row = find(id)) row->present = true;
}

void LocalModelSetup::transfer(const std::string& id, const Transfer& t) {
  std::lock_guard<std::mutex> hold(lock_);
  Row* row = find(id);
  if (!row) return;
  row->bytes = t.bytes;
  if (t.total) {
    row->totalBytes = t.total;
    row->expected = false;
  }
  std::optional<double> fraction;
  if (t.total && *t.total >= 1)
    fraction = t.fraction();
  else if (row->totalBytes && *row->totalBytes != 0)
    fraction = static_cast<double>(t.bytes) / static_cast<double>(*row->totalBytes);
  row->state = RowState::active(fraction);
  publishLocked(false);
}

void LocalModelSetup::publish(bool force) {
  std::lock_guard<std::mutex> hold(lock_);
  publishLocked(force);
}

void LocalModelSetup::publishLocked(bool force) {
  if (!sink_) return;
  const double now = clock_();
  if (!force && now - lastPublish_ < 1.0) return;
  lastPublish_ = now;
  Progress snap;
  snap.pid = static_cast<std::int32_t>(::getpid());
  snap.writtenAt = now;
  snap.running = running_;
  for (const auto& r : rows_)
    snap.rows.push_back({r.id, r.label, std::string(r.state.name()), r.download, r.bytes, r.totalBytes, r.expected,
                         r.present});
  snap.installed = installed_;
  if (migrating_) snap.migrating = true;
  samples_.push_back({now, snap.downloadedBytes()});
  if (samples_.size() > maxSamples) samples_.erase(samples_.begin(), samples_.end() - static_cast<long>(maxSamples));
  snap.samples = samples_;
  sink_(snap);
}

LocalModelSetup::Progress LocalModelSetup::snapshot(double now) const {
  std::lock_guard<std::mutex> hold(lock_);
  Progress snap;
  snap.pid = static_cast<std::int32_t>(::getpid());
  snap.writtenAt = now;
  snap.running = running_;
  for (const auto& r : rows_)
    snap.rows.push_back({r.id, r.label, std::string(r.state.name()), r.download, r.bytes, r.totalBytes, r.expected,
                         r.present});
  snap.samples = samples_;
  snap.installed = installed_;
  if (migrating_) snap.migrating = true;
  return snap;
}

void LocalModelSetup::mergeReceipts(const Receipts& r) {
  std::lock_guard<std::mutex> hold(lock_);
  if (r.runtimeDir) installed_.runtimeDir = r.runtimeDir;
  if (r.asrCacheDir) installed_.asrCacheDir = r.asrCacheDir;
  if (r.dirazDir) installed_.dirazDir = r.dirazDir;
  publishLocked(true);
}

void LocalModelSetup::start() {
  std::lock_guard<std::mutex> threads(threadLock_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) return;
    running_ = true;
  }
  if (thread_.joinable()) thread_.join();
  env_.cancel.reset();
  thread_ = std::thread([this] { run(); });
}

void LocalModelSetup::wait() {
  std::lock_guard<std::mutex> threads(threadLock_);
  if (thread_.joinable()) thread_.join();
}

void LocalModelSetup::cancel() {
  {
    std::lock_guard<std::mutex> threads(threadLock_);
    if (!thread_.joinable()) return;
  }
  line("model-setup: cancel requested — stopping the pass");
  env_.cancel.cancel();
  wait();
}

ModelLayoutMigration::Seams LocalModelSetup::liveLayoutSeams(const std::optional<Receipts>& snapshot) {
  ModelLayoutMigration::Seams s;
  const SetupEnv* e = &env_;
  s.support = [e] { return e->support; };
  s.exists = [](const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  };
  s.children = [](const std::string& p) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    return out;
  };
  s.makeDirectory = [](const std::string& p) { fs::create_directories(p); };
  s.move = [](const std::string& from, const std::string& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) throw SetupError("something already stands at " + to);
    fs::rename(from, to);
  };
  s.copyTree = [](const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  s.removeIfEmpty = [](const std::string& p) {
    std::error_code ec;
    if (fs::is_directory(p, ec) && fs::is_empty(p, ec)) fs::remove(p, ec);
  };
  s.removeTree = [](const std::string& p) { fs::remove_all(p); };
  s.verifyBinary = [](const std::string& p) { return SetupTools::binaryVerifies(p); };
  s.plistText = [e] { return e->agentText(); };
  s.writePlist = [e](const std::string& binary, const std::optional<std::string>& modelsDir) {
    if (modelsDir) SetupTools::makeModelsDir(*modelsDir);
    HostAgent::writeAgent(*e, binary, modelsDir);
  };
  s.receipts = [snapshot] { return snapshot; };
  s.writeReceipts = [this](const Receipts& r) { mergeReceipts(r); };
  s.tags = [e] { return ModelHost::hostTags(*e); };
  s.ping = [e](const std::string& name) { return ModelHost::pingModel(*e, name); };
  s.readPid = [e] { return HostAgent::agentPid(*e); };
  s.reload = [e] { HostAgent::loadAgent(*e); };
  s.pause = [](double seconds) { HostAgent::pacedPause(seconds); };
  s.log = [](const std::string& text) { line(text); };
  s.speechPackageCache = env_.speechPackageCache;
  return s;
}

ModelMigration::Seams LocalModelSetup::liveMigrationSeams(const std::optional<Receipts>& snapshot) {
  ModelMigration::Seams s;
  const SetupEnv* e = &env_;
  s.plistText = [e] { return e->agentText(); };
  s.ourModelsDir = [e] { return e->ourStore(); };
  s.hostFolder = [e] {
    std::string store;
    if (e->modelsFromEnvironment) store = *e->modelsFromEnvironment;
    if (store.empty()) store = SetupTools::modelsDirForWrite(*e, e->agentText()).value_or("");
    if (store.empty()) store = e->defaultStore();
    return fs::path(store).parent_path().string();
  };
  s.receipts = [snapshot] { return snapshot; };
  s.tags = [e] { return ModelHost::hostTags(*e); };
  s.pull = [this](const std::string&) {
    set("model", RowState::active(0.0));
    try {
      workers.pullModel([this](const Transfer& t) { transfer("model", t); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  s.ping = [e](const std::string& name) { return ModelHost::pingModel(*e, name); };
  s.readPid = [e] { return HostAgent::agentPid(*e); };
  s.writePlist = [e](const std::optional<std::string>& modelsDir) {
    if (modelsDir) SetupTools::makeModelsDir(*modelsDir);
    auto binary = SetupTools::supervisedBinary(e->agentText());
    if (!binary) binary = RuntimeFetch::findTrustedRuntime(*e);
    if (!binary) binary = e->managedBinary();
    HostAgent::writeAgent(*e, *binary, modelsDir);
  };
  s.reload = [e] { HostAgent::loadAgent(*e); };
  s.pause = [](double seconds) { HostAgent::pacedPause(seconds); };
  s.log = [](const std::string& text) { line(text); };
  return s;
}

void LocalModelSetup::run() {
  // 2. The prior receipts.
  const auto prior = workers.snapshotReceipts();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!prior)
      installed_.oldModelWasOurs.reset();
    else if (prior->oldModelWasOurs)
      installed_.oldModelWasOurs = prior->oldModelWasOurs;
    else
      installed_.oldModelWasOurs = kit::LocalModelsUndo::weInstalled(ModelMigration::oldModel, *prior);
  }
  // 3. Reset.
  for (const char* id : {"runtime", "host", "model", "asr", "vad"}) set(id, RowState::pending());
  // 4. The first layout migration.
  bool layoutBlocked = false;
  auto afterLayout = [&](const ModelLayoutMigration::Outcome& o) {
    using K = ModelLayoutMigration::Outcome::Kind;
    if (o.kind == K::moveFailed) layoutBlocked = true;
    if ((o.kind == K::runtimePending || o.kind == K::migrated) && !o.moved.empty()) publish(true);
  };
  if (!cancelled()) afterLayout(workers.migrateLayout(liveLayoutSeams(prior)));
  // 5. Inventory: also after a cancel, so the undo knows what was here before.
  {
    const auto inv = workers.inventory();
    {
      std::lock_guard<std::mutex> hold(lock_);
      installed_.ollama = inv;
    }
    std::string names;
    for (const auto& m : inv.models) names += (names.empty() ? "" : ", ") + m;
    line("model-setup: inventory — folder " + std::string(inv.folderExisted ? "existed" : "absent") + ", " +
         std::to_string(inv.models.size()) + " model(s): " + names);
  }
  // 6. Runtime.
  std::optional<std::string> runtime;
  if (auto found = workers.findRuntime()) {
    const auto ours = env_.ourBinaries();
    if (std::find(ours.begin(), ours.end(), *found) != ours.end()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        installed_.runtimeDir = *found == env_.managedBinary() ? wire::ModelsFolder::namingRuntime(env_.support)
                                                              : fs::path(*found).parent_path().string();
      }
      set("runtime", RowState::done("installed"));
    } else {
      markPresent("runtime");
      set("runtime", RowState::done("already on this computer"));
    }
    runtime = found;
  } else if (cancelled()) {
    quietSkip("runtime", cancelledWhy);
  } else if (env_.pin.empty() || env_.downloadURL.empty()) {
    // Only an archive whose digest this build records may be installed; without one no
    // address is tried at all, on this launch or any other.
    quietSkip("runtime", "this build names no tested archive of the model host to download; install it "
                         "(ollama) and Quorvan uses it");
  } else {
    set("runtime", RowState::active());
    try {
      runtime = workers.fetchRuntime([this](const Transfer& t) { transfer("runtime", t); });
      {
        std::lock_guard<std::mutex> hold(lock_);
        installed_.runtimeDir = wire::ModelsFolder::namingRuntime(env_.support);
      }
      set("runtime", RowState::done("downloaded"));
    } catch (const std::exception& e) {
      quietSkip("runtime", reasonOf(e));
      runtime.reset();
    }
  }
  // 7. Host.
  if (cancelled()) {
    quietSkip("host", cancelledWhy);
  } else if (workers.hostAnswers()) {
    set("host", RowState::done("already running"));
  } else if (runtime) {
    set("host", RowState::active());
    bool supervised = false;
    try {
      workers.superviseHost(*runtime);
      supervised = true;
    } catch (const std::exception& e) {
      quietSkip("host", reasonOf(e));
    }
    if (supervised) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        installed_.agentPlist = env_.agentPath();
      }
      if (workers.waitForHost())
        set("host", RowState::done("running"));
      else
        quietSkip("host", "the model host did not come up — see the ollama log");
    }
  } else {
    quietSkip("host", "no runtime landed this run — nothing to supervise");
  }
  // 8, 9. The store migration and the second layout migration.
  const bool hostDone = stateOf("host").isDone();
  if (!cancelled() && hostDone && !layoutBlocked) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      migrating_ = true;
      publishLocked(true);
    }
    const auto outcome = workers.migrate(liveMigrationSeams(prior));
    {
      std::lock_guard<std::mutex> hold(lock_);
      migrating_ = false;
      if (outcome.kind == ModelMigration::Outcome::Kind::migrated)
        installed_.pulledModel = std::string(wire::LocalModel::titleModel);
      publishLocked(true);
    }
    if (!cancelled()) afterLayout(workers.migrateLayout(liveLayoutSeams(prior)));
  } else if (layoutBlocked) {
    line(
        "model-setup: the layout migration could not move the folders — the naming model's migration waits for the "
        "next open rather than filling a store that may be inside the old Models folder");
  }
  // 10. The naming model.
  if (cancelled()) {
    quietSkip("model", cancelledWhy);
  } else if (workers.probeModel()) {
    markPresent("model");
    set("model", RowState::done("already downloaded"));
  } else if (stateOf("host").isDone()) {
    set("model", RowState::active(0.0));
    {
      std::lock_guard<std::mutex> hold(lock_);
      installed_.pulledModel = std::string(wire::LocalModel::titleModel);
      installed_.pullBeganAt = clock_();
    }
    try {
      workers.pullModel([this](const Transfer& t) { transfer("model", t); });
      set("model", RowState::done("downloaded"));
    } catch (const std::exception& e) {
      quietSkip("model", reasonOf(e));
    }
  } else {
    quietSkip("model", "no model host this run — nothing to pull from");
  }
  // 11. The trio line.
  const bool trio = stateOf("runtime").isDone() && stateOf("host").isDone() && stateOf("model").isDone();
  line(std::string("model-setup: trio ") + (trio ? "done" : "worked with quiet skips"));
  // 12. Speech models.
  if (cancelled()) {
    quietSkip("asr", cancelledWhy);
    quietSkip("vad", cancelledWhy);
  } else {
    runPrefetch(prefetchHelper());
  }
  // 13. End.
  std::string summary;
  for (const auto& row : rows()) summary += (summary.empty() ? "" : " ") + row.id + "=" + row.state.describe();
  line("model-setup: pass finished — " + summary + " (all five: " + (finished() ? "true" : "false") + ")");
  std::lock_guard<std::mutex> hold(lock_);
  running_ = false;
  publishLocked(true);
}

void LocalModelSetup::runPrefetch(const std::optional<std::string>& helper) {
  if (!helper) {
    quietSkip("asr", "no helper binary here — the first meeting downloads it instead");
    quietSkip("vad", "no helper binary here — the daemon looks again at the first meeting");
    return;
  }
  if (cancelled()) {
    quietSkip("asr", cancelledWhy);
    quietSkip("vad", cancelledWhy);
    return;
  }
  const std::string note = dirazSeeder(*helper);
  line("model-prefetch: senko belt seed — " + note);
  if (note.rfind("seeded ", 0) == 0) {
    std::lock_guard<std::mutex> hold(lock_);
    installed_.dirazDir = wire::ModelsFolder::voices(env_.support) + "/diraz";
  }
  set("asr", RowState::active());
  PrefetchBox box;
  const std::string ourModels = wire::ModelsFolder::root(env_.support);
  const auto status = prefetchRunner(*helper, [&](const std::string& text) {
    const auto change = box.apply(text);
    if (change.log) line("model-prefetch: " + text);
    const bool cachedReport = text.find("\"cached\":true") != std::string::npos;
    if (change.dir) {
      // Only a folder of ours is a receipt: the undo removes what the receipts name,
      // and the system's own model folder is never ours to remove.
      std::lock_guard<std::mutex> hold(lock_);
      if (inside(*change.dir, ourModels)) installed_.asrCacheDir = *change.dir;
    }
    if (cachedReport) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        installed_.asrCacheDir.reset();
      }
      markPresent("asr");
    }
    if (change.bytes) transfer("asr", Transfer{*change.bytes, asrExpectedBytes});
    if (change.asr) set("asr", *change.asr);
  });
  auto [asr, vad] = box.finish();
  if (!status) {
    line("model-prefetch: couldn't start the pre-download — the first meeting downloads it instead");
    asr = RowState::skipped();
    vad = RowState::skipped();
  }
  set("asr", asr);
  set("vad", vad);
  line("model-prefetch: helper exit " + (status ? std::to_string(*status) : std::string("spawn-failed")) +
       " asr=" + asr.describe() + " vad=" + vad.describe());
}

}  // namespace quorvan::localmodels
