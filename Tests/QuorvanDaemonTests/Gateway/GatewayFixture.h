// A gateway assembled over a fresh encrypted store in a temporary folder, with fakes
// for the live capture and the daemon's functions, answering request JSON with reply JSON.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace quorvan::testing {

class FakeCapture final : public daemon::CaptureControl {
 public:
  void pause() override { record("pause"); }
  void resume() override { record("resume"); }
  void setRules(const engine::ExclusionList& rules) override {
    record("rules " + std::to_string(rules.rules().size()));
  }
  void setWords(const engine::WordList&) override { record("words"); }
  // A hold is recorded; lifting one (what every reload that reads does) is not.
  void holdRules(const std::optional<std::string>& why) override {
    if (why) record("hold " + *why);
  }
  void bankFavicon(const std::string& host) override { record("favicon " + host); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock_);
    auto out = std::move(calls_);
    calls_.clear();
    return out;
  }

 private:
  void record(std::string s) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(s));
  }
  std::mutex lock_;  // guards calls_
  std::vector<std::string> calls_;
};

struct GatewayFixture {
  TempDir dir;
  std::shared_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  int changes = 0;
  int restarts = 0;
  std::vector<std::optional<std::string>> shutdowns;  // each shutdown's reason word, as handed on
  double now = 1'700'000'000;
  daemon::GatewayDoors doors;

  GatewayFixture()
      : store(std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                          std::string("test passphrase"))),
        doors(makeDoors()) {}

  daemon::GatewayDoors makeDoors() {
    daemon::GatewayRead read;
    read.reader = store;
    read.notesReader = store->notesStore();
    read.daemonBuild = "0.1.0 (test)";
    read.healthVerdict = [] { return std::optional<std::string>{}; };
    read.frontVerdict = [] { return engine::FrontVerdict::titleOnly; };
    read.meetingLive = [] { return true; };
    daemon::GatewayControl control;
    control.store = store;
    control.capture = capture;
    control.restart = [this] { ++restarts; };
    control.shutdown = [this](const std::optional<std::string>& reason) { shutdowns.push_back(reason); };
    control.eraseTraceLog = [] {};
    control.clock = [this] { return now; };
    daemon::GatewayNotes notes;
    notes.repo = store->notesStore();
    notes.onMemoryChange = [this] { ++changes; };
    notes.home = "/home/tester";
    return daemon::GatewayDoors{
        std::move(read), std::move(control), std::move(notes),
        [](const wire::ControlRequest& r) { return wire::GatewayResponse::text("recovery " + std::string(r.verb())); },
        daemon::GatewayDiagnostic(std::make_shared<daemon::ClientLineBudget>(20, 40, 1),
                                  [](std::string_view, const std::function<std::string()>&) {}, [] { return 0.0; }),
        [this] { return engine::Instant(now); }};
  }

  // Request JSON in, reply JSON out.
  std::string ask(std::string_view json) const { return wire::GatewayResponse::payload(doors.handlePayload(json)); }
};

}  // namespace quorvan::testing
