// People: sightings (names, addresses, handles seen with moments) become persons.
//  - PersonResolver::cluster groups a batch into sure persons ("person:<address>") and
//    maybe persons ("maybe:<scope>:<name>"), skipping the user, role names, automated
//    mailboxes and bots;
//  - LooseConfirm ties a bare name to the one sure person bearing it;
//  - RosterMatcher matches call tiles against the invitation list and remembers faces;
//  - NeverTrackList holds addresses and domains the user asked never to track;
//  - BindingBook binds addresses to person ids, with merges that can be undone.
// PersonResolver and LooseConfirm are pure. The three classes hold no lock: their owner
// keeps each on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::engine {

enum class PersonSlot { from, to, sender, attendee, commitAuthor, callTile, cc, memberList, looseText };

struct Sighting {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> handle;
  PersonSlot slot = PersonSlot::looseText;
  friend bool operator==(const Sighting&, const Sighting&) = default;
};

struct Person {
  std::string id;
  std::vector<std::string> emails;
  std::vector<std::string> names;
  bool isSure = false;
  friend bool operator==(const Person&, const Person&) = default;
};

struct Resolved {
  bool sure = false;
  std::string name;
  std::optional<std::string> email;  // present exactly when sure
  static Resolved makeSure(std::string name, std::string email) { return {true, std::move(name), std::move(email)}; }
  static Resolved maybe(std::string name) { return {false, std::move(name), std::nullopt}; }
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

namespace PersonResolver {
std::vector<Person> cluster(const std::vector<Sighting>& sightings, const std::set<std::string>& selfEmails,
                            const std::set<std::string>& selfNames, std::string_view maybeScope);
// Rooms, devices, guests and note-taking bots rather than people.
bool isRoleName(std::string_view name);
// The slot of a stored sighting's slot word ("from", "tile", ...); others are loose text.
PersonSlot slot(std::string_view word);
}  // namespace PersonResolver

namespace LooseConfirm {
std::optional<std::string> confirm(std::string_view name, const std::vector<Person>& among);
}  // namespace LooseConfirm

class RosterMatcher {
 public:
  struct Invite {
    std::string name;
    std::string email;
  };
  // One result per tile, in tile order.
  std::vector<Resolved> resolve(const std::vector<std::string>& tiles, const std::vector<Invite>& invite);

 private:
  std::map<std::string, std::string> knownFaces_;  // lower-cased tile name -> address
};

class NeverTrackList {
 public:
  void neverEmail(std::string_view email);
  void neverDomain(std::string_view domain);
  bool isBlocked(std::string_view value) const;

 private:
  std::set<std::string> emails_;
  std::set<std::string> domains_;
};

class BindingBook {
 public:
  std::string personID(std::string_view email);
  void merge(std::string_view a, std::string_view b, std::string evidence);
  void undoLastMerge();
  std::optional<std::string> lastMergeEvidence() const;
  void forget(std::string_view email);
  void wipe();
  bool isEmpty() const { return idByEmail_.empty(); }

 private:
  struct Merge {
    std::string loserID;
    std::vector<std::string> emails;
    std::string evidence;
    bool undone = false;
  };
  std::map<std::string, std::string> idByEmail_;
  std::map<std::string, std::int64_t> firstSeen_;
  std::int64_t seq_ = 0;
  std::vector<Merge> mergeLog_;  // oldest first
};

}  // namespace quorvan::engine
