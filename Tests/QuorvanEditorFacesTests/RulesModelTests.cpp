#include <gtest/gtest.h>

#include "QuorvanEditorFaces/EditorRulesModel.h"

using namespace quorvan::editor;

namespace {

const std::string kCard =
    "\xE2\x9A\xA0 Quorvan \xE2\x80\x94 first warning\n"
    "Global rules:\n"
    "- Be brief.  \xC2\xB7m:3\xC2\xB7\n"
    "\n"
    "  - Spaced line.  \xC2\xB7m:4\xC2\xB7  \n"
    "\xE2\x9A\xA0 Quorvan \xE2\x80\x94 last warning\n"
    "- no id here  \xC2\xB7m:\xC2\xB7\n"
    "/code rules:\n"
    "- Prefer small commits.  \xC2\xB7m:12\xC2\xB7\n"
    "Read a module when its sentence matches the work.\n"
    "- after the heading ended  \xC2\xB7m:99\xC2\xB7\n"
    "<rules root=\"/home/u/.quorvan/rules\">\n"
    "<style trigger=\"when &amp;quot; styling\" file=\"style.md\" rev=\"+3\"/>\n"
    "<style trigger=\"code\" file=\"code/style.md\" rev=\"7\"/>\n"
    "<bad trigger=\"x\" file=\"bad.md\" rev=\"3a\"/>\n"
    "<norev trigger=\"x\" file=\"n.md\"/>\n"
    "</rules>\n";

}  // namespace

TEST(RulesCard, ReadsHeadingsLinesModulesAndWarning) {
  auto card = EditorRulesCard::parse("/code", kCard);
  EXPECT_EQ(card.raw, kCard);
  EXPECT_EQ(card.warning, "\xE2\x9A\xA0 Quorvan \xE2\x80\x94 last warning");
  EXPECT_EQ(card.root, "/home/u/.quorvan/rules");
  ASSERT_EQ(card.inlineLines.size(), 3u);
  EXPECT_EQ(card.inlineLines[0], (EditorRuleLine{"3", "Be brief.", "/"}));
  EXPECT_EQ(card.inlineLines[1], (EditorRuleLine{"4", "Spaced line.", "/"}));
  EXPECT_EQ(card.inlineLines[2], (EditorRuleLine{"12", "Prefer small commits.", "/code"}));
  ASSERT_EQ(card.files.size(), 2u);
  EXPECT_EQ(card.files[0].trigger, "when &quot; styling");
  EXPECT_EQ(card.files[0].rev, 3);
  EXPECT_EQ(card.files[0].id(), "/|style");
  EXPECT_EQ(card.files[1].id(), "/code|style");
  EXPECT_FALSE(card.files[0].ruleCount.has_value());
  EXPECT_TRUE(card.isNewShape());
}

TEST(RulesCard, EmptyAndCarriageReturnCardsReadAsNothing) {
  auto empty = EditorRulesCard::parse("/", "");
  EXPECT_TRUE(empty.inlineLines.empty() && empty.files.empty() && empty.root.empty() && !empty.warning);
  auto crlf = EditorRulesCard::parse("/", "Global rules:\r\n- a  \xC2\xB7m:1\xC2\xB7\r\n");
  EXPECT_TRUE(crlf.inlineLines.empty());
  EXPECT_EQ(EditorRulesCard::fileScope("/code//style.md"), "/code");
  EXPECT_EQ(EditorRulesCard::headingScope("/ rules:"), "/");
}

TEST(RulesCard, ShapeTest) {
  struct Case {
    std::string scope, root, file;
    bool newShape;
  } cases[] = {
      {"/", "/home/u/.quorvan", "style.md", false},
      {"/code/app", "/home/u/code/app", "style.md", false},
      {"/code/app", "/home/u/.quorvan/rules", "style.md", true},
      {"/", "/x", "code/style.md", true},
  };
  for (const auto& c : cases) {
    EditorRulesCard card;
    card.scope = c.scope;
    card.root = c.root;
    card.files.push_back({"/", "style", "t", c.file, 1, std::nullopt});
    EXPECT_EQ(card.isNewShape(), c.newShape) << c.scope << " " << c.root << " " << c.file;
  }
}

