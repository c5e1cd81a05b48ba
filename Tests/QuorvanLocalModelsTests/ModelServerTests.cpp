#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "QuorvanLocalModels/ModelServer.h"

namespace quorvan::localmodels {
namespace {

// A loopback server that answers "/<case>/api/tags" the way the model server
// would, or in one of the ways it must not be trusted.
class FakeModelServer {
 public:
  struct Answer {
    int status;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  explicit FakeModelServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    server_.Get(R"(/(\w+)/api/tags)", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = answers_.find(req.matches[1]);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      std::this_thread::sleep_for(it->second.delay);
      res.status = it->second.status;
      res.set_content(it->second.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not entered its loop yet would leave it running.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeModelServer() { stop(); }

  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  std::map<std::string, Answer> answers_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(ModelServer, ReadyAgainstALoopbackServer) {
  FakeModelServer server({
      {"tagged", {200, R"({"models":[{"name":"nomic-embed-text:latest"},{"name":"plumewick/gemma3-4b-text:latest"}]})"}},
      {"untagged", {200, R"({"models":[{"name":"plumewick/gemma3-4b-text","size":1}]})"}},
      {"unnamed", {200, R"({"models":[{"model":"x"},{"name":7},{"name":"plumewick/gemma3-4b-text:q4"}]})"}},
      {"longer", {200, R"({"models":[{"name":"plumewick/gemma3-4b-textual:latest"}]})"}},
      {"empty", {200, R"({"models":[]})"}},
      {"status500", {500, R"({"models":[{"name":"plumewick/gemma3-4b-text"}]})"}},
      {"nomodels", {200, R"({"tags":[{"name":"plumewick/gemma3-4b-text"}]})"}},
      {"notalist", {200, R"({"models":"plumewick/gemma3-4b-text"})"}},
      {"notobjects", {200, R"({"models":["plumewick/gemma3-4b-text"]})"}},
      {"garbage", {200, "\x01\xff<html>plumewick/gemma3-4b-text"}},
      {"truncated", {200, R"({"models":[{"name":"plumewick/gemma3-4b-text")"}},
  });
  // Whether the naming model is ready, and whether the model server answers at all.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"tagged", true, true},       {"untagged", true, true},     {"unnamed", true, true},
      {"longer", false, true},      {"empty", false, true},       {"status500", false, false},
      {"nomodels", false, false},   {"notalist", false, false},   {"notobjects", false, true},
      {"garbage", false, false},    {"truncated", false, false},  {"missing", false, false},
  };
  for (const auto& [name, expected, answering] : cases) {
    EXPECT_EQ(ready(server.base(name)), expected) << name;
    EXPECT_EQ(answers(server.base(name)), answering) << name;
  }
}

TEST(ModelServer, ServerDownOrSilentIsNotReady) {
  std::string downBase;
  {
    FakeModelServer gone({});
    downBase = gone.base("tagged");
  }  // nothing listens on that port any more
  EXPECT_FALSE(ready(downBase));

  FakeModelServer silent({{"slow", {200, R"({"models":[{"name":"plumewick/gemma3-4b-text"}]})", std::chrono::milliseconds(2600)}}});
  EXPECT_FALSE(ready(silent.base("slow"))) << "a server slower than the 2 s time-out is not ready";
}

}  // namespace
}  // namespace quorvan::localmodels
