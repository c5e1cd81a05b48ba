#include "QuorvanLocalModels/ModelPull.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/ModelStore.h"
#include "QuorvanLocalModels/SetupTools.h"
#include "QuorvanLocalModels/internal/Http.h"

namespace quorvan::localmodels {

ModelPull::Outcome ModelPull::run() {
  const std::string title(wire::LocalModel::titleModel);
  auto failure = seams_.pull(title);
  if (!failure) return {Kind::pulled, PullFailure::registry};
  if (classify(*failure) == PullFailure::network) {
    seams_.log("model-pull: this computer has no network (" + *failure +
               ") — no mirror can help; retrying at the next open");
    return {Kind::failed, PullFailure::network};
  }
  seams_.log("model-pull: the registry refused (" + *failure + ") — trying the Hugging Face mirror");
  if (auto again = seams_.pull(mirror)) {
    seams_.log("model-pull: the mirror refused too (" + *again + ") — retrying at the next open");
    return {Kind::failed, PullFailure::registry};
  }
  if (!seams_.copy(mirror, title)) {
    seams_.log("model-pull: the mirror's model could not be renamed to " + title);
    return {Kind::failed, PullFailure::registry};
  }
  if (!seams_.ping(title)) {
    seams_.log("model-pull: the copy did not answer — keeping " + std::string(mirror) + " as well");
    return {Kind::failed, PullFailure::registry};
  }
  seams_.remove(mirror);
  seams_.log("model-pull: pulled from the Hugging Face mirror and renamed to " + title);
  return {Kind::mirrored, PullFailure::registry};
}

PullFailure ModelPull::classify(const std::string& failure) {
  std::string lower = failure;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* marker : {"no such host", "connection refused", "network is unreachable", "no route to host",
                             "i/o timeout", "context deadline exceeded", "dial tcp", "tls handshake timeout", "offline"})
    if (lower.find(marker) != std::string::npos) return PullFailure::network;
  return PullFailure::registry;
}

