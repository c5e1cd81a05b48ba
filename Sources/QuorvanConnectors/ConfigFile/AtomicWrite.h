// AtomicWrite: replacing one file's bytes so that a reader, or a crash, sees either
// the old file or the new one, never an empty or half-written file. The bytes go to
// ".<name>.quorvan-<UUID>.tmp" beside the target, which is flushed (fsync) before it
// is renamed onto the target, and the folder is flushed after the rename. An existing
// target's permission bits carry over; a new file gets the default ones. Every write,
// flush and rename goes through the file seam, so tests can fail each step.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvan::connectors::AtomicWrite {

// Throws ConfigFileError; an exception thrown by `beforeRename` (it runs after the
// temporary file is complete, just before the rename) abandons the write and passes on.
void write(std::string_view bytes, const std::string& path, const std::function<void()>& beforeRename = {});

// Removes a file and flushes its folder; throws ConfigFileError.
void remove(const std::string& path);

// Flushes a folder so that a rename or removal in it survives a crash; false on failure.
bool syncFolder(const std::string& folder);

}  // namespace quorvan::connectors::AtomicWrite
