#include "QuorvanEngineLive/AgentFiles.h"

#include "QuorvanFoundations/UserFolders.h"

namespace quorvan::live {

AgentFiles AgentFiles::current() { return AgentFiles{engine::UserFolders::current().home}; }

}  // namespace quorvan::live
