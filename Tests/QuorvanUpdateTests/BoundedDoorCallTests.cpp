#include <gtest/gtest.h>

#include "QuorvanUpdate/BoundedDoorCall.h"

namespace quorvan::update {
namespace {

using namespace std::chrono_literals;

struct Result {
  int value = -1;
  bool answered = false;
  int calls = 0;
};

// The body answers when the test runs the held job; the deadline fires when the fake
// clock passes it. Whichever comes first on the main queue settles the call, once.
TEST(BoundedDoorCall, FirstOfAnswerAndDeadlineWinsExactlyOnce) {
  struct Case {
    const char* name;
    std::chrono::milliseconds answerAfter;  // negative: never answers
    std::chrono::milliseconds silence;
    int value;
    bool answered;
  };
  const Case cases[] = {
      {"answers in time", 3s, 12s, 7, true},
      {"never answers", -1ms, 12s, 0, false},
      {"answers after the deadline", 40s, 12s, 0, false},
      {"zero budget: the deadline is queued before any answer", 0s, 0s, 0, false},
  };
  for (const auto& c : cases) {
    auto main = std::make_shared<kit::ManualMainQueue>();
    kit::ManualWork work;
    Result r;
    BoundedDoorCall::run<int>(main, work, c.silence, 0, [] { return 7; }, [&](int v, bool answered) {
      r = {v, answered, r.calls + 1};
    });
    if (c.answerAfter >= 0ms) {
      main->advance(c.answerAfter);
      // The answer is posted now and runs before a deadline at this same instant.
      work.runAll();
    }
    main->advance(60s);
    EXPECT_EQ(r.calls, 1) << c.name;
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.answered, c.answered) << c.name;
  }
}

TEST(BoundedDoorCall, RealThreadsAnswerOnTheMainQueue) {
  auto main = std::make_shared<kit::ManualMainQueue>();
  kit::ThreadWork work;
  std::optional<std::pair<std::string, bool>> got;
  BoundedDoorCall::run<std::string>(main, work, 12s, "stand-by", [] { return std::string("answer"); },
                                    [&](std::string v, bool answered) { got = {v, answered}; });
  for (int i = 0; i < 2000 && !got; ++i) {
    main->runReady();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "answer");
  EXPECT_TRUE(got->second);
}

}  // namespace
}  // namespace quorvan::update
