// AgentFiles: where the AI coding agents keep the chats the live layer reads, under
// one home folder. The live layer only ever reads these paths: it never creates,
// changes or deletes anything in the agents' folders or databases, and a missing
// folder or file means the agent is not installed (the readers then give less,
// never an error). Plain value; paths are not checked here.
#pragma once

#include <string>
#include <vector>

#include "QuorvanEngineLive/AgentFolderWatch.h"

namespace quorvan::live {

struct AgentFiles {
  std::string home;

  static AgentFiles forHome(std::string home) { return AgentFiles{std::move(home)}; }
  // The home in force (UserFolders::current()).
  static AgentFiles current();

  // Claude Code: JSON-lines transcripts and sub-agent records.
  std::string claudeProjects() const { return home + "/.claude/projects"; }
  // Codex: JSON-lines rollout files and the session index.
  std::string codexSessions() const { return home + "/.codex/sessions"; }
  std::string codexSessionIndex() const { return home + "/.codex/session_index.jsonl"; }
  // Cursor's command-line agent: transcripts and chat identifiers.
  std::string cursorProjects() const { return home + "/.cursor/projects"; }
  std::string cursorChats() const { return home + "/.cursor/chats"; }
  // SQLite databases (possibly in write-ahead-log mode while read).
  std::string cursorEditorDatabase() const { return home + "/.config/Cursor/User/globalStorage/state.vscdb"; }
  std::string opencodeDatabase() const { return home + "/.local/share/opencode/opencode.db"; }
  std::string copilotDatabase() const { return home + "/.copilot/session-store.db"; }

  // The folders a write into which may be a new transcript line: the transcript trees
  // whole, and the databases' own folders (their write-ahead logs change there).
  std::vector<AgentFolderWatch::Folder> watchedFolders() const;
};

}  // namespace quorvan::live
