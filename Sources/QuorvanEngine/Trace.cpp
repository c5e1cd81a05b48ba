#include "QuorvanEngine/Trace.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "QuorvanEngine/DaemonLogScrub.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanEngine/TraceFile.h"

namespace quorvan::engine {

namespace {

struct Sink {
  std::shared_ptr<TraceFile> file;
  std::string daemonLog;
};

std::mutex sinkLock;  // guards sink
Sink sink;            // resolved on first use, or set by redirect

Sink currentSink() {
  std::lock_guard<std::mutex> g(sinkLock);
  if (!sink.file) {
    const UserFolders folders = UserFolders::current();
    const char* env = std::getenv("QUORVAN_TRACE_FILE");
    const bool fromEnvironment = env && *env;
    sink.file = std::make_shared<TraceFile>(Trace::resolvePath(env, folders.logsDir()), TraceFile::maxBytes,
                                            /*createFolder=*/!fromEnvironment);
    sink.daemonLog = folders.logsDir() + "/" + std::string(Instance::daemonLogName);
  }
  return sink;
}

void wipeAndScrub() {
  Sink s = currentSink();
  s.file->wipe();
  DaemonLogScrub::run(s.daemonLog);
}

}  // namespace

std::string Trace::resolvePath(const char* environmentValue, const std::string& logsDir) {
  if (environmentValue && *environmentValue) return environmentValue;
  return logsDir + "/" + std::string(Instance::traceLogName);
}

void Trace::redirect(std::string tracePath, std::string daemonLogPath) {
  auto file = std::make_shared<TraceFile>(std::move(tracePath));
  std::lock_guard<std::mutex> g(sinkLock);
  sink.file = std::move(file);
  sink.daemonLog = std::move(daemonLogPath);
}

void Trace::write(std::string_view tag, const std::string& message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 12);
  line.append("quorvan [").append(tag).append("] ").append(message).push_back('\n');
  currentSink().file->write(line);
}

void Trace::setEnabled(bool enabled) {
  if (enabled) {
    currentSink().file->reopenForBusiness();
    on_.store(true, std::memory_order_release);
  } else {
    on_.store(false, std::memory_order_release);
    wipeAndScrub();
  }
}

void Trace::eraseLog() { wipeAndScrub(); }

std::string Trace::path() { return currentSink().file->path(); }
std::string Trace::daemonLogPath() { return currentSink().daemonLog; }
bool Trace::exists() { return currentSink().file->exists(); }

}  // namespace quorvan::engine
