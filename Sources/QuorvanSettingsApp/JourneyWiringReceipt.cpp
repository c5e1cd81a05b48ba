#include "QuorvanSettingsApp/JourneyWiringReceipt.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::settings::JourneyWiringReceipt {

std::string path(std::string_view support) { return wire::ClientInstance::supportRoot(support) + "/" + std::string(wiredFileName); }

std::vector<std::string> read(const std::string& at) {
  const auto bytes = engine::PrivateFiles::readRegular(at, maxFileBytes);
  if (!bytes) return {};
  try {
    const auto doc = nlohmann::json::parse(*bytes);
    if (!doc.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& v : doc) {
      if (!v.is_string()) return {};
      out.push_back(v.get<std::string>());
    }
    return out;
  } catch (const std::exception&) {
    return {};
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