namespace ModelHost {

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<std::vector<std::string>> namesOf(const http::Reply& reply) {
  if (!reply.answered || reply.status != 200) return std::nullopt;
  const Json json = Json::parse(reply.body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto models = json.find("models");
  if (models == json.end() || !models->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& m : *models) {
    if (!m.is_object()) return std::nullopt;
    if (auto n = m.find("name"); n != m.end() && n->is_string()) names.push_back(n->get<std::string>());
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> hostTags(const SetupEnv& env) {
  return namesOf(http::exchange("GET", env.endpoint + "/api/tags", std::nullopt, 2.0, 4u << 20, &env.cancel));
}

bool pingModel(const SetupEnv& env, const std::string& name) {
  Json body = Json::object();
  body["model"] = name;
  body["prompt"] = "ping";
  body["stream"] = false;
  body["keep_alive"] = 300;
  body["options"] = Json::object({{"num_predict", 1}});
  const auto reply = http::exchange("POST", env.endpoint + "/api/generate", body.dump(), 120.0, 1u << 20, &env.cancel);
  if (!reply.answered || reply.status != 200) return false;
  const Json json = Json::parse(reply.body, nullptr, false);
  if (!json.is_object() || json.contains("error")) return false;
  auto r = json.find("response");
  return r != json.end() && r->is_string();
}

bool post(const SetupEnv& env, const std::string& path, const std::vector<std::pair<std::string, std::string>>& body) {
  Json json = Json::object();
  for (const auto& [k, v] : body) json[k] = v;
  const auto reply = http::exchange(path == "/api/delete" ? "DELETE" : "POST", env.endpoint + path, json.dump(), 60.0,
                                    1u << 20, &env.cancel);
  return reply.answered && reply.status >= 200 && reply.status <= 299;
}

std::optional<int> deleteModel(const SetupEnv& env, const std::string& name) {
  Json json = Json::object();
  json["name"] = name;
  const auto reply = http::exchange("DELETE", env.endpoint + "/api/delete", json.dump(), 60.0, 1u << 20);
  if (!reply.answered) return std::nullopt;
  return static_cast<int>(reply.status);
}

std::optional<Transfer> PullStream::line(const std::string& text) {
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  if (auto e = json.find("error"); e != json.end() && e->is_string())
    throw SetupError("the model download failed: " + e->get<std::string>());
  std::optional<Transfer> report;
  auto digest = json.find("digest");
  auto total = json.find("total");
  if (digest != json.end() && digest->is_string() && total != json.end() && total->is_number() &&
      total->get<double>() > 0) {
    double completed = 0;
    if (auto c = json.find("completed"); c != json.end() && c->is_number()) completed = c->get<double>();
    const std::string key = digest->get<std::string>();
    auto it = std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l.first == key; });
    if (it == layers_.end())
      layers_.push_back({key, {completed, total->get<double>()}});
    else
      it->second = {completed, total->get<double>()};
    double done = 0, all = 0;
    for (const auto& l : layers_) done += l.second.first, all += l.second.second;
    const double fraction = done / all;
    const Transfer t{static_cast<std::int64_t>(done), static_cast<std::int64_t>(all)};
    if (fraction < 1 && fraction > reported_) {
      report = t;
      reported_ = fraction;
    } else if (fraction >= 1 && reported_ < 1) {
      report = t;
      reported_ = 1;
    }
  }
  if (auto s = json.find("status"); s != json.end() && s->is_string() && s->get<std::string>() == "success")
    success_ = true;
  return report;
}

std::int64_t PullStream::completed() const {
  double done = 0;
  for (const auto& l : layers_) done += l.second.first;
  return static_cast<std::int64_t>(done);
}

void pullOnce(const SetupEnv& env, const std::string& name, const std::function<void(const Transfer&)>& progress) {
  const std::string url = env.endpoint + "/api/pull";
  Json body = Json::object();
  body["name"] = name;
  const auto start = std::chrono::steady_clock::now();
  kit::SetupLog::line("telemetry model request-start url=" + url);
  PullStream state;
  bool refused = false, first = true;
  std::string pending;
  auto lastLine = std::chrono::steady_clock::now();
  auto handle = [&](const std::string& text) {
    if (first) {
      first = false;
      kit::SetupLog::line("telemetry model first-byte elapsed=" + SetupTelemetry::seconds(since(start)));
    }
    if (auto t = state.line(text)) {
      progress(*t);
    }
    if (std::chrono::steady_clock::now() - lastLine >= std::chrono::seconds(2)) {
      lastLine = std::chrono::steady_clock::now();
      kit::SetupLog::line(SetupTelemetry::throughput("model", state.completed(), std::nullopt, since(start)));
    }
  };
  http::StreamLimits limits{env.connectSeconds, env.pullSeconds, env.pullSeconds, std::int64_t(64) << 20};
  // The host may think for a long while between lines (verifying a layer): no stall bound here.
  limits.stallSeconds = env.pullSeconds;
  http::stream(
      "POST", url, body.dump(), limits, &env.cancel,
      [&](const http::Head& head) {
        kit::SetupLog::line("telemetry model response host=" + (head.host.empty() ? std::string("?") : head.host) +
                            " status=" + std::to_string(head.status) + " elapsed=" +
                            SetupTelemetry::seconds(since(start)) + " expected-bytes=" +
                            (head.expected < 0 ? "unknown(" + std::to_string(head.expected) + ")"
                                               : std::to_string(head.expected)));
        lastLine = std::chrono::steady_clock::now();
        if (head.status != 200) refused = true;
        return !refused;
      },
      [&](const char* data, std::size_t n) {
        pending.append(data, n);
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          handle(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
        if (pending.size() > (1u << 20)) throw SetupError("the model host sent a line without end");
        return true;
      });
  if (refused) throw SetupError("the model host refused the download request");
  if (!pending.empty()) handle(pending);
  kit::SetupLog::line("telemetry model pull-done bytes=" + std::to_string(state.completed()) + " elapsed=" +
                      SetupTelemetry::seconds(since(start)) + " rate=" +
                      SetupTelemetry::rate(state.completed(), since(start)));
  if (!state.succeeded()) throw SetupError("the model download ended without finishing — retry");
}

void pullModel(const SetupEnv& env, const std::function<void(const Transfer&)>& progress) {
  ModelPull pull({
      [&](const std::string& name) -> std::optional<std::string> {
        try {
          pullOnce(env, name, progress);
          return std::nullopt;
        } catch (const std::exception& e) {
          return reasonOf(e);
        }
      },
      [&](const std::string& source, const std::string& destination) {
        return post(env, "/api/copy", {{"source", source}, {"destination", destination}});
      },
      [&](const std::string& name) { return pingModel(env, name); },
      [&](const std::string& name) { return post(env, "/api/delete", {{"name", name}}); },
      [](const std::string& line) { kit::SetupLog::line(line); },
  });
  const auto outcome = pull.run();
  if (outcome.kind != ModelPull::Kind::failed) return;
  if (env.cancel.cancelled()) throw SetupError("the model download was cancelled");
  if (outcome.failure == PullFailure::network) throw SetupError("the model download could not reach the network — retry");
  throw SetupError("the model download failed at both the registry and the mirror — retry");
}

kit::LocalModelsProgress::OllamaInventory takeInventory(const SetupEnv& env, double now) {
  // Taken after a cancel too (the undo reads it), so a cancel does not cut this short;
  // the call is bounded at 2 s.
  const auto names =
      namesOf(http::exchange("GET", env.endpoint + "/api/tags", std::nullopt, 2.0, 4u << 20, nullptr));
  kit::LocalModelsProgress::OllamaInventory inv;
  const auto unit = env.agentText();
  if (env.modelsFromEnvironment) {
    inv.folder = *env.modelsFromEnvironment;
  } else if (unit || !names) {
    inv.folder = SetupTools::ollamaStore(env, unit);
  } else {
    inv.folder = env.defaultStore();
  }
  std::error_code ec;
  inv.folderExisted = std::filesystem::is_directory(inv.folder, ec);
  if (names && !names->empty())
    inv.models = *names;
  else if (inv.folderExisted)
    inv.models = ModelStore::manifestModels(inv.folder + "/manifests");
  std::sort(inv.models.begin(), inv.models.end());
  inv.takenAt = now;
  return inv;
}

}  // namespace ModelHost

}  // namespace quorvan::localmodels
