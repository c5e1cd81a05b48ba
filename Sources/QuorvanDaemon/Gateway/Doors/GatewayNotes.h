// The notes door: the part of the gateway that changes the memory. Adds, edits,
// patches, re-tags and deletes notes, files them in the scope tree, maps working
// folders to scopes, pins an agent's scope and answers the scope listings; passes the
// self-names and mod-install requests on to their own doors. Synchronous, never
// throws: every refusal is one `failure` sentence, and a store error becomes
// "<operation> failed: " + its description.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Notes/SessionStore.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanRules/Delivery/Mods/DeclaredPaths.h"
#include "QuorvanRules/Delivery/RulesFileDoor.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

using rules::RulesFileDoor;

// The names the user goes by.
class SelfNamesDoor {
 public:
  virtual ~SelfNamesDoor() = default;
  virtual wire::GatewayResponse replace(const std::vector<std::string>& names) = 0;
  virtual wire::GatewayResponse read() = 0;
};

struct GatewayNotes {
  using Reply = wire::GatewayResponse;
  using Instant = engine::Instant;

  std::shared_ptr<engine::NotesStore> repo;
  std::shared_ptr<rules::DeclaredPaths> declared;     // optional
  std::shared_ptr<engine::SessionStore> sessions;     // optional: the session desk's store
  std::function<void()> onMemoryChange;               // optional
  std::shared_ptr<SelfNamesDoor> selfNames;           // optional
  std::shared_ptr<const RulesFileDoor> rulesDoor;     // optional: without it no rules checks are made
  // Installs a shipped mod as memories; optional ("mod_install" is then refused).
  std::function<Reply(const std::string& name, const std::string& writer, Instant now)> modInstall;
  std::string home;  // the folder "~" stands for in scope_map_folder; defaults to the user's home

  Reply handle(const wire::NotesRequest& request, Instant now) const;

  // The one parser of note ids on the wire: "m:12", "12", "m:+12" with blanks around.
  static std::optional<std::int64_t> parseID(std::string_view text);

  using FilterCheck = std::variant<engine::NoteFilters, std::string>;  // the map, or the refusal
  static FilterCheck validateFilters(const std::optional<wire::FilterMap>& filters);
  using TitleCheck = std::variant<std::optional<std::string>, std::string>;  // the title, or the refusal
  static TitleCheck validateTitle(const std::optional<std::string>& title);
  static std::optional<engine::NoteFilters> seedingRev(engine::NoteFilters filters);
  // A memory of this kind runs later with more than a mod run's grant (a mod, a rule, a
  // rules module, a shortcut): no mod run may create, change or delete one.
  static bool runsLater(std::string_view kind);
  static const std::string& noRoomForRevMessage();

 private:
  // The refusal of a change a mod run's session asks for that would create, change or delete a
  // memory that runs later (`runsLater`); none when it may be made.
  std::optional<std::string> refusedToModRun(const wire::NotesRequest& request) const;
  Reply write(const wire::NotesRequest::Write& r, Instant now) const;
  Reply remove(const wire::NotesRequest::Delete& r) const;
  Reply edit(const wire::NotesRequest::Edit& r, Instant now) const;
  Reply patch(const wire::NotesRequest::Patch& r, Instant now) const;
  Reply editFilters(const wire::NotesRequest::EditFilters& r, Instant now) const;
  Reply listPaths() const;
  Reply scopeBoard() const;
  Reply mapPath(const wire::NotesRequest::MapPath& r) const;
  Reply setPath(const wire::NotesRequest::SetPath& r, Instant now) const;
  std::vector<std::string> echo(const std::vector<std::optional<std::string>>& texts, std::int64_t own) const;
};

// The lines that follow a write about note ids written bare in it.
namespace BareIdEcho {
std::vector<std::int64_t> bareIDs(std::string_view text);
std::vector<std::string> lines(const std::vector<std::optional<std::string>>& texts, std::optional<std::int64_t> own,
                               const std::function<std::optional<std::string>(std::int64_t)>& title);
}  // namespace BareIdEcho

}  // namespace quorvan::daemon
