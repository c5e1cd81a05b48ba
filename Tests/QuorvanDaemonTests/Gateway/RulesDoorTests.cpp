// The notes door with the rules checks, on a real encrypted store: a rules module that
// still holds rules can be neither deleted nor re-typed, a rule cannot be filed into a
// module that does not exist, and a refused request changes nothing.
#include <gtest/gtest.h>

#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"

namespace quorvan::testing {
namespace {

struct RulesDoorGateway : GatewayFixture {
  RulesDoorGateway() { doors.notes->rulesDoor = std::make_shared<const rules::RulesFileDoor>(store->notesStore()); }

  std::string write(const std::string& type, const std::string& text, const std::string& filters) {
    return ask(R"j({"notes":{"_0":{"write":{"text":")j" + text + R"j(","why":"y","writer":"w","type":")j" + type +
               R"j(","path":"/code","filters":)j" + filters + "}}}}");
  }
  std::int64_t idIn(const std::string& reply) {
    auto at = reply.find("m:");
    EXPECT_NE(at, std::string::npos) << reply;
    return at == std::string::npos ? 0 : std::stoll(reply.substr(at + 2));
  }
};

}  // namespace

TEST(RulesDoor, AModuleWithRulesInItSurvivesDeleteAndRetype) {
  RulesDoorGateway g;
  auto orphan = g.write("rule", "use tabs", R"({"rules-file":"style"})");
  EXPECT_NE(orphan.find("no rules module \\\"style\\\" at /code"), std::string::npos) << orphan;
  EXPECT_EQ(g.store->notesStore()->notesByKind("rule", std::nullopt).size(), 0u);

  auto module = g.idIn(g.write("rules-file", "read this when writing code", R"({"name":"style"})"));
  auto rule = g.idIn(g.write("rule", "use tabs", R"({"rules-file":"style"})"));
  ASSERT_GT(rule, module);

  const auto m = std::to_string(module);
  auto refusedDelete = g.ask(R"j({"notes":{"_0":{"delete":{"id":"m:)j" + m + R"j("}}}})j");
  EXPECT_NE(refusedDelete.find("m:" + m + " still has 1 rule filed into"), std::string::npos) << refusedDelete;
  EXPECT_NE(refusedDelete.find("then delete the file"), std::string::npos) << refusedDelete;
  auto refusedRetype = g.ask(R"j({"notes":{"_0":{"edit":{"id":"m:)j" + m + R"j(","type":"note"}}}})j");
  EXPECT_NE(refusedRetype.find("then retype the file"), std::string::npos) << refusedRetype;
  auto refusedRename = g.ask(R"j({"notes":{"_0":{"editFilters":{"id":"m:)j" + m + R"j(","set":{"name":"code"}}}}})j");
  EXPECT_NE(refusedRename.find("renaming this rules module would orphan 1 rule"), std::string::npos) << refusedRename;
  auto kept = g.store->notesStore()->note(module);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind, "rules-file");
  EXPECT_EQ(kept->filters.at("name"), engine::FilterValue::string("style"));

  // Once the rule is gone the module may go too.
  EXPECT_EQ(g.ask(R"j({"notes":{"_0":{"delete":{"id":"m:)j" + std::to_string(rule) + R"j("}}}})j").find("failure"),
            std::string::npos);
  auto deleted = g.ask(R"j({"notes":{"_0":{"delete":{"id":"m:)j" + m + R"j("}}}})j");
  EXPECT_EQ(deleted.find("failure"), std::string::npos) << deleted;
  EXPECT_FALSE(g.store->notesStore()->note(module));
}

}  // namespace quorvan::testing
