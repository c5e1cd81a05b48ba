#include "QuorvanSettingsApp/JourneyWiringReceipt.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::settings::JourneyWiringReceipt {

std::string path(std::string_view support) { return wire::ClientInstance::supportRoot(support) + "/" + std::string(wiredFileName); }

std::optional<std::vector<std::string>> read(const std::string& at) {
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  const auto bytes = engine::PrivateFiles::readRegular(at, maxFileBytes);
  if (!bytes) return std::nullopt;
  try {
    const auto doc = nlohmann::json::parse(*bytes);
    if (!doc.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : doc) {
      if (!v.is_string()) return std::nullopt;
      out.push_back(v.get<std::string>());
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write(const std::vector<std::string>& ids, const std::string& to) {
  if (ids.empty()) {
    std::remove(to.c_str());
    return;
  }
  try {
    engine::PrivateFiles::writePrivate(to, nlohmann::json(ids).dump());
  } catch (const std::exception&) {
    // The old receipt stays; the model still holds the list for this window's life.
  }
}

}  // namespace quorvan::settings::JourneyWiringReceipt
