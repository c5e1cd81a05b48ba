#include "QuorvanKit/InstallUndo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit::InstallUndo {

namespace {

bool there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<Item> removes(std::string_view home, std::string_view supportParent) {
  const std::string unit = LoginItems::daemonAgentUnitPath(home);
  const std::string unitFolder = unit.substr(0, unit.rfind('/'));
  const std::vector<Item> all{
      {LoginItems::autostartEntryPath(home), "the login item that starts Quorvan when you log in"},
      {unit, "the service that runs Quorvan's recorder"},
      {unitFolder + "/default.target.wants/" + LoginItems::daemonAgentUnitName(),
       "the link that starts that service when you log in"},
      {TermsReceipt::path(supportParent), "your agreement to the terms (you are asked again next time)"},
      {RecoveryKeyReceipt::path(supportParent), "the mark that you wrote the twelve words down"},
      {MicrophoneWaiver::path(supportParent), "the mark that this computer has no microphone"},
      {AgentsLater::path(supportParent), "the mark that AI apps are plugged in later"},
  };
  std::vector<Item> out;
  for (const auto& item : all)
    if (there(item.path)) out.push_back({item.path, item.line + " (" + item.path + ")"});
  return out;
}

std::vector<std::string> keeps(std::string_view supportParent) {
  const std::string folder = wire::ClientInstance::supportRoot(supportParent);
  if (!there(folder + "/data.db")) return {};
  return {"the memory recorded during setup, in " + folder + " (delete that folder to remove it too)"};
}

std::vector<std::string> perform(const std::vector<Item>& items, const std::function<void(const std::string&)>& log) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (::unlink(item.path.c_str()) == 0 || errno == ENOENT) {
      out.push_back(item.line);
      if (log) log("cancel-install: removed " + item.path);
    } else if (log) {
      log("cancel-install: could NOT remove " + item.path + ": " + std::strerror(errno));
    }
  }
  return out;
}

}  // namespace quorvan::kit::InstallUndo
