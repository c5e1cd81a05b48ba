#include "QuorvanResources/AdultFloorBundle.h"

#include "QuorvanEngine/Interface/MCP/Runbooks.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanResources/ResourceBundle.h"

namespace quorvan::resources::AdultFloorBundle {

std::string load() { return load(ResourceBundle::roots()); }

std::string load(const std::vector<std::string>& roots) {
  const auto bundle = ResourceBundle::find(std::string(engine::Runbooks::bundleName), roots);
  if (bundle) engine::AdultFloor::useBundle(*bundle);
  const auto& domains = engine::AdultFloor::bundled();
  if (domains == engine::AdultFloor::seed())
    return "quorvan:   adult floor → the built-in seed of " + std::to_string(domains.size()) +
           " domains (no usable porn-domains.txt" + (bundle ? " in " + *bundle : std::string(" — no engine bundle")) + ")";
  return "quorvan:   adult floor → " + std::to_string(domains.size()) + " domains from " +
         (bundle ? *bundle + "/porn-domains.txt" : std::string("the bundle read earlier"));
}

}  // namespace quorvan::resources::AdultFloorBundle
