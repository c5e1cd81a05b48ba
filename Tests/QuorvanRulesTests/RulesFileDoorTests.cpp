// The checks made before a rule or rules-module memory is written, edited, re-filed,
// re-typed or deleted, over a real in-memory notes store: each refusal's exact text,
// and the changes that must go through.
#include <gtest/gtest.h>

#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanRules/Delivery/RulesFileDoor.h"

using namespace quorvan;
using namespace quorvan::rules;

namespace {

engine::FilterValue fv(std::string v) { return engine::FilterValue::string(std::move(v)); }
const std::string kDash = "\xE2\x80\x94";

struct Store {
  std::shared_ptr<engine::InMemoryNotesStore> notes = std::make_shared<engine::InMemoryNotesStore>();
  RulesFileDoor door{notes};
  std::int64_t module(const std::string& name, const std::string& path) {
    return notes->write("read this when building", "y", "w", "rules-file", path, {{"name", fv(name)}, {"rev", fv("1")}},
                        std::nullopt, std::nullopt, std::nullopt, engine::Instant(1));
  }
  std::int64_t rule(const std::string& path, engine::NoteFilters filters) {
    return notes->write("a rule", "y", "w", "rule", path, filters, std::nullopt, std::nullopt, std::nullopt,
                        engine::Instant(1));
  }
  std::vector<std::int64_t> filed(int count, const std::string& name, const std::string& path) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(rule(path, {{"rules-file", fv(name)}}));
    return ids;
  }
};

}  // namespace

TEST(RulesFileDoor, LegacyKeyIsMintedOnlyWhenPutOnOrChanged) {
  const engine::NoteFilters none, topicA{{"topic", fv("a")}}, topicB{{"topic", fv("b")}};
  EXPECT_TRUE(RulesFileDoor::mintsLegacyKey(topicA, std::nullopt));
  EXPECT_TRUE(RulesFileDoor::mintsLegacyKey(topicA, none));
  EXPECT_TRUE(RulesFileDoor::mintsLegacyKey(topicB, topicA));
  EXPECT_FALSE(RulesFileDoor::mintsLegacyKey(topicA, topicA));
  EXPECT_FALSE(RulesFileDoor::mintsLegacyKey(none, topicA));

  Store st;
  const auto oldKey = "filters.topic is the old key and delivers nothing " + kDash +
                      " file the rule with filters {\"rules-file\": \"<name>\"} instead (the rules module must "
                      "already exist at this scope)";
  EXPECT_EQ(st.door.checkRule("/", topicA, true, std::nullopt), oldKey);
  // An edit of a rule that keeps its old topic (and no rules-file) is let through.
  EXPECT_EQ(st.door.checkRule("/", topicA, false, RulesFileDoor::Was{"/", topicA}), std::nullopt);
  // A topic with no rules-file, newly arrived without minting (never happens from the door) still refuses.
  EXPECT_EQ(st.door.checkRule("/", topicA, false, std::nullopt),
            "this rule carries the old filters.topic key and would deliver nothing " + kDash +
                " retag it with filters {\"rules-file\": \"<name>\"} first (the rules module must exist at this scope)");
}

TEST(RulesFileDoor, RulesAreFiledOnlyIntoAModuleAtExactlyTheirScope) {
  Store st;
  st.module("build", "/");
  st.module("style", "/code");
  const auto noBuild = "no rules module \"build\" at /code " + kDash +
                       " create it first, then file this rule into it: memory_add type=rules-file scope=/code filters "
                       "{\"name\": \"build\"} text=<when to read it> (one yes for the pair)";
  const engine::NoteFilters build{{"rules-file", fv("build")}}, style{{"rules-file", fv("style")}};
  struct Case {
    std::string scope;
    engine::NoteFilters filters;
    std::optional<RulesFileDoor::Was> was;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/code", {}, std::nullopt, std::nullopt},                                   // inline
      {"/code", {{"rules-file", fv("inline")}}, std::nullopt, std::nullopt},        // the inline module needs no memory
      {"/code", style, std::nullopt, std::nullopt},                                // module present here
      {"/", build, std::nullopt, std::nullopt},
      {"/code", build, std::nullopt, noBuild},                                     // only at "/"
      {"/code", build, RulesFileDoor::Was{"/code", build}, std::nullopt},          // an edit that leaves it be
      {"/", style, RulesFileDoor::Was{"/code", style},  // moved with its tag: checked at the new scope
       "no rules module \"style\" at / " + kDash +
           " create it first, then file this rule into it: memory_add type=rules-file scope=/ filters {\"name\": "
           "\"style\"} text=<when to read it> (one yes for the pair)"},
      {"/code", {{"rules-file", fv("Bad Name")}}, std::nullopt,
       "\"Bad Name\" is not a legal rules module name " + kDash +
           " one lowercase word (letters, digits, dashes), and not one of the reserved words: rules, mods, "
           "user-rules, quorvan-memory, quorvan-rules, quorvan-shortcut"},
      {"/code", {{"rules-file", fv("Bad Name")}}, RulesFileDoor::Was{"/code", {{"rules-file", fv("Bad Name")}}},
       std::nullopt},  // an old unreadable tag left as it was
  };
  for (const auto& c : cases)
    EXPECT_EQ(st.door.checkRule(c.scope, c.filters, false, c.was), c.refusal) << c.scope;
}

