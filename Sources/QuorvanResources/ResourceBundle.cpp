#include "QuorvanResources/ResourceBundle.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "QuorvanFoundations/InstallLayout.h"

namespace quorvan::resources::ResourceBundle {

namespace fs = std::filesystem;
using namespace quorvan::engine;

std::optional<std::string> appResources(const std::string& forExecutable) {
  auto root = InstallLayout::rootOf(forExecutable);
  if (!root) return std::nullopt;
  return InstallLayout::shareDir(*root);
}

std::vector<std::string> roots() { return roots(InstallLayout::currentExecutable()); }

std::vector<std::string> roots(const std::optional<std::string>& executable) {
  std::vector<std::optional<std::string>> collected;
  if (executable) {
    collected.push_back(appResources(*executable));
    fs::path folder = fs::path(*executable).parent_path();
    if (!folder.empty()) collected.push_back(folder.string());
  }
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto& entry : collected) {
    if (!entry) continue;
    std::string standard = fs::path(*entry).lexically_normal().string();
    while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
    bool duplicate = false;
    for (const auto& s : seen) duplicate = duplicate || s == standard;
    if (duplicate) continue;
    seen.push_back(standard);
    out.push_back(*entry);
  }
  return out;
}

std::vector<std::string> candidates(const std::string& name) { return candidates(name, roots()); }

std::vector<std::string> candidates(const std::string& name, const std::vector<std::string>& rootList) {
  std::vector<std::string> out;
  out.reserve(rootList.size());
  for (const auto& root : rootList) out.push_back(root + "/" + name + ".bundle");
  return out;
}

std::optional<std::string> find(const std::string& name) { return find(name, roots()); }

std::optional<std::string> find(const std::string& name, const std::vector<std::string>& rootList) {
  for (const auto& candidate : candidates(name, rootList)) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string missingMessage(const std::string& name, const std::vector<std::string>& tried) {
  std::string message = "could not load resource bundle " + name + ".bundle \u2014 tried:\n";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    message += "  " + tried[i];
    if (i + 1 < tried.size()) message += "\n";
  }
  return message;
}

std::string require(const std::string& name) { return require(name, roots()); }

std::string require(const std::string& name, const std::vector<std::string>& rootList) {
  if (auto found = find(name, rootList)) return *found;
  std::string message = missingMessage(name, candidates(name, rootList));
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvan::resources::ResourceBundle
