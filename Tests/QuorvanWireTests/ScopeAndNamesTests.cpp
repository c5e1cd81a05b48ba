#include <gtest/gtest.h>

#include "QuorvanWire/ScopePath.h"
#include "QuorvanWire/SelfNames.h"

namespace quorvan::wire {
namespace {

TEST(ScopePath, InScope) {
  struct Case {
    const char* path;
    std::optional<std::string> prefix;
    bool in;
  };
  const Case cases[] = {
      {"/work", "/work", true},       {"/work/app", "/work", true},   {"/workshop", "/work", false},
      {"/work", "/work/app", false},  {"/anything", std::nullopt, true}, {"/", std::nullopt, true},
      {"/anything", "/", true},       {"/", "/", true},               {"/work/", "/work/", true},
      {"/work//x", "/work/", true},   {"/work/app", "/work/", false}, {"", "", true},
      {"/x", "", true},               {"x", "", false},               {"/Work/app", "/work", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopePath::inScope(c.path, c.prefix), c.in) << c.path << " in " << c.prefix.value_or("(none)");
}

TEST(ScopePath, Matches) {
  EXPECT_TRUE(ScopePath::matches("/any/thing", {}));
  EXPECT_TRUE(ScopePath::matches("/a/b", {"/c", "/a"}));
  EXPECT_FALSE(ScopePath::matches("/ab", {"/a"}));
  EXPECT_TRUE(ScopePath::matches("/zzz", {"/a", "/"}));
  EXPECT_FALSE(ScopePath::matches("/A/b", {"/a"}));
  EXPECT_EQ(ScopePath::root, "/");
}

TEST(SelfNames, Tidy) {
  EXPECT_EQ(SelfNames::tidy({"Ann, annie ,ANN", " Bo\n", ""}), (std::vector<std::string>{"Ann", "annie", "Bo"}));
  EXPECT_EQ(SelfNames::tidy({",, ,", " , "}), std::vector<std::string>{});
  EXPECT_EQ(SelfNames::tidy({"Ann  Lee", "Ann Lee"}), (std::vector<std::string>{"Ann  Lee", "Ann Lee"}));
  EXPECT_EQ(SelfNames::tidy({"\u00a0Zoë\u2028", "ZOË"}), (std::vector<std::string>{"Zoë"}));
  EXPECT_EQ(SelfNames::joined(SelfNames::tidy({"Ann,Bo"})), "Ann, Bo");
  EXPECT_EQ(SelfNames::separator, ", ");
}

}  // namespace
}  // namespace quorvan::wire
