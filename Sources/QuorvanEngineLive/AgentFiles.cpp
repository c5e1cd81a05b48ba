#include "QuorvanEngineLive/AgentFiles.h"

#include <filesystem>

#include "QuorvanFoundations/UserFolders.h"

namespace quorvan::live {

AgentFiles AgentFiles::current() { return AgentFiles{engine::UserFolders::current().home}; }

std::vector<AgentFolderWatch::Folder> AgentFiles::watchedFolders() const {
  auto folderOf = [](const std::string& file) { return std::filesystem::path(file).parent_path().string(); };
  return {{claudeProjects(), true},
          {codexSessions(), true},
          {cursorProjects(), true},
          {folderOf(cursorEditorDatabase()), false},
          {folderOf(opencodeDatabase()), false},
          {folderOf(copilotDatabase()), false}};
}

}  // namespace quorvan::live
