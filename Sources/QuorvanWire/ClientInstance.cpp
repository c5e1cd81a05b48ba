#include "QuorvanWire/ClientInstance.h"

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Instance.h"

namespace quorvan::wire::ClientInstance {

std::string dotRootExpanded() { return engine::UserFolders::current().home + "/" + std::string(dotRootName); }

std::string runbooksRootExpanded() { return dotRootExpanded() + "/runbooks"; }

// The path rules live once, in the engine's table; the names above are the twin.
std::string daemonLogPath(std::string_view home) { return engine::Instance::daemonLogPath(home); }

std::string supportRoot(std::string_view support) { return std::string(support) + "/" + std::string(supportDirName); }

bool isUnderAnySupportRoot(std::string_view path) { return engine::Instance::isUnderAnySupportRoot(path); }

}  // namespace quorvan::wire::ClientInstance
