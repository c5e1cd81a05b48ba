#include "QuorvanMCP/CallCeilings.h"

namespace quorvan::mcp::CallCeilings {

namespace {

const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> tooManyFilters(const std::string& tool, const Json& args, const char* key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_object() || v->size() <= maxFilterKeys) return std::nullopt;
  return tool + "'s '" + key + "' has " + std::to_string(v->size()) +
         " keys \u2014 far too many; filters are a handful of short fields.";
}

}  // namespace

std::optional<std::string> fault(const std::string& tool, const Json& args) {
  for (const char* key : {"filters", "set"})
    if (auto refusal = tooManyFilters(tool, args, key)) return refusal;
  if (const Json* unset = member(args, "unset"); unset != nullptr && unset->is_array() && unset->size() > maxFilterKeys)
    return tool + "'s 'unset' names " + std::to_string(unset->size()) + " keys \u2014 far too many.";
  if (tool == "search" || tool == "grep" || tool == "meeting_search") {
    const Json* query = member(args, "query");
    if (query != nullptr && query->is_string() && query->get_ref<const std::string&>().size() > maxQueryBytes)
      return tool + "'s 'query' is too long (max " + std::to_string(maxQueryBytes / 1024) +
             " KB) \u2014 search for a few words, not a document.";
  }
  if (const Json* screens = member(args, "screens");
      screens != nullptr && screens->is_array() && screens->size() > maxScreens)
    return tool + " opens at most " + std::to_string(maxScreens) + " screens at once (got " +
           std::to_string(screens->size()) + ").";
  return std::nullopt;
}

}  // namespace quorvan::mcp::CallCeilings
