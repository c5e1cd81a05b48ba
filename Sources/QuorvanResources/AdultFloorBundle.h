// AdultFloorBundle: points the adult-site floor at the list this installation ships
// ("porn-domains.txt" in the engine's resource bundle, found through the resource-bundle
// lookup) and reads it at once, so the daemon's gate runs on the shipped list rather
// than the built-in seed. Called once at boot, before any gate is built; later calls
// change nothing (the floor is read once per process). Safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace quorvan::resources::AdultFloorBundle {

// Loads the floor from the first root that holds the engine's bundle and answers the
// boot line that says what the floor runs on.
std::string load();
std::string load(const std::vector<std::string>& roots);

}  // namespace quorvan::resources::AdultFloorBundle
