// The shared store-contract suite: one table of timeline and meeting cases that every
// implementation of DataStore + DataReader must pass, so that the encrypted store and
// the in-memory store cannot drift apart.
//
// A store joins with one line in any test .cpp of its test executable:
//
//     INSTANTIATE_STORE_CONTRACT(InMemory, makeInMemoryStore);
//
// where `makeInMemoryStore` is a callable returning a StoreUnderTest (a fresh, empty
// store for every case; use StoreUnderTest::of(std::shared_ptr<T>) for a class that
// implements both interfaces, and put anything that must outlive the store, such as
// its temporary folder, in the same shared object). Each case becomes its own test,
// named "<Name>/<Name>StoreContract.Case/<case>".
//
// The cases use only what the contract promises of both stores; behaviour that only
// one store has (trace lines, SQL refusals, side files) is tested next to that store.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"

namespace quorvan::testing {

struct StoreUnderTest {
  std::shared_ptr<void> owner;  // keeps the store (and its folder) alive
  engine::DataStore* store = nullptr;
  engine::DataReader* reader = nullptr;

  template <class T>
  static StoreUnderTest of(std::shared_ptr<T> s) {
    StoreUnderTest out;
    out.store = s.get();
    out.reader = s.get();
    out.owner = std::move(s);
    return out;
  }
  template <class Holder, class T>
  static StoreUnderTest held(std::shared_ptr<Holder> holder, T* s) {
    StoreUnderTest out;
    out.store = s;
    out.reader = s;
    out.owner = std::move(holder);
    return out;
  }
};

using StoreFactory = std::function<StoreUnderTest()>;

struct StoreContractCase {
  std::string name;
  std::function<void(engine::DataStore&, engine::DataReader&)> run;
};

const std::vector<StoreContractCase>& storeContractCases();
std::vector<std::size_t> storeContractCaseIndexes();

// Runs one case of the table on a fresh store from the factory.
void runStoreContractCase(std::size_t index, const StoreFactory& factory);

class StoreContractTest : public ::testing::TestWithParam<std::size_t> {};

struct StoreContractCaseName {
  std::string operator()(const ::testing::TestParamInfo<std::size_t>& info) const {
    return storeContractCases()[info.param].name;
  }
};

}  // namespace quorvan::testing

#define INSTANTIATE_STORE_CONTRACT(Name, factory)                                                             \
  class Name##StoreContract : public ::quorvan::testing::StoreContractTest {};                                 \
  TEST_P(Name##StoreContract, Case) { ::quorvan::testing::runStoreContractCase(GetParam(), (factory)); }      \
  INSTANTIATE_TEST_SUITE_P(Name, Name##StoreContract,                                                          \
                           ::testing::ValuesIn(::quorvan::testing::storeContractCaseIndexes()),                \
                           ::quorvan::testing::StoreContractCaseName())
