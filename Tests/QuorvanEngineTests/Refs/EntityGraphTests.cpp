#include <gtest/gtest.h>

#include "QuorvanEngine/Refs/EntityGraph.h"
#include "QuorvanEngine/Refs/ProjectResolver.h"
#include "QuorvanFoundations/Json.h"

using namespace quorvan;
using namespace quorvan::engine;

TEST(EntityGraph, DerivesEntitiesAndLinks) {
  using L = std::vector<EntityGraph::Link>;
  struct Case {
    const char* ref;
    std::optional<EntityKind> kind;
    const char* name;
    L links;
  };
  const Case cases[] = {
      {"project:forge.com/fennel/widgets", EntityKind::project, "forge.com/fennel/widgets",
       {{"company:forge:fennel", EdgeRole::company}}},
      {"ticket:host.com/fennel/widgets#12", EntityKind::ticket, "host.com/fennel/widgets#12",
       {{"project:host.com/fennel/widgets", EdgeRole::project}}},
      {"ticket:tracker:ABC-12", EntityKind::ticket, "tracker:ABC-12", {}},
      {"artifact:host.com/o/r#7", EntityKind::artifact, "host.com/o/r#7", {{"project:host.com/o/r", EdgeRole::project}}},
      {"artifact:claude/3f2a", EntityKind::artifact, "claude/3f2a", {}},
      {"channel:slack:T01:C02", EntityKind::channel, "slack:T01:C02", {{"company:slack:T01", EdgeRole::company}}},
      {"channel:slack", EntityKind::channel, "slack", {}},
      {"channel:teams:x:y", EntityKind::channel, "teams:x:y", {}},
      {"company:github:fennel", EntityKind::company, "github:fennel", {}},
      {"project", EntityKind::project, "", {}},
      {"Project:x", std::nullopt, "", {}},
      {"person:4", std::nullopt, "", {}},
      {"url:https://host", std::nullopt, "", {}},
      {"cwd:/tmp", std::nullopt, "", {}},
  };
  for (const auto& c : cases) {
    auto d = EntityGraph::derive(c.ref);
    ASSERT_EQ(d.has_value(), c.kind.has_value()) << c.ref;
    if (!d) continue;
    EXPECT_EQ(d->entity, (Entity{c.ref, *c.kind, c.name, std::nullopt, std::nullopt})) << c.ref;
    EXPECT_EQ(d->links, c.links) << c.ref;
  }
}

TEST(EntityGraph, CompanyOfProjectKey) {
  EXPECT_EQ(ProjectResolver::company(std::string_view("host.com")), std::nullopt);
  EXPECT_EQ(ProjectResolver::company(std::string_view("host.com//fennel")), "company:host:fennel");
  EXPECT_EQ(ProjectResolver::company(std::string_view(".com/fennel")), "company:com:fennel");
  EXPECT_EQ(ProjectResolver::company(std::string_view("h.com/Fennel/x")), "company:h:Fennel");
}

TEST(EntityJson, OptionalKeysAndBadKind) {
  Entity e{"project:x", EntityKind::project, "x", std::nullopt, std::nullopt};
  EXPECT_EQ(json::encode(e).dump(), R"({"id":"project:x","kind":"project","name":"x"})");
  Entity full{"artifact:claude/1", EntityKind::artifact, "n", "session", "/tmp/a.jsonl"};
  EXPECT_EQ(JsonIn(json::encode(full)).as<Entity>(), full);
  EXPECT_THROW(JsonIn(Json::parse(R"({"id":"a","kind":"person","name":"n"})")).as<Entity>(), json::DecodeError);
  EXPECT_THROW(JsonIn(Json::parse(R"({"id":"a","kind":"ticket"})")).as<Entity>(), json::DecodeError);
}
