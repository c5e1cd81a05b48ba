// ResourceBundle: finds a named resource bundle, a folder "<name>.bundle" of read-only
// resources (the engine's "Quorvan_QuorvanEngine" with the adult-domain list, the
// runbooks and the mod library; the settings app's artwork).
//
// Search roots, in order: the resources folder of the install root that holds the
// running executable (<root>/share/quorvan for a program in <root>/bin or
// <root>/libexec/quorvan), then the executable's own folder (a plain executable lying
// beside its bundles, as in a build tree). `find` reports absence; `require` stops the
// process when a caller cannot run without the bundle. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::resources {

namespace ResourceBundle {

// The install root's resources folder for an executable inside an install root.
std::optional<std::string> appResources(const std::string& forExecutable);

// The search roots of this process, or of the given executable.
std::vector<std::string> roots();
std::vector<std::string> roots(const std::optional<std::string>& executable);

// root + "/" + name + ".bundle" for each root, in order.
std::vector<std::string> candidates(const std::string& name);
std::vector<std::string> candidates(const std::string& name, const std::vector<std::string>& roots);

// The first candidate that is a folder.
std::optional<std::string> find(const std::string& name);
std::optional<std::string> find(const std::string& name, const std::vector<std::string>& roots);

// As find; when nothing is found the process stops with the message
// "could not load resource bundle <name>.bundle — tried:" and each candidate on its
// own line indented by two spaces.
std::string require(const std::string& name);
std::string require(const std::string& name, const std::vector<std::string>& roots);

// The fatal message of `require` (for logging before stopping, and for tests).
std::string missingMessage(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace ResourceBundle

}  // namespace quorvan::resources
