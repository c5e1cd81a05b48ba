// A real encrypted store file in a temporary folder, with an EncryptedNotesStore over
// its truth database, for the notes and recall-index tests.
#pragma once

#include <memory>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"

namespace quorvan::testing {

struct OpenNotesStore {
  TempDir dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<store::EncryptedNotesStore> notes;

  OpenNotesStore() { open(); }
  void open() {
    notes.reset();
    store.reset();
    store = std::make_unique<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                        std::string("test passphrase"));
    notes = store->notesStore();
  }
  sql::DatabaseWriter& db() { return store->db(); }
};

}  // namespace quorvan::testing
