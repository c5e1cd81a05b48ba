// CursorVersion: which Cursor is installed, for the warning that Cursor was updated
// after the wiring was proven. The installation is found through a desktop entry's
// Exec= line (its program's real folder must hold resources/app/package.json); an
// AppImage or no entry at all gives no installation, which only suppresses the
// warning. Reads files only; never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::connectors::CursorVersion {

// The installation folder named by the first Cursor desktop entry in the folders.
std::optional<std::string> installation(const std::vector<std::string>& applicationFolders);
// The "version" of <installation>/resources/app/package.json, when it is a non-blank string.
std::optional<std::string> read(const std::optional<std::string>& installation);

}  // namespace quorvan::connectors::CursorVersion
