#include "QuorvanLocalModels/HostAgent.h"

#include <charconv>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/SetupTools.h"
#include "QuorvanLocalModels/ToolRunner.h"
#include "QuorvanLocalModels/internal/Http.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::localmodels::HostAgent {

namespace {

std::string checkedPath(const std::string& path, const char* what) {
  if (path.empty() || path.front() != '/') throw SetupError(std::string("the ") + what + " path is not absolute");
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) throw SetupError(std::string("the ") + what + " path holds a control character");
  return path;
}

std::string quoted(const std::string& value) {
  try {
    return kit::AgentUnit::quoted(value);
  } catch (const std::exception&) {
    throw SetupError("a unit value holds a control character");
  }
}

// An Environment= assignment: quoted like an argument, but systemd expands no
// variables there, so "$" stays single.
std::string quotedAssignment(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) throw SetupError("a unit value holds a control character");
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A path after "append:" is not quoted: only the specifier sign needs doubling.
std::string specifierSafe(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

std::vector<std::string> environmentOf(const std::optional<std::string>& modelsDir) {
  std::vector<std::string> env{std::string("LLAMA_ARG_CACHE_RAM=") + cacheCap};
  if (modelsDir) env.push_back("OLLAMA_MODELS=" + *modelsDir);
  return env;
}

}  // namespace

std::string unitText(const std::string& binary, const std::string& log, const std::optional<std::string>& modelsDir) {
  checkedPath(binary, "model host");
  checkedPath(log, "log");
  if (modelsDir) checkedPath(*modelsDir, "model store");
  std::string text = "[Unit]\nDescription=" + std::string(wire::ClientInstance::productName) + " model host\n\n[Service]\n";
  text += "Type=simple\nExecStart=" + quoted(binary) + " serve\n";
  for (const auto& assignment : environmentOf(modelsDir)) text += "Environment=" + quotedAssignment(assignment) + "\n";
  text += "Restart=always\nRestartSec=" + std::to_string(restartSeconds) + "\n";
  text += "StandardOutput=append:" + specifierSafe(log) + "\nStandardError=append:" + specifierSafe(log) + "\n";
  text += "\n[Install]\nWantedBy=default.target\n";
  return text;
}

std::vector<std::string> words(const std::string& value, bool commandLine) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (i < n) {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= n) break;
    std::string word;
    bool any = false;
    while (i < n && value[i] != ' ' && value[i] != '\t') {
      const char c = value[i];
      if (c == '"' || c == '\'') {
        const char q = c;
        ++i;
        any = true;
        while (i < n && value[i] != q) {
          if (value[i] == '\\' && i + 1 < n) ++i;
          word += value[i++];
        }
        ++i;  // the closing quote (or the end)
      } else {
        if (c == '\\' && i + 1 < n) ++i;
        word += value[i++];
        any = true;
      }
    }
    // Specifiers: only the doubled sign is ours to undo.
    std::string plain;
    for (std::size_t k = 0; k < word.size(); ++k) {
      plain += word[k];
      if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
      if (commandLine && word[k] == '$' && k + 1 < word.size() && word[k + 1] == '$') ++k;
    }
    if (any) out.push_back(plain);
  }
  return out;
}

std::optional<Unit> parse(const std::string& text) {
  Unit unit;
  bool service = false, inService = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      inService = line == "[Service]";
      service = service || inService;
      continue;
    }
    if (!inService) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key == "ExecStart") {
      unit.exec = words(value, true);
      // Prefixes such as "-" or "@" change how systemd runs the program, not which one.
      if (!unit.exec.empty() && !value.empty() && value.front() != '"' && value.front() != '\'') {
        auto& first = unit.exec.front();
        while (!first.empty() && std::string("-@:+!").find(first.front()) != std::string::npos) first.erase(0, 1);
      }
    } else if (key == "Environment") {
      unit.hasEnvironment = true;
      for (const auto& word : words(value, false)) {
        const std::size_t at = word.find('=');
        if (at != std::string::npos && at > 0) unit.environment[word.substr(0, at)] = word.substr(at + 1);
      }
    }
  }
  if (!service) return std::nullopt;
  return unit;
}

bool lacksCap(const std::optional<std::string>& text) {
  if (!text) return false;
  auto unit = parse(*text);
  return unit && !unit->environment.count("LLAMA_ARG_CACHE_RAM");
}

bool lacksModelsDir(const std::optional<std::string>& text) {
  if (!text) return false;
  auto unit = parse(*text);
  return unit && !unit->environment.count("OLLAMA_MODELS");
}

