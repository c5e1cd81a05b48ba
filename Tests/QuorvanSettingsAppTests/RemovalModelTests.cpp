// The General pane's Remove Quorvan: the question comes with what is there, Keep removes
// nothing, Remove carries the removal out once with the memory as ticked, holding the
// app open first, and the answer is what the removal said.
#include <gtest/gtest.h>

#include <memory>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanSettingsApp/RemovalModel.h"

namespace quorvan::settings {
namespace {

struct Fixture {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::vector<std::string> calls;
  std::unique_ptr<RemovalModel> model;
  Fixture() {
    RemovalModel::Effects fx;
    fx.plan = [this] {
      calls.push_back("plan");
      return removal::Plan{{"the service"}, {"your memory"}, {"your memory"}, {}};
    };
    fx.carryOut = [this](bool withMemory, bool) {
      calls.push_back(withMemory ? "remove with memory" : "remove keeping memory");
      return removal::Report{{"the service"}, {"a file: busy"}};
    };
    fx.holdApp = [this] { calls.push_back("hold"); };
    model = std::make_unique<RemovalModel>(fx, main, work);
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
};

TEST(RemovalModel, AsksWithWhatIsThereAndKeepRemovesNothing) {
  Fixture f;
  f.model->ask();
  EXPECT_EQ(f.model->phase(), RemovalModel::Phase::reading);
  f.settle();
  ASSERT_EQ(f.model->phase(), RemovalModel::Phase::asking);
  EXPECT_EQ(f.model->plan().goes, std::vector<std::string>{"the service"});
  f.model->keep();
  f.settle();
  EXPECT_EQ(f.model->phase(), RemovalModel::Phase::idle);
  EXPECT_EQ(f.calls, std::vector<std::string>{"plan"});
  // Remove without a question shown does nothing.
  f.model->remove(true);
  f.settle();
  EXPECT_EQ(f.calls, std::vector<std::string>{"plan"});
}

TEST(RemovalModel, RemovesOnceAsTickedAfterHoldingTheAppAndSaysWhatWent) {
  for (const bool withMemory : {true, false}) {
    Fixture f;
    f.model->ask();
    f.settle();
    f.model->remove(withMemory);
    EXPECT_EQ(f.model->phase(), RemovalModel::Phase::removing);
    f.model->remove(withMemory);  // a second press while it runs
    f.model->ask();
    f.settle();
    ASSERT_EQ(f.model->phase(), RemovalModel::Phase::done);
    const std::vector<std::string> expected{"plan", "hold", withMemory ? "remove with memory" : "remove keeping memory"};
    EXPECT_EQ(f.calls, expected);
    ASSERT_TRUE(f.model->report());
    EXPECT_EQ(f.model->report()->notRemoved, std::vector<std::string>{"a file: busy"});
  }
}

}  // namespace
}  // namespace quorvan::settings
