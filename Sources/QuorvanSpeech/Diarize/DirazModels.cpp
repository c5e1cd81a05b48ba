#include "QuorvanSpeech/Diarize/DirazModels.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/UserFolders.h"

namespace quorvan::speech {

namespace fs = std::filesystem;

std::string DirazModels::directory(const std::vector<std::string>& args) {
  const auto it = std::find(args.begin(), args.end(), "--models");
  if (it == args.end() || it + 1 == args.end()) return defaultDirectory();
  return *(it + 1);
}

std::string DirazModels::defaultDirectory() {
  return engine::UserFolders::current().supportParent() + "/Quorvan/models/voices/diraz";
}

std::optional<DirazModels> DirazModels::resolve(const std::string& folder) {
  std::error_code ec;
  const fs::path e = fs::path(folder) / embeddingFile, s = fs::path(folder) / segmentationFile;
  if (!fs::exists(e, ec) || !fs::exists(s, ec)) return std::nullopt;
  return DirazModels{e.string(), s.string()};
}

void DirazModels::writeBuiltIn(const std::string& folder) {
  fs::create_directories(folder);
  std::ofstream(fs::path(folder) / segmentationFile) << R"({"backend": "webrtc-vad", "mode": 2})" << "\n";
  std::ofstream(fs::path(folder) / embeddingFile) << R"({"backend": "logmel-stats", "dim": 192})" << "\n";
  if (!resolve(folder)) throw Error("cannot write the model descriptors into " + folder);
}

}  // namespace quorvan::speech