TEST(RulesFileDoor, ModuleNamesSentencesAndRev) {
  Store st;
  const auto existing = st.module("build", "/");
  const std::string s100(100, 'x'), s101(101, 'x');
  const std::string reserved = " is a reserved name " + kDash +
                               " it would render as markup inside the rules card. Pick another word (reserved: rules, "
                               "mods, user-rules, quorvan-memory, quorvan-rules, quorvan-shortcut)";
  const std::string needs = "a rules module needs filters {\"name\": \"<word>\"} " + kDash +
                            " one lowercase word (letters, digits, dashes) naming it";
  struct Case {
    std::string text;
    engine::NoteFilters filters;
    bool rev;
    std::optional<std::string> refusal;
  } cases[] = {
      {"when building", {{"name", fv("deploy")}}, false, std::nullopt},
      {"when building", {{"name", fv(" \tRules ")}}, false, "\" \tRules \"" + reserved},
      {"when building", {}, false, needs},
      {"when building", {{"name", fv("two words")}}, false, needs + " (got \"two words\")"},
      {" \n ", {{"name", fv("deploy")}}, false,
       "a rules module needs a read-this-when sentence in text " + kDash + " one line saying when to read it"},
      {s100, {{"name", fv("deploy")}}, false, std::nullopt},
      {s101, {{"name", fv("deploy")}}, false,
       "a rules module's text is its read-this-when sentence (max 100 characters, got 101) " + kDash +
           " one line saying when to read it; the rules themselves are separate memories"},
      {std::string(50, 'x') + "\n" + std::string(49, 'x'), {{"name", fv("deploy")}}, false, std::nullopt},
      {"when building", {{"name", fv("deploy")}}, true,
       "filters.rev is the compiler's " + kDash +
           " leave it out: it is seeded when the file is created and preserved on every edit"},
      {"when building", {{"name", fv("inline")}}, false, RulesFileDoor::inlineNameRefusal()},
      {"when building", {{"name", fv("build")}}, false,
       "rules module \"build\" already exists at / as m:" + std::to_string(existing) + " " + kDash +
           " edit that one (memory_edit m:" + std::to_string(existing) + ") instead of creating a second"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(st.door.checkRulesFile(std::nullopt, "/", c.text, c.filters, c.rev, std::nullopt), c.refusal) << c.text;
  // The module itself, edited in place, is not its own duplicate.
  EXPECT_EQ(st.door.checkRulesFile(existing, "/", "new sentence", {{"name", fv("build")}}, false,
                                   RulesFileDoor::WasFile{"/", "build"}),
            std::nullopt);
  EXPECT_EQ(st.door.checkRulesFile(existing, "/", "x", {{"name", fv("build")}}, false, std::nullopt), std::nullopt);
}

TEST(RulesFileDoor, RenamingMovingDeletingOrRetypingAModuleWithRulesInItIsRefused) {
  Store st;
  const auto three = st.module("build", "/");
  auto residents = st.filed(3, "build", "/");
  st.rule("/code", {{"rules-file", fv("build")}});  // another scope: not a resident
  const auto tail = " (m:" + std::to_string(residents[0]) + ", m:" + std::to_string(residents[1]) + ", m:" +
                    std::to_string(residents[2]) + ") " + kDash;
  EXPECT_EQ(st.door.checkRulesFile(three, "/", "x", {{"name", fv("ship")}}, false, RulesFileDoor::WasFile{"/", "build"}),
            "renaming this rules module would orphan 3 rules still filed into \"build\" at /" + tail +
                " retag them first (memory_edit_filters set {\"rules-file\": \"ship\"} on each), then renaming it");
  EXPECT_EQ(st.door.checkRulesFile(three, "/code", "x", {{"name", fv("build")}}, false,
                                   RulesFileDoor::WasFile{"/", "build"}),
            "moving this rules module would orphan 3 rules still filed into \"build\" at /" + tail +
                " retag them first (memory_edit_filters set {\"rules-file\": \"build\"} on each), then moving it");

  const auto one = st.module("lint", "/");
  const auto only = st.filed(1, "lint", "/")[0];
  EXPECT_EQ(st.door.checkRulesFile(one, "/", "x", {{"name", fv("fmt")}}, false, RulesFileDoor::WasFile{"/", "lint"}),
            "renaming this rules module would orphan 1 rule still filed into \"lint\" at / (m:" +
                std::to_string(only) + ") " + kDash +
                " retag them first (memory_edit_filters set {\"rules-file\": \"fmt\"} on each), then renaming it");
  const auto empty = st.module("docs", "/");
  EXPECT_EQ(st.door.checkRulesFile(empty, "/", "x", {{"name", fv("notes")}}, false, RulesFileDoor::WasFile{"/", "docs"}),
            std::nullopt);

  const auto seven = st.module("deploy", "/ops");
  auto many = st.filed(7, "deploy", "/ops");
  std::string five;
  for (int i = 0; i < 5; ++i) five += (i ? ", m:" : "m:") + std::to_string(many[i]);
  const auto note = *st.notes->note(seven);
  for (std::string verb : {"delete", "retype"}) {
    EXPECT_EQ(st.door.checkLosingFile(note, verb),
              "m:" + std::to_string(seven) + " still has 7 rules filed into \"deploy\" at /ops (" + five + ", \xE2\x80\xA6) " +
                  kDash + " retag or delete them first (memory_edit_filters set {\"rules-file\": \"<other name>\"}), then " +
                  verb + " the file");
  }
  EXPECT_EQ(st.door.checkLosingFile(*st.notes->note(empty), "delete"), std::nullopt);
  EXPECT_EQ(st.door.checkLosingFile(*st.notes->note(many[0]), "delete"), std::nullopt);  // a rule loses nothing
}
