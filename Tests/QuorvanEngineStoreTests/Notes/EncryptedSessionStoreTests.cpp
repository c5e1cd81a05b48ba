// The agent-session registry in a real encrypted store file.
#include <gtest/gtest.h>

#include "Fixtures/SessionContractCases.h"
#include "NotesStoreFixture.h"
#include "QuorvanEngineStore/Notes/EncryptedSessionStore.h"

TEST(EncryptedSessionStore, PassesTheSessionContract) {
  quorvan::testing::runSessionContract(
      [] {
        auto holder = std::make_shared<quorvan::testing::OpenNotesStore>();
        auto sessions = holder->store->sessions();
        return std::shared_ptr<quorvan::engine::SessionStore>(sessions.get(), [holder, sessions](auto*) {});
      },
      {.sightingNamesPinnedHarness = true});
}
