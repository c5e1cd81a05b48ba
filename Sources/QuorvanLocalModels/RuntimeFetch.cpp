#include "QuorvanLocalModels/RuntimeFetch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/ModelStore.h"
#include "QuorvanLocalModels/SetupTools.h"
#include "QuorvanLocalModels/ToolRunner.h"
#include "QuorvanLocalModels/internal/Http.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::localmodels::RuntimeFetch {

namespace fs = std::filesystem;

namespace {

const std::string& prefix() {
  static const std::string p = std::string(wire::ClientInstance::logStem) + "-ollama-";
  return p;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void log(const std::string& line) { kit::SetupLog::line(line); }

std::string tarProgram() { return fs::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar"; }

}  // namespace

std::optional<std::string> findTrustedRuntime(const SetupEnv& env) {
  const auto ours = env.ourBinaries();
  std::vector<std::string> candidates = env.systemCandidates;
  candidates.insert(candidates.end(), ours.begin(), ours.end());
  for (const auto& path : candidates) {
    if (!SetupTools::isExecutableFile(path)) continue;
    if (std::find(ours.begin(), ours.end(), path) == ours.end()) return path;
    if (SetupTools::binaryVerifies(path)) return path;
    log("model-setup: the managed runtime at " + path +
        " did not verify (a killed fetch leaves one behind) — deleting it and fetching again");
    std::error_code ec;
    fs::remove(path, ec);
  }
  return std::nullopt;
}

std::string partialName(int pid) { return prefix() + std::to_string(pid) + ".tgz"; }

std::optional<int> partialPID(const std::string& name) {
  const std::string end = ".tgz";
  if (name.size() <= prefix().size() + end.size() || name.rfind(prefix(), 0) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0)
    return std::nullopt;
  std::string middle = name.substr(prefix().size(), name.size() - prefix().size() - end.size());
  if (!middle.empty() && middle.front() == '+') middle.erase(0, 1);
  if (middle.empty() || middle == "-") return std::nullopt;
  int pid = 0;
  const auto [p, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
  if (ec != std::errc() || p != middle.data() + middle.size()) return std::nullopt;
  return pid;
}

void sweepStrayTarballs(const SetupEnv& env) {
  std::error_code ec;
  for (fs::directory_iterator it(env.tmpDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = partialPID(name);
    if (!pid) continue;
    if (*pid >= 1 && !(::kill(*pid, 0) != 0 && errno == ESRCH)) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    log("model-setup: swept a stray runtime partial (" + name +
        ") — its process is gone and step 1 restarts, so nothing was ever going to resume it");
  }
}

void unpackPinned(const SetupEnv& env, const std::string& archive, const std::string& into, const std::string& pin) {
  std::string got;
  try {
    got = ModelStore::digest(archive);
  } catch (const std::exception&) {
    got = "unreadable";
  }
  std::error_code ec;
  if (got != pin) {
    fs::remove(archive, ec);
    throw SetupError("the downloaded runtime did not match its pinned fingerprint (expected " + pin + ", got " + got + ")");
  }
  const fs::path target(into);
  engine::PrivateFiles::createFolders(target.parent_path().string());
  const std::string staging = target.parent_path().string() + "/." + target.filename().string() + ".unpacking-" +
                              std::to_string(::getpid());
  fs::remove_all(staging, ec);
  engine::PrivateFiles::createFolders(staging);
  try {
    if (!env.tools) throw SetupError("the runtime archive would not unpack (no tool runner)");
    runTool(*env.tools, env, {tarProgram(), "-xzf", archive, "-C", staging, "--no-same-owner"},
            "the runtime archive would not unpack");
    fs::remove_all(target, ec);
    if (ec) throw SetupError("the old runtime folder could not be replaced (" + ec.message() + ")");
    fs::rename(staging, target);
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }
}

std::string fetchRuntime(const SetupEnv& env, const std::function<void(const Transfer&)>& progress) {
  const auto start = std::chrono::steady_clock::now();
  log("telemetry runtime request-start url=" + env.downloadURL);
  const std::string partial = env.tmpDir + "/" + partialName(static_cast<int>(::getpid()));
  int fd = -1;
  bool refused = false, first = true;
  std::optional<std::int64_t> total;
  std::int64_t written = 0;
  std::string buffer;
  buffer.reserve(65536);
  auto lastLine = std::chrono::steady_clock::now();
  auto flush = [&] {
    std::size_t off = 0;
    while (off < buffer.size()) {
      const ssize_t n = ::write(fd, buffer.data() + off, buffer.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError(errno, "writing the runtime download");
      }
      off += static_cast<std::size_t>(n);
    }
    written += static_cast<std::int64_t>(buffer.size());
    buffer.clear();
  };
  auto cleanup = [&] {
    if (fd >= 0) ::close(fd), fd = -1;
    std::error_code ec;
    fs::remove(partial, ec);
  };
  http::StreamLimits limits{env.connectSeconds, env.downloadSeconds, env.stallSeconds, env.maxDownloadBytes};
  try {
    http::stream(
        "GET", env.downloadURL, std::nullopt, limits, &env.cancel,
        [&](const http::Head& head) {
          log("telemetry runtime response host=" + (head.host.empty() ? std::string("?") : head.host) +
              " status=" + std::to_string(head.status) + " elapsed=" + SetupTelemetry::seconds(since(start)) +
              " expected-bytes=" +
              (head.expected < 0 ? "unknown(" + std::to_string(head.expected) + ")" : std::to_string(head.expected)));
          if (head.status != 200) {
            refused = true;
            return false;
          }
          if (head.expected > 0) total = head.expected;
          sweepStrayTarballs(env);
          engine::PrivateFiles::createFolders(env.tmpDir);
          fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
          if (fd < 0) throw SystemError(errno, "opening the runtime download");
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (first) {
            first = false;
            log("telemetry runtime first-byte elapsed=" + SetupTelemetry::seconds(since(start)));
          }
          while (n > 0) {
            const std::size_t take = std::min(n, std::size_t(65536) - buffer.size());
            buffer.append(data, take);
            data += take;
            n -= take;
            if (buffer.size() == 65536) {
              flush();
              progress(Transfer{written, total});
              if (std::chrono::steady_clock::now() - lastLine >= std::chrono::seconds(2)) {
                log(SetupTelemetry::throughput("runtime", written, total, since(start)));
                lastLine = std::chrono::steady_clock::now();
              }
            }
          }
          return true;
        });
    if (refused) throw SetupError("the runtime download was refused — check your connection and retry");
    if (fd < 0) throw SetupError("the runtime download was refused — check your connection and retry");
    flush();
    ::close(fd);
    fd = -1;
    log("telemetry runtime download-done bytes=" + std::to_string(written) + " elapsed=" +
        SetupTelemetry::seconds(since(start)) + " rate=" + SetupTelemetry::rate(written, since(start)));
    const auto unpackStart = std::chrono::steady_clock::now();
    unpackPinned(env, partial, wire::ModelsFolder::namingRuntime(env.support), env.pin);
    log("telemetry runtime unpack-done elapsed=" + SetupTelemetry::seconds(since(unpackStart)));
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
  const std::string binary = env.managedBinary();
  if (!SetupTools::isExecutableFile(binary)) throw SetupError("the unpacked runtime is missing its binary");
  try {
    SetupTools::recordVerified(binary);
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(binary, ec);
    throw SetupError("the downloaded runtime could not be recorded as verified (" + std::string(e.what()) + ")");
  }
  return binary;
}

}  // namespace quorvan::localmodels::RuntimeFetch
