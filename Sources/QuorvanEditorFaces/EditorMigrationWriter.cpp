#include "QuorvanEditorFaces/EditorMigrationWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::editor::EditorMigrationWriter {

namespace {

constexpr const char* kNoBundle =
    "Quorvan is not running from an installed copy (an install root with its bin folder), so there is no quorvan-mcp "
    "here for the migration script "
    "to run its writes through.";

// How many scripts of one move one day may hold before the writer refuses another.
constexpr int kCopiesPerDay = 99;

// mkdir -p: what is created gets 0700; a folder already there keeps its mode.
bool makeFolders(const std::string& folder) {
  auto& fs = engine::FileSeam::current();
  std::string built;
  std::size_t start = 0;
  while (start < folder.size()) {
    auto at = folder.find('/', start);
    std::string piece = folder.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!piece.empty()) {
      built = (built.empty() && folder[0] != '/') ? piece : built + "/" + piece;
      struct stat st {};
      if (fs.inspect(built, &st, true) == 0) {
        if (!S_ISDIR(st.st_mode)) {
          errno = ENOTDIR;
          return false;
        }
      } else if (fs.makeFolder(built, 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return true;
}

bool writeAtomically(const std::string& path, const std::string& text) {
  auto& fs = engine::FileSeam::current();
  std::string temp = path + ".XXXXXX";
  int fd = fs.makeTemporary(temp, O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    auto n = fs.write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && fs.sync(fd) != 0) ok = false;
  int saved = errno;
  ::close(fd);
  if (ok && fs.rename(temp, path) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    fs.remove(temp);
    errno = saved;
  }
  return ok;
}

}  // namespace

std::string directory() { return wire::ClientInstance::dotRootExpanded() + "/migrations"; }

std::string today(engine::Instant now) { return engine::WallClock::dayString(now); }

std::optional<std::string> mcpCommandFor(const std::string& executable) {
  auto root = engine::InstallLayout::rootOf(executable);
  if (!root) return std::nullopt;
  return engine::InstallLayout::binDir(*root) + "/quorvan-mcp";
}

std::optional<std::string> mcpCommand() {
  auto exe = engine::InstallLayout::currentExecutable();
  if (!exe) return std::nullopt;
  return mcpCommandFor(*exe);
}

EditorWriteOutcome write(const EditorScopeMigration& migration, std::string_view day, const std::string& folder,
                         const std::optional<std::string>& mcp) {
  if (migration.refusal) return EditorWriteOutcome::refused(*migration.refusal);
  if (!mcp) return EditorWriteOutcome::refused(kNoBundle);
  int copy = 1;
  std::string file = folder + "/" + migration.scriptName(day, copy);
  auto refusal = [&] {
    return EditorWriteOutcome::refused("Couldn\xE2\x80\x99t write the migration script to " + file + ": " +
                                       std::strerror(errno));
  };
  if (!makeFolders(folder)) return refusal();
  // A script that has been applied keeps its file and its journal: running it again
  // finishes its own moves, and a later script of the same move must neither replace it
  // nor read its journal as its own. One never applied is simply replaced.
  auto& fs = engine::FileSeam::current();
  while (true) {
    struct stat st {};
    if (fs.inspect(file + ".journal", &st, false) != 0) {
      if (errno == ENOENT) break;
      return refusal();
    }
    if (++copy > kCopiesPerDay) {
      errno = EEXIST;
      return refusal();
    }
    file = folder + "/" + migration.scriptName(day, copy);
  }
  if (!writeAtomically(file, migration.script(day, *mcp, copy))) return refusal();
  ::chmod(file.c_str(), 0755);  // a failure here leaves the script as written
  return EditorWriteOutcome::wrote(file);
}

}  // namespace quorvan::editor::EditorMigrationWriter
