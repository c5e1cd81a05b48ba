// The separate people graph database.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/Graph/PeopleGraphStore.h"

using quorvan::store::PeopleGraphStore;

TEST(PeopleGraphStore, OpensOnlyKeyedOnDisk) {
  quorvan::testing::TempDir dir;
  const auto file = dir / "people.db";
  EXPECT_THROW(PeopleGraphStore(file.string(), std::nullopt), quorvan::store::EncryptedStoreError);
  EXPECT_FALSE(std::filesystem::exists(file));
  PeopleGraphStore memory(std::nullopt, std::nullopt);
  EXPECT_EQ(memory.name("p"), std::nullopt);

  {
    PeopleGraphStore onDisk(file.string(), std::string("secret"));
    onDisk.add("p1", std::string("Ada"), {"ada@x"}, {"Acme"});
  }
  PeopleGraphStore reopened(file.string(), std::string("secret"));
  EXPECT_EQ(reopened.name("p1"), "Ada");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST(PeopleGraphStore, AddsMovesAndKeepsDuplicates) {
  PeopleGraphStore g(std::nullopt, std::string("k"));
  g.add("p1", std::string("Ada"), {"ada@x", "shared@x"}, {"Zeta", "Acme"});
  g.add("p1", std::string("Ada L"), {}, {"Acme"});
  EXPECT_EQ(g.companies("p1"), (std::vector<std::string>{"Acme", "Acme", "Zeta"}));
  EXPECT_EQ(g.name("p1"), "Ada L");
  g.add("p2", std::nullopt, {"shared@x"}, {});
  EXPECT_EQ(g.person("shared@x"), "p2");
  EXPECT_EQ(g.person("ada@x"), "p1");
  EXPECT_EQ(g.name("p2"), std::nullopt);
  EXPECT_EQ(g.name("never"), std::nullopt);
}
