#include "QuorvanResources/RunbookFolder.h"

#include "QuorvanEngine/Interface/MCP/Runbooks.h"
#include "QuorvanResources/ResourceBundle.h"

namespace quorvan::resources {

std::optional<std::string> runbookFolder() { return runbookFolder(ResourceBundle::roots()); }

std::optional<std::string> runbookFolder(const std::vector<std::string>& roots) {
  return engine::Runbooks::directory(ResourceBundle::find(std::string(engine::Runbooks::bundleName), roots));
}

}  // namespace quorvan::resources
