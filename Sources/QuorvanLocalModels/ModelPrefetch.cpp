#include "QuorvanLocalModels/ModelPrefetch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/Json.h"
#include <nlohmann/json.hpp>
#include "QuorvanLocalModels/ToolRunner.h"
#include "QuorvanResources/DirazSeed.h"
#include "QuorvanWire/LocalModel.h"

namespace quorvan::localmodels {

std::string_view RowState::name() const {
  switch (kind) {
    case Kind::active: return "active";
    case Kind::done: return "done";
    case Kind::pending: return "pending";
    case Kind::skipped: return "skipped";
  }
  return "pending";
}

std::string RowState::describe() const {
  std::string out(name());
  if (kind == Kind::active) {
    if (fraction) {
      char text[32];
      std::snprintf(text, sizeof text, "(%.3f)", *fraction);
      out += text;
    } else {
      out += "(-)";
    }
  } else if (kind == Kind::done) {
    out += "(" + note + ")";
  }
  return out;
}

namespace {

template <class T>
bool take(const Json& json, const char* key, std::optional<T>& out) {
  auto it = json.find(key);
  if (it == json.end()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->template get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!it->is_number_integer()) return false;
    out = it->template get<std::int64_t>();
  } else {
    if (!it->is_number()) return false;
    out = it->template get<double>();
  }
  return true;
}

}  // namespace

std::optional<PrefetchLine> PrefetchLine::decode(const std::string& text) {
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  PrefetchLine line;
  auto event = json.find("event");
  if (event == json.end() || !event->is_string()) return std::nullopt;
  line.event = event->get<std::string>();
  if (!take(json, "component", line.component) || !take(json, "op", line.op) || !take(json, "phase", line.phase) ||
      !take(json, "fraction", line.fraction) || !take(json, "done", line.done) || !take(json, "cached", line.cached) ||
      !take(json, "present", line.present) || !take(json, "dir", line.dir) || !take(json, "reason", line.reason) ||
      !take(json, "ok", line.ok))
    return std::nullopt;
  return line;
}

std::string PrefetchLine::encode() const {
  nlohmann::json json = nlohmann::json::object();  // sorted keys
  if (component) json["component"] = *component;
  json["event"] = event;
  if (op) json["op"] = *op;
  if (phase) json["phase"] = *phase;
  if (fraction) json["fraction"] = *fraction;
  if (done) json["done"] = *done;
  if (cached) json["cached"] = *cached;
  if (present) json["present"] = *present;
  if (dir) json["dir"] = *dir;
  if (reason) json["reason"] = *reason;
  if (ok) json["ok"] = *ok;
  return json.dump();
}

void PrefetchProgress::apply(const PrefetchLine& line) {
  if (!line.component) return;
  const std::string& c = *line.component;
  const std::string& e = line.event;
  if (c == "asr") {
    if (e == "start") {
      asr = RowState::active();
      asrDir = line.dir.value_or("");
    } else if (e == "phase") {
      if (asr.kind == RowState::Kind::pending) asr = RowState::active();
    } else if (e == "bytes") {
      if (!line.done) return;
      asrBytes = *line.done;
      const double f = std::min(static_cast<double>(*line.done) / static_cast<double>(expectedBytes), 0.99);
      shown = std::max(shown, f);
      asr = RowState::active(shown);
    } else if (e == "done") {
      asr = RowState::done(line.cached.value_or(false) ? "already downloaded" : "downloaded");
    } else if (e == "failed") {
      asr = RowState::skipped();
    }
  } else if (c == "vad") {
    if (e == "done")
      vad = line.present.value_or(false) ? RowState::done("already on this computer") : RowState::skipped();
    else if (e == "failed")
      vad = RowState::skipped();
  }
}

void PrefetchProgress::applyRaw(const std::string& text) {
  if (auto line = PrefetchLine::decode(text)) apply(*line);
}

PrefetchBox::Change PrefetchBox::apply(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  const RowState asr = progress_.asr;
  const auto bytes = progress_.asrBytes;
  const auto dir = progress_.asrDir;
  progress_.applyRaw(line);
  Change change;
  if (!(progress_.asr == asr)) change.asr = progress_.asr;
  change.log = line.find("\"bytes\"") == std::string::npos;
  if (progress_.asrBytes && progress_.asrBytes != bytes) change.bytes = progress_.asrBytes;
  if (progress_.asrDir && progress_.asrDir != dir) change.dir = progress_.asrDir;
  return change;
}

std::pair<RowState, RowState> PrefetchBox::finish() {
  std::lock_guard<std::mutex> hold(lock_);
  auto settle = [](RowState& s) {
    if (s.kind == RowState::Kind::active || s.kind == RowState::Kind::pending) s = RowState::skipped();
  };
  settle(progress_.asr);
  settle(progress_.vad);
  return {progress_.asr, progress_.vad};
}

namespace ModelPrefetch {

std::optional<int> run(const SetupEnv& env, const std::string& binary, const std::function<void(const std::string&)>& onLine) {
  if (!env.tools) return std::nullopt;
  ToolRequest request;
  request.argv = {binary, "prefetch", "--models", wire::ModelsFolder::voices(env.support) + "/diraz", "--asr-models",
                  wire::ModelsFolder::speech(env.support)};
  request.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + env.home};
  request.onLine = onLine;
  // A real download may take a while; a hung helper still ends.
  request.seconds = std::max(env.toolSeconds, 1800.0);
  request.cancel = &env.cancel;
  const ToolResult r = env.tools->run(request);
  if (!r.started) return std::nullopt;
  return r.status;
}

std::string seedDiraz(const std::string& helper, const std::string& dest) {
  const auto root = engine::InstallLayout::rootOf(helper);
  if (!root) return "no install around " + helper + " — nothing to seed from (dev run)";
  const auto outcome = resources::DirazSeed::seed(resources::DirazSeed::sourceDir(engine::InstallLayout::shareDir(*root)), dest);
  if (const auto* s = std::get_if<resources::DirazSeed::Seeded>(&outcome))
    return "seeded " + std::to_string(s->files) + " file(s), " + std::to_string(s->bytes) + " bytes from the install → " +
           dest + " (byte-verified)";
  if (const auto* m = std::get_if<resources::DirazSeed::BundleMissing>(&outcome))
    return "no staged models at " + m->path + " — dir left as-is; the helper's check answers for itself";
  if (const auto* f = std::get_if<resources::DirazSeed::Failed>(&outcome))
    return "seed did not land (" + f->reason + ") — dir left whole-or-absent; the helper's check answers for itself";
  return dest + " already has models — untouched (the refusal law)";
}

}  // namespace ModelPrefetch

}  // namespace quorvan::localmodels
