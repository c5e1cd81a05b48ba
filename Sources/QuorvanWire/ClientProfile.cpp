#include "QuorvanWire/ClientProfile.h"

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::wire {

static_assert(ClientStoreMode::folder == engine::PrivateFiles::folderMode);
static_assert(ClientStoreMode::file == engine::PrivateFiles::fileMode);

void ClientStoreMode::write(std::string_view data, const std::string& path) {
  engine::PrivateFiles::writePrivate(path, data);
}

}  // namespace quorvan::wire
