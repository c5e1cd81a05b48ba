// ConfigPath: where a change to an agent's file really lands. A settings file that is
// a symbolic link is written through the link, so the link stays a link and the
// temporary file and backup copies lie beside the real file. Never fails.
#pragma once

#include <string>

namespace quorvan::connectors::ConfigPath {

// The real path; for a file that does not exist yet, its folder's real path plus the
// name; the path unchanged when neither resolves.
std::string canonical(const std::string& path);

// The folder part of a path ("/" for a file at the root, "." for a bare name).
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

}  // namespace quorvan::connectors::ConfigPath
