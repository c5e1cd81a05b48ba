// Operations of the store contract whose tables are served by other parts of this
// module that are still being written. Each one throws until its real definition
// replaces it here: move a definition out of this file when its own file lands.
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Timeline/DayCubes.h"

namespace quorvan::store {

namespace {
[[noreturn]] void pending(const char* operation) {
  throw quorvan::Error(std::string("the encrypted store cannot ") + operation + " yet: the operation is not available in this build");
}
}  // namespace

// clang-format off
void EncryptedDataStore::upsertPerson(const std::string&, const std::string&) { pending("upsertPerson"); }
void EncryptedDataStore::bindStrongID(const std::string&, const std::string&, const std::string&) { pending("bindStrongID"); }
void EncryptedDataStore::addPersonName(const std::string&, const std::string&, const std::string&) { pending("addPersonName"); }
void EncryptedDataStore::recordMerge(const std::string&, const std::string&, const std::string&) { pending("recordMerge"); }
void EncryptedDataStore::undoMerge(const std::string&) { pending("undoMerge"); }
void EncryptedDataStore::upsertMaybe(const std::string&, const std::string&, engine::Instant) { pending("upsertMaybe"); }
std::optional<std::string> EncryptedDataStore::person(const std::string&) { pending("person"); }
std::optional<std::string> EncryptedDataStore::personForStrongID(const std::string&) { pending("personForStrongID"); }
std::vector<engine::StrongIDRow> EncryptedDataStore::strongIDs(const std::string&) { pending("strongIDs"); }
std::vector<engine::PersonNameRow> EncryptedDataStore::personNames(const std::string&) { pending("personNames"); }
std::optional<engine::PersonMergeRow> EncryptedDataStore::personMerge(const std::string&) { pending("personMerge"); }
std::optional<engine::MaybePersonRow> EncryptedDataStore::maybePerson(const std::string&) { pending("maybePerson"); }
void EncryptedDataStore::putTracker(const std::string&, const std::string&, const std::string&, bool) { pending("putTracker"); }
void EncryptedDataStore::putAlias(const std::string&, const std::string&) { pending("putAlias"); }
void EncryptedDataStore::putMinedTitle(const std::string&, std::int64_t, const std::optional<std::string>&) { pending("putMinedTitle"); }
std::map<std::string, engine::MinedTitleRow> EncryptedDataStore::minedTitles() { pending("minedTitles"); }
void EncryptedDataStore::putFolderRepos(const std::vector<engine::FolderRepo>&) { pending("putFolderRepos"); }
std::map<std::string, std::optional<engine::RepoIdentity>> EncryptedDataStore::folderRepos() { pending("folderRepos"); }
void EncryptedDataStore::rearmMinedTitle(const std::string&) { pending("rearmMinedTitle"); }
std::vector<engine::Moment> EncryptedDataStore::unminedLowSignal(std::int64_t, const engine::DelegateList&, std::int64_t, std::int64_t) { pending("unminedLowSignal"); }
std::int64_t EncryptedDataStore::pendingMineCount(const std::string&, std::int64_t, const engine::DelegateList&, const std::set<std::string>&) { pending("pendingMineCount"); }
std::vector<std::string> EncryptedDataStore::recentAppTexts(const std::string&, std::int64_t) { pending("recentAppTexts"); }
void EncryptedDataStore::addSelfID(const std::string&) { pending("addSelfID"); }
void EncryptedDataStore::addSelfName(const std::string&) { pending("addSelfName"); }
void EncryptedDataStore::setSelfNames(const std::vector<std::string>&) { pending("setSelfNames"); }
void EncryptedDataStore::addNeverTrack(const std::string&) { pending("addNeverTrack"); }
std::optional<engine::TrackerRow> EncryptedDataStore::tracker(const std::string&) { pending("tracker"); }
std::optional<std::string> EncryptedDataStore::alias(const std::string&) { pending("alias"); }
std::vector<std::string> EncryptedDataStore::selfIDs() { pending("selfIDs"); }
std::vector<std::string> EncryptedDataStore::selfNames() { pending("selfNames"); }
std::vector<std::string> EncryptedDataStore::neverTracks() { pending("neverTracks"); }
std::optional<std::string> EncryptedDataStore::aliasOf(const std::string&) { pending("aliasOf"); }
std::vector<engine::ScoredID> EncryptedDataStore::resolvePerson(const engine::Match&, std::int64_t) { pending("resolvePerson"); }
std::optional<engine::Instant> EncryptedDataStore::lastSeenOf(const std::string&) { pending("lastSeenOf"); }
engine::MinedTitleState EncryptedDataStore::minedTitle(std::int64_t) { pending("minedTitle"); }
// clang-format on

}  // namespace quorvan::store