void writeAgent(const SetupEnv& env, const std::string& binary, const std::optional<std::string>& modelsDir) {
  const std::string text = unitText(binary, env.logPath(), modelsDir);
  engine::PrivateFiles::writePrivate(env.agentPath(), text);
  std::error_code ec;
  std::filesystem::create_directories(env.logsDir, ec);
  if (!env.services) throw SetupError("no service manager here to run the model host");
  kit::ServiceDefinition definition{env.unitName(), binary, text, {"serve"}, environmentOf(modelsDir), env.logPath()};
  if (!env.services->registerUnit(definition)) throw SetupError("the service manager refused the model-host unit");
}

void loadAgent(const SetupEnv& env) {
  if (!env.services) throw SetupError("no service manager here to run the model host");
  const int attempts = env.cancel.cancelled() ? 1 : 3;
  for (int attempt = 1;; ++attempt) {
    if (env.services->restart(env.unitName())) return;
    if (attempt >= attempts) throw SetupError("the service manager refused the model-host unit");
    pacedPause(0.5);
  }
}

void superviseHost(const SetupEnv& env, const std::string& binary) {
  engine::PrivateFiles::createFolders(std::filesystem::path(env.agentPath()).parent_path().string());
  const auto existing = env.agentText();
  const auto modelsDir = SetupTools::modelsDirForWrite(env, existing);
  if (modelsDir) SetupTools::makeModelsDir(*modelsDir);
  writeAgent(env, binary, modelsDir);
  loadAgent(env);
}

bool hostAnswers(const SetupEnv& env) {
  const auto reply = http::exchange("GET", env.endpoint + "/api/tags", std::nullopt, 2.0, 4u << 20, &env.cancel);
  if (!reply.answered || reply.status != 200) return false;
  // Any web server answers 200; the model server answers this with its list of models.
  const auto body = nlohmann::json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("models") && body["models"].is_array();
}

bool waitForHost(const SetupEnv& env, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    if (env.cancel.cancelled()) return false;
    if (hostAnswers(env)) return true;
    env.cancel.sleepFor(1.0);
  }
  return false;
}

void capHostIfUncapped(const SetupEnv& env) {
  const auto old = env.agentText();
  if (!lacksCap(old)) return;
  const auto binary = SetupTools::supervisedBinary(old);
  if (!binary) {
    kit::SetupLog::line("model-setup: host cap not applied — the unit names no program to run");
    return;
  }
  auto restore = [&] {
    try {
      engine::PrivateFiles::writePrivate(env.agentPath(), *old);
    } catch (const std::exception&) {
    }
  };
  try {
    writeAgent(env, *binary, SetupTools::modelsDirForWrite(env, old));
  } catch (const std::exception& e) {
    restore();
    kit::SetupLog::line("model-setup: host cap not applied — " + reasonOf(e));
    return;
  }
  try {
    loadAgent(env);
  } catch (const std::exception& e) {
    restore();
    kit::SetupLog::line("model-setup: host cap not applied — " + reasonOf(e));
    return;
  }
  kit::SetupLog::line(std::string("model-setup: host unit capped — prompt cache ") + cacheCap + " MiB, host restarted");
}

bool reviveHost(const SetupEnv& env) {
  if (!env.services) return false;
  const auto text = env.agentText();
  const auto binary = SetupTools::supervisedBinary(text);
  if (!binary || env.services->isLoaded(env.unitName())) return false;
  try {
    writeAgent(env, *binary, SetupTools::modelsDirForWrite(env, text));
  } catch (const std::exception& e) {
    kit::SetupLog::line("model-setup: the model host's unit could not be started again — " + reasonOf(e));
    return false;
  }
  kit::SetupLog::line("model-setup: the model host's unit was started again from " + env.agentPath());
  return true;
}

std::optional<int> agentPid(const SetupEnv& env) {
  if (!env.tools) return std::nullopt;
  try {
    return parseAgentPid(runToolOutput(
        *env.tools, env, {"/usr/bin/systemctl", "--user", "show", "--property=MainPID", "--value", env.unitName()}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<int> parseAgentPid(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.rfind("MainPID=", 0) == 0) line = trim(line.substr(8));
    std::size_t i = 0;
    if (i < line.size() && line[i] == '+') ++i;
    int pid = 0;
    const auto [p, ec] = std::from_chars(line.data() + i, line.data() + line.size(), pid);
    if (ec != std::errc() || p != line.data() + line.size() || i == line.size() || pid <= 0) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

void pacedPause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace quorvan::localmodels::HostAgent
