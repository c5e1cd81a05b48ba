#include "QuorvanWire/LocalModel.h"

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::wire {

bool LocalModel::ready(const std::vector<std::string>& among) {
  const std::string_view base = titleModel.substr(0, titleModel.find(':'));
  for (const auto& name : among) {
    if (name == titleModel) return true;
    if (name.size() > base.size() && std::string_view(name).starts_with(base) && name[base.size()] == ':') return true;
  }
  return false;
}

std::string ModelsFolder::defaultSupport() { return engine::UserFolders::current().dataHome; }

std::string ModelsFolder::root(std::string_view support) {
  return ClientInstance::supportRoot(support) + "/" + std::string(modelsRootName);
}
std::string ModelsFolder::naming(std::string_view support) { return root(support) + "/" + std::string(namingDirName); }
std::string ModelsFolder::namingRuntime(std::string_view support) {
  return naming(support) + "/" + std::string(runtimeDirName);
}
std::string ModelsFolder::namingBinary(std::string_view support) { return namingRuntime(support) + "/bin/ollama"; }
std::string ModelsFolder::namingStore(std::string_view support) { return naming(support) + "/store"; }
std::string ModelsFolder::speech(std::string_view support) { return root(support) + "/" + std::string(speechDirName); }
std::string ModelsFolder::voices(std::string_view support) { return root(support) + "/" + std::string(voicesDirName); }

}  // namespace quorvan::wire
