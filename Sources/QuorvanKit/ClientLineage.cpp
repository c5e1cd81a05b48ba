#include "QuorvanKit/ClientLineage.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::kit {

ClientLineage ClientLineage::judge(bool executableReplaced, const std::optional<std::string>& occupantBundleID,
                                   const std::optional<std::string>& occupantVersion) {
  if (!executableReplaced || !occupantBundleID) return foreign();
  const std::string& id = *occupantBundleID;
  const std::string fam(family);
  if (id == fam || (id.size() > fam.size() && id.compare(0, fam.size(), fam) == 0 && id[fam.size()] == '.'))
    return stale(occupantVersion);
  return foreign();
}

std::optional<ClientLineage::Occupant> ClientLineage::occupantBundle(const std::string& executable) {
  auto root = engine::InstallLayout::rootOf(executable);
  if (!root) return std::nullopt;
  auto bytes = engine::PrivateFiles::read(engine::InstallLayout::shareDir(*root) + "/install.json");
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Occupant o;
  if (auto it = j.find("identifier"); it != j.end() && it->is_string()) o.id = it->get<std::string>();
  if (auto it = j.find("version"); it != j.end() && it->is_string()) {
    o.version = it->get<std::string>();
  } else if (auto b = j.find("build"); b != j.end() && b->is_string()) {
    o.version = b->get<std::string>();
  }
  return o;
}

std::optional<long long> ClientLineage::processStartMicros() {
  auto micros = engine::processStartEpochMicros(::getpid());
  if (!micros) return std::nullopt;
  return static_cast<long long>(*micros);
}

bool ClientLineage::executableReplaced(const std::string& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return false;
  auto start = processStartMicros();
  if (!start) return false;
  const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000LL + st.st_mtim.tv_nsec / 1000;
  return modified > *start;
}

ClientLineage ClientLineage::probe(const std::optional<std::string>& executablePath) {
  if (!executablePath) return foreign();
  auto occupant = occupantBundle(*executablePath);
  const bool replaced = executableReplaced(*executablePath);
  return judge(replaced, occupant ? occupant->id : std::nullopt, occupant ? occupant->version : std::nullopt);
}

}  // namespace quorvan::kit
