#include "QuorvanDaemon/FileLock.h"

#include <cstdio>

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::daemon {

void SupportDirLive::ensure() {
  engine::PrivateFiles::createFolders(root_);
  auto result = store::StoreFiles::makePrivateAtBoot(root_);
  if (auto banner = result.banner()) std::printf("%s\n", banner->c_str());
}

}  // namespace quorvan::daemon