TEST(RulesFiles, ModuleNames) {
  struct Case {
    std::string raw;
    std::optional<std::string> name;
  } cases[] = {
      {"  Style  ", "style"}, {"Code-Review", "code-review"}, {"a--b", "a--b"}, {"123", "123"},
      {"-x", std::nullopt},   {"x-", std::nullopt},           {"", std::nullopt}, {"a b", std::nullopt},
      {"a_b", std::nullopt},  {"my.rules", std::nullopt},     {"\xC3\xBCn", std::nullopt},
      {"Rules", std::nullopt}, {" mods ", std::nullopt},      {"USER-RULES", std::nullopt},
      {"Quorvan-Memory", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorRulesFiles::normalizedName(c.raw), c.name) << c.raw;
}

TEST(RulesFiles, PlacementAndOrder) {
  using F = std::map<std::string, std::string>;
  struct Case {
    F filters;
    bool dark;
    EditorRuleGrouping want;
  } cases[] = {
      {{}, false, {"inline rules", EditorRuleTier::inlineTier}},
      {{{"other", "x"}}, false, {"inline rules", EditorRuleTier::inlineTier}},
      {{{"rules-file", "STYLE"}}, false, {"style", EditorRuleTier::file}},
      {{{"rules-file", "-x"}}, false, {std::string(EditorRulesFiles::unreadableGroup), EditorRuleTier::undelivered}},
      {{{"topic", "old tag"}}, false, {"old tag", EditorRuleTier::legacy}},
      {{{"topic", "old tag"}}, true, {std::string(EditorRulesFiles::unreadableGroup), EditorRuleTier::undelivered}},
      {{{"topic", "x"}, {"rules-file", "y"}}, true, {"y", EditorRuleTier::file}},
  };
  for (const auto& c : cases) EXPECT_EQ(EditorRulesFiles::placement(c.filters, c.dark), c.want);

  auto ordered = EditorRulesFiles::order({{"zeta", EditorRuleTier::file, {}},
                                          {"alpha", EditorRuleTier::file, {}},
                                          {"inline rules", EditorRuleTier::inlineTier, {}},
                                          {std::string(EditorRulesFiles::unreadableGroup), EditorRuleTier::undelivered, {}}});
  std::vector<std::string> names;
  for (const auto& g : ordered) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"inline rules", std::string(EditorRulesFiles::unreadableGroup), "alpha",
                                             "zeta"}));
  EXPECT_EQ(ordered[2].id(), "3|alpha");
}

TEST(RulesCost, EstimatesAsTheCompilerDoes) {
  EXPECT_EQ(EditorRulesCost::estimatedTokens(""), 0);
  EXPECT_EQ(EditorRulesCost::estimatedTokens("abcd"), 1);
  EXPECT_EQ(EditorRulesCost::estimatedTokens("abcde"), 2);
  EditorRulesCard card;
  EXPECT_EQ(EditorRulesCost::inlineTier(card), (EditorRulesCost{0, 0}));
  card.inlineLines = {{"1", "a", "/"}};
  EXPECT_EQ(EditorRulesCost::inlineTier(card), (EditorRulesCost{1, 7}));  // 25 characters
  card.inlineLines = {{"1", "a", std::nullopt}, {"2", "b", "/"}, {"3", "c", "/code"}, {"4", "d", "/"}};
  // Global heading, two lines, /code heading, line, global heading again, line.
  std::string rendered =
      "Global rules:\n- a  \xC2\xB7m:1\xC2\xB7\n- b  \xC2\xB7m:2\xC2\xB7\n/code rules:\n- c  \xC2\xB7m:3\xC2\xB7\n"
      "Global rules:\n- d  \xC2\xB7m:4\xC2\xB7\n";
  EXPECT_EQ(EditorRulesCost::inlineTier(card).tokens, EditorRulesCost::estimatedTokens(rendered));
  EXPECT_EQ(RulesFaceRules::costLine({3, 41}), "3 rules \xC2\xB7 ~41 tokens riding every prompt");
  EXPECT_EQ(RulesFaceRules::costLine({1, 0}), "1 rule \xC2\xB7 ~0 tokens riding every prompt");
}

