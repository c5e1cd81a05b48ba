#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuorvanKit/LineSender.h"

using quorvan::kit::LineSender;

// Lines leave in the order given; one whose send throws is lost without stopping the
// rest; what is still queued when the sender goes is sent before it is gone.
TEST(LineSender, KeepsOrderSurvivesAFailedSendAndDrainsOnDestruction) {
  std::mutex lock;
  std::vector<std::string> sent;
  {
    LineSender sender([&](std::string line) {
      if (line == "bad") throw std::runtime_error("daemon gone");
      std::lock_guard<std::mutex> g(lock);
      sent.push_back(std::move(line));
    });
    for (const char* line : {"one", "bad", "two"}) sender.give(line);
    sender.flush();
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(sent, (std::vector<std::string>{"one", "two"}));
    }
    for (int i = 0; i < 100; ++i) sender.give("tail " + std::to_string(i));
  }
  ASSERT_EQ(sent.size(), 102u);
  EXPECT_EQ(sent.back(), "tail 99");
  EXPECT_EQ(sent[2], "tail 0");
}
