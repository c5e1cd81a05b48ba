#include "QuorvanEngine/Data/StoreMode.h"

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::engine::StoreMode {

void bornPrivate(const std::string& path) noexcept { PrivateFiles::createExclusive(path, file); }

void write(std::string_view bytes, const std::string& toFile) {
  auto slash = toFile.find_last_of('/');
  if (slash != std::string::npos && slash > 0) PrivateFiles::createFolders(toFile.substr(0, slash), folder);
  // The temporary file is created 0600 and keeps that mode through the rename.
  PrivateFiles::writeAtomically(toFile, bytes, file);
}

void write(const Bytes& bytes, const std::string& toFile) {
  write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), toFile);
}

}  // namespace quorvan::engine::StoreMode