TEST(RuleComposer, ValidationAndNewModuleField) {
  auto file = [](std::string n) { return std::optional(EditorPlacement::file(std::move(n))); };
  auto inl = std::optional(EditorPlacement::inlinePlacement());
  EXPECT_FALSE(RuleComposerRules::canSave("rule", "why", std::nullopt));
  EXPECT_FALSE(RuleComposerRules::canSave(" \t", "why", inl));
  EXPECT_TRUE(RuleComposerRules::canSave(" \n", "why", inl));  // line breaks are not trimmed
  EXPECT_TRUE(RuleComposerRules::canSave("rule", "why", file("Style")));
  EXPECT_FALSE(RuleComposerRules::canSave("rule", "why", file("rules")));
  EXPECT_FALSE(RuleComposerRules::canSave("rule", "why", file("caf\xC3\xA9")));

  std::vector<std::string> known{"style"};
  EXPECT_EQ(RuleComposerRules::afterInventedChange(std::nullopt, known, "new"), file("new"));
  EXPECT_EQ(RuleComposerRules::afterInventedChange(inl, known, "new"), inl);
  EXPECT_EQ(RuleComposerRules::afterInventedChange(file("style"), known, "new"), file("style"));
  EXPECT_EQ(RuleComposerRules::afterInventedChange(file("ne"), known, ""), std::nullopt);
  EXPECT_EQ(EditorPlacement::filters(EditorPlacement::file("Style")), (std::map<std::string, std::string>{{"rules-file", "Style"}}));
  EXPECT_TRUE(EditorPlacement::filters(EditorPlacement::inlinePlacement()).empty());
}

TEST(RulesFace, SearchPickableAndTexts) {
  std::vector<EditorRuleFileGroup> groups{{"style", EditorRuleTier::file, {{"1", "Use Tabs", "/"}}}};
  EXPECT_TRUE(RulesFaceRules::matches({"1", "Use Tabs", "/"}, "tabs"));
  EXPECT_FALSE(RulesFaceRules::nothingMatches(groups, ""));
  EXPECT_TRUE(RulesFaceRules::nothingMatches(groups, "zzz"));
  EXPECT_FALSE(RulesFaceRules::nothingMatches({}, "zzz"));
  EXPECT_EQ(RulesFaceRules::filedNote({}, "/", ""), "No rules are filed anywhere yet.");
  EXPECT_EQ(RulesFaceRules::filedNote({}, "/code", ""), "No rules are filed at this scope.");
  EXPECT_EQ(RulesFaceRules::filedNote(groups, "/", "zzz"),
            "Nothing matches \xE2\x80\x9Czzz\xE2\x80\x9D in the rules filed here.");
  EXPECT_EQ(RulesFaceRules::stackLabel(0, 1), "injected first");
  EXPECT_EQ(RulesFaceRules::stackLabel(1, 3), "");
  EXPECT_EQ(RulesFaceRules::stackLabel(2, 3), "nearest the prompt");

  EditorRulesCard card;
  card.scope = "/code";
  card.root = "/r";
  card.files = {{"/", "a", "t", "a.md", 1, {}}, {"/code", "b", "t", "code/b.md", 1, {}}, {"/code/x", "c", "t", "code/x/c.md", 1, {}}};
  EXPECT_EQ(RulesFaceRules::pickable(card, "/code"), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(RulesFaceRules::pickable(std::nullopt, "/").empty());
  EXPECT_EQ(EditorRulesGap::nothingCompiled("/x").words(),
            "Nothing is compiled at /x yet. The rules below are filed in the store; the Delivery pass writes their "
            "rules modules and stamps the revs.");
  EXPECT_EQ(EditorRulesGap::failed("boom").words(), "boom");
}
