#include "QuorvanKit/UserDefaults.h"

#include <nlohmann/json.hpp>

#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::kit {

namespace {

constexpr std::size_t kMaxSuiteBytes = 1 << 20;

// The suite's object: empty when there is no file, none when the file is not an object.
std::optional<nlohmann::json> load(const std::string& path) {
  if (!engine::PrivateFiles::modeOf(path)) return nlohmann::json::object();
  auto bytes = engine::PrivateFiles::readRegular(path, kMaxSuiteBytes);
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

template <class T>
bool store(const std::string& path, std::string_view key, const T& value) {
  auto j = load(path);
  if (!j) return false;
  (*j)[std::string(key)] = value;
  try {
    engine::PrivateFiles::writePrivate(path, j->dump());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::string UserDefaults::suitePath(std::string_view home, std::string_view suite) {
  return std::string(home) + "/.config/Quorvan/" + std::string(suite) + ".json";
}

std::optional<UserDefaults> UserDefaults::open(std::string path) {
  if (!load(path)) return std::nullopt;
  return UserDefaults(std::move(path));
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto j = load(path_);
  if (!j) return std::nullopt;
  auto it = j->find(std::string(key));
  if (it == j->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> UserDefaults::text(std::string_view key) const {
  auto j = load(path_);
  if (!j) return std::nullopt;
  auto it = j->find(std::string(key));
  if (it == j->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool UserDefaults::setBoolean(std::string_view key, bool value) const { return store(path_, key, value); }
bool UserDefaults::setText(std::string_view key, std::string_view value) const {
  return store(path_, key, std::string(value));
}

void UpdateOptIn::write(bool value, std::string_view menubarID, std::string_view home) {
  if (auto suite = UserDefaults::open(UserDefaults::suitePath(home, menubarID))) suite->setBoolean(key, value);
}

}  // namespace quorvan::kit
