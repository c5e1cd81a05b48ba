// The names the user goes by, kept in the store and read by the meeting layer (the
// own tile, the own speaker badge, whether a meeting's roster already holds the user).
// `StoreSelfNamesDoor` answers the notes request "self_names": it reads the list, or
// replaces it with the tidied names and then has the meeting that last asked for the
// user's name attributed again. `AskedSelfName` is the one-slot box that remembers
// that meeting; the read door fills it, a successful save empties it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"

namespace quorvan::engine {
class DataStore;
}

namespace quorvan::daemon {

// The just-ended meeting whose card last asked the user for their name, until a save
// of the names takes it. Never persisted: a restart forgets an unanswered ask.
class AskedSelfName final {
 public:
  // Remembers `meeting`; a different pending key is replaced (and traced).
  void set(const std::string& meeting);
  // The pending key, and the slot emptied.
  std::optional<std::string> take();

 private:
  std::mutex lock_;  // guards meeting_
  std::optional<std::string> meeting_;
};

class StoreSelfNamesDoor final : public SelfNamesDoor {
 public:
  using NameAgain = std::function<void(const std::string& meetingKey)>;
  // `nameAgain` answers the runner's re-naming seam as it is now (empty while the
  // runner or its speaker naming does not exist yet); it may itself be empty.
  StoreSelfNamesDoor(std::shared_ptr<engine::DataStore> store, std::shared_ptr<AskedSelfName> asked,
                     std::function<NameAgain()> nameAgain);

  wire::GatewayResponse replace(const std::vector<std::string>& names) override;
  wire::GatewayResponse read() override;

 private:
  std::shared_ptr<engine::DataStore> store_;
  std::shared_ptr<AskedSelfName> asked_;
  std::function<NameAgain()> nameAgain_;
};

}  // namespace quorvan::daemon
