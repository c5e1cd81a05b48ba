#include "QuorvanLocalModels/ModelServer.h"

#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Json.h"
#include "QuorvanLocalModels/internal/Http.h"

namespace quorvan::localmodels {

namespace {

constexpr long kTimeoutMs = 2000;
// A model list is a few kilobytes; a server that sends far more is not the model server.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

// The whole body of a GET answered with status 200, or absent.
std::optional<std::string> fetch(const std::string& url) {
  const auto reply = http::exchange("GET", url, std::nullopt, kTimeoutMs / 1000.0, kMaxBody);
  if (!reply.answered || reply.status != 200) return std::nullopt;
  return reply.body;
}

}  // namespace

// The model list the server answered, or absent when what answered is not it.
std::optional<Json> modelList(std::string_view base) {
  auto body = fetch(std::string(base) + "/api/tags");
  if (!body) return std::nullopt;
  Json list = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!list.is_object()) return std::nullopt;
  auto models = list.find("models");
  if (models == list.end() || !models->is_array()) return std::nullopt;
  return list;
}

bool answers(std::string_view base) { return modelList(base).has_value(); }

bool ready(std::string_view base) {
  const auto list = modelList(base);
  if (!list) return false;
  const auto models = list->find("models");
  std::vector<std::string> names;
  for (const auto& model : *models) {
    if (!model.is_object()) return false;
    auto name = model.find("name");
    if (name != model.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return wire::LocalModel::ready(names);
}

}  // namespace quorvan::localmodels
