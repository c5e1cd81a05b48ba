#include "Platforms/Linux/MCPLinux/MCPHost.h"

#include <exception>

#include "Platforms/Linux/MCPLinux/PNGFile.h"
#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanFoundations/ExecutableSearch.h"

namespace quorvan::platform {

namespace {

constexpr double kGraceSeconds = 1;
// gio and xdg-open print little; what they print is dropped, never relayed to the
// agent's channel on standard output.
constexpr std::size_t kMaxOutput = 64 * 1024;

void runOpener(const std::vector<std::string>& args, double timeout) {
  const ToolRun run = runTool(args, timeout, kGraceSeconds, kMaxOutput, ToolMode::launcher);
  if (run.notInstalled) throw OpenerUnavailable(args[0] + " is not installed");
  if (run.spawnFailed) throw OpenerUnavailable("could not start " + args[0]);
  if (run.timedOut) throw OpenerUnavailable(args[0] + " did not finish in time and was stopped");
  if (run.exitCode != 0) throw OpenFailed(args[0], run.exitCode);
}

}  // namespace

NoTempDir::NoTempDir() : Error("this computer names no temp folder for the user") {}

OpenFailed::OpenFailed(const std::string& program, std::int32_t status)
    : Error(program + " exited " + std::to_string(status)), status_(status) {}

FileOpener::FileOpener(std::string searchPath, double timeoutSeconds)
    : searchPath_(std::move(searchPath)), timeout_(timeoutSeconds) {}

void FileOpener::open(const std::vector<std::filesystem::path>& files) const {
  if (files.empty()) return;
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(std::filesystem::absolute(f).lexically_normal().string());
  if (auto gio = engine::executableOnPath("gio", searchPath_)) {
    std::vector<std::string> args = {*gio, "open"};
    args.insert(args.end(), paths.begin(), paths.end());
    runOpener(args, timeout_);
    return;
  }
  auto xdgOpen = engine::executableOnPath("xdg-open", searchPath_);
  if (!xdgOpen) throw OpenerUnavailable("neither gio nor xdg-open is installed to open files");
  // xdg-open takes one file a run. Every file is tried; the first failure is reported.
  std::exception_ptr first;
  for (const auto& p : paths) {
    try {
      runOpener({*xdgOpen, p}, timeout_);
    } catch (const Error&) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

namespace MCPHost {

mcp::MCPBridge::FrameToPNG frameToPNG(std::optional<kit::ExportedScreens> screens) {
  return [screens = std::move(screens)](const std::string& frame, std::int64_t moment,
                                        const std::string& window) -> std::filesystem::path {
    if (!screens) throw NoTempDir();
    return screens->write(PNGFile::png(frame), moment, window);
  };
}

mcp::MCPBridge::OpenFiles openFiles(FileOpener opener) {
  return [opener = std::move(opener)](const std::vector<std::filesystem::path>& files) { opener.open(files); };
}

}  // namespace MCPHost
}  // namespace quorvan::platform
