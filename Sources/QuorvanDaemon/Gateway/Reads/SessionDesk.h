// SessionDesk: the gateway's view of the agent-session registry: a session's scope
// and row, a sighting (with the scope guessed from the connected folders), a move to
// another scope, whether a prompt opens a new session, and the prompts carried by the
// sessions born since a time. It never throws: a store failure answers the neutral
// value of each question.
// SessionOffers: the recent sessions of a scope offered to an agent to continue.
// Thread-safe as far as the session store is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/SessionStore.h"
#include "QuorvanRules/Delivery/Mods/HomeResolution.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

class SessionDesk {
 public:
  using Registry = std::function<std::vector<rules::ConnectedFolder>()>;

  SessionDesk(std::shared_ptr<engine::SessionStore> store, Registry registry)
      : store_(std::move(store)), registry_(std::move(registry)) {}

  std::optional<std::string> scope(const std::string& id) const;
  std::optional<engine::SessionRow> row(const std::string& id) const;
  std::optional<std::string> setScope(const std::string& id, const std::string& scope, engine::Instant now) const;
  std::vector<engine::SessionRow> recent(const std::string& scope, const std::string& excluding, engine::Instant since,
                                         std::int64_t minPrompts, std::int64_t limit) const;
  std::string sight(const std::string& id, const std::string& harness, const std::optional<std::string>& cwd,
                    const std::optional<std::string>& transcript, bool countsPrompt, engine::Instant now) const;
  bool opensSession(const std::string& id, const std::string& harness,
                    const std::optional<std::string>& transcript) const;
  std::optional<std::int64_t> promptsTotal(std::optional<engine::Instant> bornAtOrAfter) const;

  engine::SessionStore& store() const { return *store_; }

 private:
  std::shared_ptr<engine::SessionStore> store_;
  Registry registry_;
};

namespace SessionOffers {
inline constexpr double window = 604800;
inline constexpr double olderWindow = 2592000;
inline constexpr std::int64_t rowsCap = 3;
inline constexpr std::int64_t olderCap = 10;
inline constexpr std::int64_t turnFloor = 10;

// The rows that can be named (an artifact card with a title), in order.
wire::SessionOffer list(const std::string& scope, const std::vector<engine::SessionRow>& rows,
                        engine::DataReader& reader, engine::Instant now);
// "0m", "59m", "1h 1m".
std::string length(engine::Instant from, engine::Instant to);
}  // namespace SessionOffers

}  // namespace quorvan::daemon
