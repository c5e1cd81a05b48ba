// The two host operations the MCP server hands its bridge for the screen tools:
// writing a stored frame as a PNG file in the exported-screens folder, and opening
// files for the user with `gio open FILE...` (one `xdg-open FILE` per file where gio
// is missing). Programs run from an argument vector, never through a shell, with a
// deadline; both operations may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanKit/ExportedScreens.h"
#include "QuorvanMCP/MCPBridge.h"

namespace quorvan::platform {

// The system names no per-user temporary folder, so no frame can be exported.
class NoTempDir : public Error {
 public:
  NoTempDir();
};

// The opener ran and exited with a status other than 0.
class OpenFailed : public Error {
 public:
  OpenFailed(const std::string& program, std::int32_t status);
  std::int32_t status() const { return status_; }

 private:
  std::int32_t status_;
};

// The opener could not be found, started or finished in time.
class OpenerUnavailable : public Error {
 public:
  using Error::Error;
};

class FileOpener {
 public:
  // `searchPath`: the PATH list gio and xdg-open are looked up on.
  explicit FileOpener(std::string searchPath, double timeoutSeconds = 15);
  // Opens the files in order; nothing to do for an empty list. Throws OpenFailed or
  // OpenerUnavailable. Each file is passed as an absolute path, so no name reads as
  // an option. What the opener started keeps running after it exits.
  void open(const std::vector<std::filesystem::path>& files) const;

 private:
  std::string searchPath_;
  double timeout_;
};

namespace MCPHost {
// PNG bytes of the frame written through `screens`; NoTempDir without a folder.
mcp::MCPBridge::FrameToPNG frameToPNG(std::optional<kit::ExportedScreens> screens);
mcp::MCPBridge::OpenFiles openFiles(FileOpener opener);
}  // namespace MCPHost

}  // namespace quorvan::platform
