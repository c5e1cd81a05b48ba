// The line-based TOML reader and editor: where tables and key lines start and end,
// the errors with their offsets, the checker's refusals, and edits that keep every
// other line.
#include <gtest/gtest.h>

#include "QuorvanConnectors/ConfigFile/TOMLText.h"

namespace quorvan::connectors {
namespace {

std::string tomlScanError(const std::string& doc) {
  try {
    TOMLText::scan(doc);
  } catch (const TOMLTextError& e) {
    return e.what();
  }
  return "";
}

TEST(TOMLText, ReadsTablesKeysAndValues) {
  const std::string bom = "\xEF\xBB\xBF# only a comment\n\n";
  auto doc = TOMLText::scan(bom);
  ASSERT_EQ(doc.tables.size(), 1u);
  EXPECT_EQ(doc.tables[0].headerStart, 3u);
  EXPECT_EQ(doc.tables[0].bodyEnd, doc.tables[0].bodyStart);

  const std::string text = "when = 1979-05-27 07:32:00Z\na = [\n  1, # one\n  2,\n]\nb = \"x\" # note\nc = '''\nm'''\n"
                           "[t]\nd = \"\\e\"\n";
  doc = TOMLText::scan(text);
  ASSERT_EQ(doc.entries.size(), 5u);
  EXPECT_EQ(doc.entries[0].second.raw, "1979-05-27 07:32:00Z");
  EXPECT_EQ(doc.entries[1].second.lineEnd, text.find("b ="));
  EXPECT_EQ(doc.entries[2].second.text, "x");
  EXPECT_EQ(doc.entries[2].second.valueEnd, text.find(" # note"));
  EXPECT_EQ(doc.entries[3].second.text, std::nullopt);
  EXPECT_EQ(doc.entries[4].second.text, "\x1B");
  EXPECT_EQ(doc.entries[4].first, 1u);
  EXPECT_EQ(doc.tables[1].name, (TOMLKey{"t"}));
}

TEST(TOMLText, RefusesWithTheOffset) {
  struct Case {
    std::string doc, error;
  };
  const std::vector<Case> cases = {
      {"when = 1979-05-27 x\n", "there are bytes after the end of a value (at byte 18)"},
      {"[a]]\n", "there are bytes after the end of a value (at byte 3)"},
      {"[[a]\n", "a table header did not close (at byte 4)"},
      {"[]\n", "a key was expected (at byte 1)"},
      {"a = \"\\uD800\"\n", "a string holds an escape that is not a character (at byte 4)"},
      {"a = \"\"\"x\n", "a multi-line string never closed (at byte 4)"},
      {"a = [1,\n", "a value was left open at the end of the file (at byte 4)"},
      {"a = # nothing\n", "a value was expected (at byte 4)"},
      {"a = 1]\n", "a value closed a bracket it never opened (at byte 5)"},
      {"a = \"x\n\"\n", "a string ran past the end of its line (at byte 4)"},
      {"a.b c = 1\n", "a key held a character that is not allowed in one (at byte 4)"},
      {"a", "the file ended inside a key (at byte 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tomlScanError(c.doc), c.error) << c.doc;
}

TEST(TOMLText, CheckerRefusesShapesALineEditorCouldDamage) {
  const std::vector<TOMLKey> owned{{"mcp_servers", "quorvan"}};
  struct Case {
    std::string doc;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"[mcp_servers.quorvan]\ncommand = \"x\"\n", std::nullopt},
      {"mcp_servers.quorvan.command = \"x\"\n",
       "the key mcp_servers.quorvan.command states the Quorvan block outside a table of its own, which is not a shape "
       "this build can edit"},
      {"[mcp_servers]\nquorvan = { command = \"x\" }\n",
       "the key mcp_servers.quorvan states the Quorvan block outside a table of its own, which is not a shape this build "
       "can edit"},
      {"[mcp_servers]\na = 1\n[mcp_servers]\nb = 2\n", "the table [mcp_servers] is declared twice in this file"},
      {"[[mcp_servers]]\n", "the table [[mcp_servers]] is an array of tables, which is not a shape this build can edit"},
      {"[mcp_servers.quorvan]\na = 1\na = 2\n", "the key a appears twice in [mcp_servers.quorvan] (at byte 28)"},
      {"[other]\nmcp_servers = 1\n", std::nullopt},
      // Kept: inline tables and dotted keys that hold other things than the block.
      {"tools = { web_search = true }\n[mcp_servers.quorvan]\ncommand = \"x\"\n", std::nullopt},
      {"mcp_servers.other = { command = \"x\" }\n", std::nullopt},
      {"[mcp_servers.other]\ncommand = \"x\"\nenv = { A = \"1\" }\n", std::nullopt},
      // Refused with its reason: the servers as one inline table, which no table can join.
      {"mcp_servers = { other = { command = \"x\" } }\n",
       "the key mcp_servers is an inline table ({ … }), which TOML closes to entries added outside its braces, so "
       "Quorvan cannot add its own beside it; written as [mcp_servers.<name>] tables, it can"},
      {"mcp_servers = {}\n",
       "the key mcp_servers is an inline table ({ … }), which TOML closes to entries added outside its braces, so "
       "Quorvan cannot add its own beside it; written as [mcp_servers.<name>] tables, it can"},
  };
  for (const auto& c : cases) EXPECT_EQ(TOMLText::unreadableReason(TOMLText::scan(c.doc), owned), c.reason) << c.doc;
  EXPECT_EQ(TOMLText::joined({"mcp_servers", "my server"}), "mcp_servers.\"my server\"");
  EXPECT_EQ(TOMLText::quote("a\x7f"), "\"a\\u007F\"");
}

TEST(TOMLEdit, SplicesWholeLines) {
  const TOMLKey name{"mcp_servers", "quorvan"};
  const std::vector<TOMLEdit::Line> lines{{"command", "\"/opt/q/bin/quorvan-mcp\""}};
  auto r = TOMLEdit::setTable("", name, lines);
  EXPECT_EQ(r.bytes, "[mcp_servers.quorvan]\ncommand = \"/opt/q/bin/quorvan-mcp\"\n");
  EXPECT_TRUE(r.created);
  r = TOMLEdit::setTable("model = \"o3\"", name, lines);
  EXPECT_EQ(r.bytes, "model = \"o3\"\n\n[mcp_servers.quorvan]\ncommand = \"/opt/q/bin/quorvan-mcp\"\n");
  EXPECT_TRUE(r.appendedTrailingNewline);
  // An existing table: the key lines (and comments between them) are replaced, the
  // comments after the last key line stay.
  const std::string existing = "[mcp_servers.quorvan]\na = 1\n# between\nb = 2\n# after\n\n[x]\ny = 1\n";
  EXPECT_EQ(TOMLEdit::setTable(existing, name, lines).bytes,
            "[mcp_servers.quorvan]\ncommand = \"/opt/q/bin/quorvan-mcp\"\n# after\n\n[x]\ny = 1\n");
  // setKey keeps a trailing comment; a missing key goes after the last key line.
  const std::string t = "[t]\na = 1 # keep\n# tail\n";
  const auto doc = TOMLText::scan(t);
  const auto& table = doc.tables[1];
  EXPECT_EQ(TOMLEdit::setKey(t, table, doc.entriesOf(table), "a", "2").first, "[t]\na = 2 # keep\n# tail\n");
  EXPECT_EQ(TOMLEdit::setKey(t, table, doc.entriesOf(table), "b", "3").first, "[t]\na = 1 # keep\nb = 3\n# tail\n");
  EXPECT_EQ(TOMLEdit::removeKey(t, doc.entriesOf(table)[0]), "[t]\n# tail\n");
  // removeTable takes one blank separator line with it.
  EXPECT_EQ(TOMLEdit::removeTable("a = 1\n\n[q]\nb = 2\n", {"q"}), "a = 1\n");
  EXPECT_EQ(TOMLEdit::removeTable("\xEF\xBB\xBF[q]\nb = 2\n\n[r]\nc = 3\n", {"q"}), "\xEF\xBB\xBF[r]\nc = 3\n");
  EXPECT_THROW(TOMLEdit::removeTable("a = 1\n", {"q"}), TOMLEditError);
}

}  // namespace
}  // namespace quorvan::connectors
