// Saves the script of a planned scope move as an executable file in the migrations
// folder of the dot folder (~/.quorvan/migrations), with the path of the installed MCP
// server written into it. A script of the same name that has been applied (its journal
// lies beside it) is never replaced: the new one is numbered. Refuses, writing nothing, when the editor does not run from
// an installed copy (no quorvan-mcp to name). Every failure is a sentence, never an
// exception. Synchronous; called on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEditorFaces/EditorScopesModel.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::editor::EditorMigrationWriter {

// <home>/.quorvan/migrations for the user folders in force. Touches no disk.
std::string directory();
// The local day of an instant as "yyyy-MM-dd".
std::string today(engine::Instant now);
// <install root>/bin/quorvan-mcp of the running executable's install root; none when
// the program runs from anywhere else (a build folder). Existence is not checked.
std::optional<std::string> mcpCommand();
// The same, for a given executable path.
std::optional<std::string> mcpCommandFor(const std::string& executable);
EditorWriteOutcome write(const EditorScopeMigration& migration, std::string_view day, const std::string& folder,
                         const std::optional<std::string>& mcp);

}  // namespace quorvan::editor::EditorMigrationWriter
