// The shared store-contract cases, run against the encrypted store on disk.
#include "QuorvanEngineStoreTests/Timeline/TimelineStoreFixture.h"

using quorvan::testing::makeEncryptedStore;

INSTANTIATE_STORE_CONTRACT(Encrypted, makeEncryptedStore);
