#include "QuorvanLocalModels/SetupTools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanWire/LocalModel.h"

namespace quorvan::localmodels::SetupTools {

namespace fs = std::filesystem;

std::optional<std::string> instanceRootOf(const std::string& storePath) {
  std::vector<std::string> parts;
  for (const auto& p : fs::path(storePath)) parts.push_back(p.string());
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i] == wire::ModelsFolder::modelsRootName) at = i;
  if (!at || *at == 0) return std::nullopt;
  fs::path root;
  for (std::size_t i = 0; i < *at; ++i) root /= parts[i];
  return root.string();
}

void makeModelsDir(const std::string& path) {
  if (auto root = instanceRootOf(path)) {
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == "Models")
        throw SetupError(
            "the old Models folder is still in the instance root, and on this volume it IS `models` — a store made "
            "now would land inside it; the layout migration parks it first");
    }
  }
  engine::PrivateFiles::createFolders(path);
}

std::optional<std::string> modelsDirForWrite(const SetupEnv& env, const std::optional<std::string>& unitText) {
  if (!unitText) return env.ourStore();
  auto unit = HostAgent::parse(*unitText);
  if (!unit) return std::nullopt;
  auto it = unit->environment.find("OLLAMA_MODELS");
  if (it == unit->environment.end()) return std::nullopt;
  return it->second;
}

std::string ollamaStore(const SetupEnv& env, const std::optional<std::string>& unitText) {
  auto dir = modelsDirForWrite(env, unitText);
  return dir && !dir->empty() ? *dir : env.defaultStore();
}

std::optional<std::string> supervisedBinary(const std::optional<std::string>& unitText) {
  if (!unitText) return std::nullopt;
  auto unit = HostAgent::parse(*unitText);
  if (!unit || unit->exec.empty() || unit->exec.front().empty()) return std::nullopt;
  return unit->exec.front();
}

std::string verificationRecord(const std::string& binary) { return binary + ".sha256"; }

void recordVerified(const std::string& binary) {
  engine::PrivateFiles::writeAtomically(verificationRecord(binary), engine::Sha256::fileHex(binary) + "\n");
}

bool binaryVerifies(const std::string& binary) {
  auto recorded = engine::PrivateFiles::readRegular(verificationRecord(binary), 256);
  if (!recorded) return false;
  while (!recorded->empty() && (recorded->back() == '\n' || recorded->back() == ' ')) recorded->pop_back();
  try {
    return *recorded == engine::Sha256::fileHex(binary);
  } catch (const std::exception&) {
    return false;
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace quorvan::localmodels::SetupTools
