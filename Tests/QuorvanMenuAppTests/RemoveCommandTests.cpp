// quorvan-menu --remove: what the terminal is asked and told, and what each answer does.
#include <gtest/gtest.h>

#include <sstream>

#include "QuorvanMenuApp/RemoveCommand.h"

namespace quorvan::menu {
namespace {

TEST(RemoveCommand, AnswersDecideWhetherAndWhatGoes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string typed;
    std::optional<bool> removedWithMemory;  // none: nothing removed
  };
  const Case cases[] = {
      {{"--remove"}, "y\nn\n", false},
      {{"--remove"}, "YES\n yes \n", true},
      {{"--remove"}, "n\n", std::nullopt},
      {{"--remove"}, "", std::nullopt},              // no answer at all
      {{"--remove"}, "yep\n", std::nullopt},         // anything but yes is no
      {{"--remove"}, "y\n", false},                  // the memory question unanswered: it stays
      {{"--remove", "--yes", "--with-memory"}, "", true},
      {{"--remove", "--yes", "--keep-memory"}, "", false},
      {{"--remove", "--yes"}, "y\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + " typed " + ::testing::PrintToString(c.typed));
    const auto answers = RemoveCommand::parse(c.arguments);
    ASSERT_TRUE(answers);
    std::optional<bool> removed;
    std::istringstream in(c.typed);
    std::ostringstream out;
    const int status = RemoveCommand::run(
        *answers, [] { return removal::Plan{{"the service"}, {"your memory"}, {"your memory"}, {"the programs: not an installation"}}; },
        [&](bool withMemory) {
          removed = withMemory;
          return removal::Report{{"the service"}, {}};
        },
        in, out);
    EXPECT_EQ(removed, c.removedWithMemory);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.str().find("the service"), std::string::npos);
    EXPECT_NE(out.str().find("Quorvan cannot remove:"), std::string::npos);
    EXPECT_NE(out.str().find(removed ? "Quorvan was removed." : "Nothing was removed."), std::string::npos) << out.str();
  }
  EXPECT_FALSE(RemoveCommand::parse({"--remove", "--force"}));
}

TEST(RemoveCommand, WhatCouldNotBeRemovedIsSaidAndFailsTheStatus) {
  std::istringstream in;
  std::ostringstream out;
  const int status = RemoveCommand::run(
      {true, false}, [] { return removal::Plan{}; },
      [](bool) { return removal::Report{{"the service"}, {"/home/u/.local/bin/quorvan-hook: it changed since"}}; }, in,
      out);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.str().find("Could not be removed:\n  - /home/u/.local/bin/quorvan-hook"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace quorvan::menu
