// The in-memory session registry against the shared registry cases.
#include <gtest/gtest.h>

#include "Fixtures/SessionContractCases.h"
#include "QuorvanEngine/Notes/SessionStore.h"

TEST(InMemorySessionStore, PassesTheSessionContract) {
  quorvan::testing::runSessionContract([] { return std::make_shared<quorvan::engine::InMemorySessionStore>(); },
                                       {.sightingNamesPinnedHarness = false});
}

TEST(SessionRow, ConversationKey) {
  quorvan::engine::SessionRow r;
  r.id = "abc";
  EXPECT_EQ(r.conversationKey(), "i:abc");
  r.conversation = "";
  EXPECT_EQ(r.conversationKey(), "i:abc");
  r.conversation = "u-1";
  EXPECT_EQ(r.conversationKey(), "c:u-1");
}
