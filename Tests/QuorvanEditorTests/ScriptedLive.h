// The live store over a scripted client: every request is recorded (with its log verb)
// and answered by the test's function; the link's blocking work and the main queue are
// stepped by hand, so a test decides when each reply lands.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanKit/MainQueue.h"

namespace quorvan::editor {

class ScriptClient final : public wire::QuorvanClient {
 public:
  std::function<wire::GatewayResponse(const wire::GatewayRequest&)> answer;
  wire::GatewayResponse send(const wire::GatewayRequest& request) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      verbs_.push_back(EditorLiveStore::verb(request));
      requests_.push_back(request);
    }
    return answer ? answer(request) : wire::GatewayResponse::failure("no script");
  }
  std::vector<std::string> verbs() {
    std::lock_guard<std::mutex> g(lock_);
    return verbs_;
  }
  std::vector<wire::GatewayRequest> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  std::mutex lock_;  // guards both lists
  std::vector<std::string> verbs_;
  std::vector<wire::GatewayRequest> requests_;
};

struct LiveRig {
  std::shared_ptr<ScriptClient> client = std::make_shared<ScriptClient>();
  kit::ManualMainQueue main;
  kit::ManualWork work;
  std::vector<std::string> logged, relayed;
  EditorLiveStore store{client, main, work, [this](const std::string& l) { logged.push_back(l); },
                        [this](const std::string& l) { relayed.push_back(l); }};
  // Sends the oldest waiting request and delivers its reply.
  bool step() {
    if (!work.runNext()) return false;
    main.runReady();
    return true;
  }
  void drain() {
    main.runReady();
    while (step()) {
    }
  }
};

}  // namespace quorvan::editor
