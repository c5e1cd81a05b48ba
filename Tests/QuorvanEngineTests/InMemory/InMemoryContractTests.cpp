// The in-memory store runs the shared store-contract suite, so it cannot drift from
// the encrypted store. A case that tests a point where the two stores deliberately
// differ is listed below with the reason; the in-memory side of it is tested in this
// folder instead.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "Fixtures/StoreContractSuite.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace {

quorvan::testing::StoreUnderTest makeInMemoryStore() {
  return quorvan::testing::StoreUnderTest::of(std::make_shared<quorvan::engine::InMemoryDataStore>());
}

// Case name -> why the in-memory store answers otherwise.
const std::map<std::string, std::string>& deliberateDifferences() {
  static const std::map<std::string, std::string> cases{
      {"RollupAndTitleHalves",
       "a first title needs a line of the meeting; a roll-up alone makes no meeting row here"},
  };
  return cases;
}

std::vector<std::size_t> sharedCases() {
  std::vector<std::size_t> out;
  for (auto i : quorvan::testing::storeContractCaseIndexes())
    if (!deliberateDifferences().count(quorvan::testing::storeContractCases()[i].name)) out.push_back(i);
  return out;
}

class InMemoryStoreContract : public quorvan::testing::StoreContractTest {};

TEST_P(InMemoryStoreContract, Case) { quorvan::testing::runStoreContractCase(GetParam(), makeInMemoryStore); }

INSTANTIATE_TEST_SUITE_P(InMemory, InMemoryStoreContract, ::testing::ValuesIn(sharedCases()),
                         quorvan::testing::StoreContractCaseName());

TEST(InMemoryStoreContractTable, EveryLeftOutCaseStillExists) {
  for (const auto& [name, why] : deliberateDifferences()) {
    const auto& all = quorvan::testing::storeContractCases();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&name = name](const auto& c) { return c.name == name; }))
        << name << " (" << why << ") is no longer in the shared table; drop it here";
  }
}

}  // namespace
