// What a prompt asks of shortcuts, and which shortcut note answers a name.
#include <gtest/gtest.h>

#include "QuorvanRules/Delivery/Shortcuts/ShortcutLookup.h"
#include "QuorvanRules/Delivery/Shortcuts/ShortcutTrigger.h"

using namespace quorvan;
using namespace quorvan::rules;

namespace {
ShortcutAsk fire(std::string name, std::optional<std::string> arg = std::nullopt) {
  return {ShortcutAsk::Fire{std::move(name), std::move(arg)}};
}
const ShortcutAsk kNone{ShortcutAsk::None{}}, kList{ShortcutAsk::List{}}, kCard{ShortcutAsk::Card{}};

engine::Note shortcut(std::int64_t id, engine::FilterValue name, std::string path, double created,
                      std::optional<double> edited = std::nullopt, std::optional<std::string> title = std::nullopt) {
  engine::Note n;
  n.id = id;
  n.text = "body " + std::to_string(id);
  n.kind = "shortcut";
  n.path = std::move(path);
  n.filters = {{"name", std::move(name)}};
  n.createdAt = engine::Instant(created);
  if (edited) n.editedAt = engine::Instant(*edited);
  n.title = std::move(title);
  return n;
}
}  // namespace

TEST(ShortcutTrigger, ReadsOnlyThePromptsHead) {
  const std::string name64(64, 'a'), name65(65, 'a');
  // A name is capped in characters as seen: "e" with a combining acute is one.
  std::string accented64, accented65;
  for (int i = 0; i < 64; ++i) accented64 += "e\xCC\x81";
  accented65 = accented64 + "e\xCC\x81";
  const std::pair<std::string, ShortcutAsk> cases[] = {
      {"  \\Standup  for the team \n", fire("standup", "for the team")},
      {"\\standup", fire("standup")},
      {"\\standup \n  ", fire("standup")},
      {"\\\\standup x", fire("standup", "x")},
      {"please \\standup", kNone},
      {"\\" + name64, fire(name64)},
      {"\\" + name65, kNone},
      {"\\" + accented64 + " go", fire(accented64, "go")},
      {"\\" + accented65, kNone},
      {"\\? " + accented64, {ShortcutAsk::Detail{accented64}}},
      {"\\? " + accented65, fire("?", accented65)},
      {"?", kCard},
      {"?  ", kCard},
      {"\\?", kCard},
      {"? what", kNone},
      {"\\? Standup", {ShortcutAsk::Detail{"standup"}}},
      {"\\? two words", fire("?", "two words")},
      {"\\", kList},
      {"\\   ", kList},
      {"\\ word", kNone},
      {"\\\u200d word", kNone},
      {"", kNone},
      {"   ", kNone},
  };
  for (const auto& [prompt, ask] : cases) EXPECT_EQ(ShortcutTrigger::ask(prompt), ask) << prompt;
}

TEST(ShortcutLookup, RootNotesByCleanedName) {
  std::vector<engine::Note> notes{
      shortcut(1, engine::FilterValue::string("Standup"), "/", 10),
      shortcut(2, engine::FilterValue::string(" standup "), "/", 5, 20.0, std::string("Daily\nnote")),
      shortcut(3, engine::FilterValue::string("standup"), "/code", 30),
      shortcut(4, engine::FilterValue{7.0}, "/", 40),
      shortcut(5, engine::FilterValue::string("  "), "/", 40),
      shortcut(6, engine::FilterValue::string("Zeta"), "/", 1),
      shortcut(7, engine::FilterValue::string("zeta"), "/", 1),
      shortcut(8, engine::FilterValue::string("two words"), "/", 1),
  };
  EXPECT_EQ(ShortcutLookup::winner(notes, "standup")->id, 2);  // edited last
  EXPECT_EQ(ShortcutLookup::winner(notes, "zeta")->id, 6);     // equal times: the first
  EXPECT_FALSE(ShortcutLookup::winner(notes, "missing"));
  auto listing = ShortcutLookup::listing(notes);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0], (ShortcutListing{"standup", "Daily note", 2}));
  EXPECT_EQ(listing[1].name, "two words");  // listed, yet a typed name ends at the first blank
  EXPECT_EQ(ShortcutTrigger::ask("\\two words"), fire("two", "words"));
  EXPECT_EQ(listing[2].name, "zeta");
  EXPECT_EQ(listing[2].copies, 2);
  EXPECT_TRUE(ShortcutLookup::listing({}).empty());
}
