// A fresh encrypted store on disk in a temporary folder, with recording seams, for the
// timeline and meeting table tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/NotesContractCases.h"
#include "Fixtures/StoreContractSuite.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace quorvan::testing {

class RecordingTitleSeam final : public engine::MeetingTitleSeam {
 public:
  void needsTitle(const std::string& meeting) override {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(meeting);
  }
  void reseed() override {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back("reseed");
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock_);
    auto out = std::move(events_);
    events_.clear();
    return out;
  }

 private:
  std::mutex lock_;  // guards events_
  std::vector<std::string> events_;
};

// Owns the folder and the store together, so the folder outlives the store.
struct EncryptedStoreHolder {
  TempDir dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  EncryptedStoreHolder()
      : store(std::make_unique<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                          std::string("test passphrase"))) {}
};

inline StoreUnderTest makeEncryptedStore() {
  auto holder = std::make_shared<EncryptedStoreHolder>();
  return StoreUnderTest::held(holder, holder->store.get());
}

class TimelineStoreTest : public ::testing::Test {
 protected:
  TimelineStoreTest() {
    store().setTextIndex(index);
    store().setMeetingTitleSeam(titles);
  }
  store::EncryptedDataStore& store() { return *holder.store; }
  const std::filesystem::path& dir() const { return holder.dir.path(); }

  // Runs raw SQL on the truth database, for setting up rows owned by other tables.
  void exec(const std::string& sql, const sql::Arguments& args = {}) {
    store().db().write([&](sql::Connection& c) { c.execute(sql, args); });
  }
  template <class T>
  std::optional<T> scalar(const std::string& sql, const sql::Arguments& args = {}) {
    return store().db().read([&](sql::Connection& c) { return c.scalar<T>(sql, args); });
  }

  static engine::Moment moment(std::int64_t id, double at, std::string app = "Editor", std::string title = "doc",
                               engine::FocusState focus = engine::FocusState::focused) {
    engine::Moment m;
    m.id = id;
    m.at = engine::Instant(at);
    m.window = engine::WindowID{"org.example." + app, 1};
    m.app = std::move(app);
    m.title = std::move(title);
    m.focusState = focus;
    m.dwellAttended = 10;
    return m;
  }

  EncryptedStoreHolder holder;
  std::shared_ptr<RecordingTextIndex> index = std::make_shared<RecordingTextIndex>();
  std::shared_ptr<RecordingTitleSeam> titles = std::make_shared<RecordingTitleSeam>();
};

}  // namespace quorvan::testing
