// The shipped mods and what the gateway shows of the installed ones.
//
// ModLibrary reads the library of ready-made mods shipped in the engine's resource bundle
// ("<root>/share/quorvan/Quorvan_QuorvanEngine.bundle/ModLibrary"): one folder per mod
// slug holding "data.md" and "behaviors/<name>.md", each a compiled file with its rev
// stamp line. A read returns every mod or the first fault; it never writes.
// ModInstallDoor installs one shipped mod as memories of kind "mod" at the root scope and
// never overwrites a copy that exists. ModSeed installs the default mods once per store:
// a marker setting records it, so a default the user deleted stays deleted at the next
// start. ModBoard builds the mod board from the registry and the run ledger's rows.
// Stateless, any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanRules/Delivery/Mods/ModHeader.h"
#include "QuorvanRules/Runtime/ModSandbox.h"
#include "QuorvanRules/Runtime/ModRegistry.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::rules {

namespace ModLibrary {
inline constexpr std::string_view bundleName = "Quorvan_QuorvanEngine";
inline constexpr std::string_view directoryName = "ModLibrary";

struct File {
  std::string path;
  std::string bytes;
  std::string text;
  ModFileKind kind = ModFileKind::data;
  std::optional<std::string> behavior;
  friend bool operator==(const File&, const File&) = default;
};
struct ShippedMod {
  std::string slug;
  std::vector<File> files;
  friend bool operator==(const ShippedMod&, const ShippedMod&) = default;
};
struct Fault {
  bool notInstalled = false;
  std::string mod, file, reason;
  std::string message() const;
};
using Shelf = std::variant<std::vector<ShippedMod>, Fault>;

// The library folder inside the bundle found among the resource roots, or none.
std::optional<std::string> directory();
Shelf shipped();
Shelf mods(const std::string& folder);
std::optional<std::pair<ModFileKind, std::optional<std::string>>> placement(const std::string& relativePath);
// The file, or the sentence that refuses it.
std::variant<File, std::string> parse(const std::string& text, const std::string& relativePath);
std::string body(const std::string& text);
}  // namespace ModLibrary

struct ModInstallReply {
  bool ok = false;
  std::string text;
};

class ModInstallDoor {
 public:
  static constexpr std::string_view scope = "/";
  explicit ModInstallDoor(std::shared_ptr<engine::NotesStore> repo,
                          std::function<ModLibrary::Shelf()> shelf = ModLibrary::shipped)
      : repo_(std::move(repo)), shelf_(std::move(shelf)) {}
  ModInstallReply install(const std::string& name, const std::string& writer, engine::Instant now) const;
  static std::string title(const std::string& slug, const std::string& path);

 private:
  std::shared_ptr<engine::NotesStore> repo_;
  std::function<ModLibrary::Shelf()> shelf_;
};

namespace ModSeed {
// The store setting that records that the defaults were installed into this store.
inline constexpr std::string_view marker = "mods_seeded";
const std::vector<std::string>& defaults();
// Installs the default mods when the store's marker is not set, then sets it; a store
// whose marker is set is left alone, so a deleted default is not brought back.
void seedOnce(engine::DataStore& settings, std::shared_ptr<engine::NotesStore> repo, engine::Instant now,
              std::function<ModLibrary::Shelf()> shelf = ModLibrary::shipped);
}  // namespace ModSeed

namespace ModBoard {
wire::ModBoardAnswer board(const std::vector<ModInstallation>& mods, const std::vector<RejectedMod>& rejected,
                           const std::vector<ModRunRow>& runs, const ModRegistry::LaneStateFn& laneState,
                           const ModSandbox* sandbox = nullptr);
}  // namespace ModBoard

}  // namespace quorvan::rules
