// The Connected Apps pane's words for a refused change and for a half-wired agent:
// the file under ~, what is wrong in plain words, what to do, and the position last
// (a line number read from the file); the parts already wired are not listed.
#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanSettingsApp/ConnectorWords.h"

namespace quorvan::settings {
namespace {

using connectors::ConnectorState;
using connectors::Observation;
using connectors::ScanReport;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

TEST(ConnectorWords, RefusalsNameTheFileSayWhatIsWrongAndEndWithWhere) {
  TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string file = home + "/.codex/config.toml";
  writeFile(file, "a = 1\nb = 2\nc = \n");
  struct Case {
    const char* name;
    std::vector<Observation> observations;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"not TOML, with a byte",
       {{file, "this file did not read as TOML, so nothing was written \u2014 a value was expected (at byte 16)"}},
       "Nothing was changed. ~/.codex/config.toml is not valid TOML (a value was expected). Correct the file in a text "
       "editor, then press Connect again. The problem is at line 3, byte 16."},
      {"a byte past the file's end gives no line",
       {{file, "this file did not read as TOML, so nothing was written \u2014 cut short (at byte 900)"}},
       "Nothing was changed. ~/.codex/config.toml is not valid TOML (cut short). Correct the file in a text editor, then "
       "press Connect again. The problem is at byte 900."},
      {"a folder that cannot be written",
       {{home + "/.claude", "this folder cannot be written by this user, so nothing was written"}},
       "Nothing was changed. ~/.claude (a folder) cannot be written by this user."},
      {"the product's entry written by hand",
       {{file, "nothing was written \u2014 the [mcp_servers.quorvan] entry here was written by hand"}},
       "Nothing was changed. ~/.codex/config.toml: the [mcp_servers.quorvan] entry here was written by hand."},
      {"outside the home folder", {{"/etc/x.json", "this file could not be read, so nothing was written \u2014 denied"}},
       "Nothing was changed. /etc/x.json could not be read (denied)."},
      {"no words at all", {}, "Nothing was changed: the app's settings could not be changed."},
      // A clause of its own is not glued to the file's name.
      {"a clause of its own", {{home + "/.claude", "there is no Claude Code configuration here"}},
       "Nothing was changed. There is no Claude Code configuration here (~/.claude)."},
      {"a byte-order mark",
       {{file, "this file did not read as TOML, so nothing was written \u2014 the file starts with an invisible "
               "byte-order mark, which JSON does not allow (at byte 0)"}},
       "Nothing was changed. ~/.codex/config.toml is not valid TOML (the file starts with an invisible byte-order "
       "mark, which JSON does not allow). Correct the file in a text editor, then press Connect again. The problem is "
       "at line 1, byte 0."},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectorWords::refusal(c.observations, home), c.words) << c.name;
  EXPECT_EQ(ConnectorWords::shownPath(home + "2/x", home), home + "2/x");
}

TEST(ConnectorWords, RepairsListOnlyWhatIsNotInOrder) {
  const std::string home = "/home/kim";
  const ScanReport drifted({"codex", "Codex", "", ""}, ConnectorState::drifted,
                           {{home + "/.codex/hooks.json",
                             "the Quorvan hook entry here \u2014 the program this command runs is not on disk any more: "
                             "/old/bin/quorvan-hook"},
                            {home + "/.codex/config.toml", "the Quorvan MCP server entry here runs /new/bin/quorvan-mcp"},
                            {home + "/.codex/config.toml", "the trusted hash recorded here matches the Quorvan hook entry"},
                            {home + "/.codex/config.toml", "this file holds no Quorvan MCP server entry"}});
  EXPECT_EQ(ConnectorWords::repairs(drifted, home),
            (std::vector<std::string>{
                "~/.codex/hooks.json: the program this command runs is not on disk any more: /old/bin/quorvan-hook",
                "~/.codex/config.toml: this file holds no Quorvan MCP server entry"}));
  ScanReport connected = drifted;
  connected.state = ConnectorState::connected;
  EXPECT_TRUE(ConnectorWords::repairs(connected, home).empty());
}

}  // namespace
}  // namespace quorvan::settings
