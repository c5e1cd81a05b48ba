// AtomicWrite: replacing one file's bytes so that a reader, or a crash, sees either
// the old file or the new one, never an empty or half-written file. The bytes go to
// ".<name>.quorvan-<UUID>.tmp" beside the target, which is flushed (fsync) before it
// is renamed onto the target, and the folder is flushed after the rename. An existing
// target's permission bits carry over; a new file gets the default ones. Every write,
// flush and rename goes through the file seam, so tests can fail each step.
#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>
#include <string>
#include <string_view>

namespace quorvan::connectors::AtomicWrite {

// Throws ConfigFileError; an exception thrown by `beforeRename` (it runs after the
// temporary file is complete, just before the rename) abandons the write and passes on.
// `mode`, when given, is the new file's permission bits, whatever the old file's were.
void write(std::string_view bytes, const std::string& path, const std::function<void()>& beforeRename = {},
           std::optional<mode_t> mode = std::nullopt);

// The name of a temporary file for the target: ".<name>.quorvan-<UUID>.tmp" beside it.
std::string temporaryFor(const std::string& path);

// Removes the temporary files beside the target that writes to it left behind (a
// process killed before its rename). Only for a caller that holds the lock on the
// target, or it could take away another process's file just before its rename.
void sweep(const std::string& path);

// Removes a file and flushes its folder; throws ConfigFileError.
void remove(const std::string& path);

// Flushes a folder so that a rename or removal in it survives a crash; false on failure.
bool syncFolder(const std::string& folder);

}  // namespace quorvan::connectors::AtomicWrite
