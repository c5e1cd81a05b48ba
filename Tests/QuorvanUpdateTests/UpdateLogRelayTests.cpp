#include <gtest/gtest.h>

#include "QuorvanUpdate/UpdateLogRelay.h"

namespace quorvan::update {
namespace {

TEST(UpdateLogRelay, JoinsTrimmedNonEmptyLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"checking\n\n  build 42  \r\n done", "checking \u00b7 build 42 \u00b7 done"},
      {" \tone line\t ", "one line"},
      {" \t\r\n \n", ""},
      {"a\tb\nc", "a\tb \u00b7 c"},
      {"x\u2028y\u2029z\u0085w\u000bv\u000cu", "x \u00b7 y \u00b7 z \u00b7 w \u00b7 v \u00b7 u"},
      {"\u00a0spaced\u3000", "spaced"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(UpdateLogRelay::joined(text), line) << text;
}

TEST(UpdateLogRelay, SayLogsAtOnceAndSendsInOrderNoteSendsUnchanged) {
  std::mutex lock;
  std::vector<std::string> sent, system;
  {
    UpdateLogRelay relay(
        [&](const wire::ControlRequest& r) {
          auto log = std::get_if<wire::ControlRequest::LogUpdate>(&r.value);
          std::lock_guard<std::mutex> g(lock);
          sent.push_back(log ? log->line : "?");
          return wire::GatewayResponse::failure("the daemon dropped it");
        },
        [&](const std::string& line) { system.push_back(line); });
    relay.say("first\nline");
    relay.note("second\nline");
    for (int i = 0; i < 50; ++i) relay.note(std::to_string(i));
    EXPECT_EQ(system, std::vector<std::string>{"first \u00b7 line"});
    relay.flush();
  }
  ASSERT_EQ(sent.size(), 52u);
  EXPECT_EQ(sent[0], "first \u00b7 line");
  EXPECT_EQ(sent[1], "second\nline");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sent[2 + i], std::to_string(i));
}

}  // namespace
}  // namespace quorvan::update
