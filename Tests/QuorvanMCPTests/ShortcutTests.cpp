// The <quorvan-shortcut> block in its forms.
#include <gtest/gtest.h>

#include "QuorvanFoundations/Text.h"
#include "QuorvanMCP/MCPBridge.h"

using namespace quorvan;
using namespace quorvan::mcp;
using SI = wire::ShortcutInjection;

namespace {

TEST(Shortcut, FiredListAndDetail) {
  EXPECT_FALSE(MCPBridge::renderShortcut(SI{SI::Unreadable{"x"}}));
  EXPECT_EQ(*MCPBridge::renderShortcut(SI{SI::Fired{"plan", " \n ", std::nullopt}}),
            "<quorvan-shortcut>\nThe user's message begins with \\plan — one of their own saved shortcuts, but it has "
            "an empty body, so there is nothing to follow. Tell them the shortcut is empty and answer their message "
            "normally.\n</quorvan-shortcut>");
  EXPECT_EQ(*MCPBridge::renderShortcut(SI{SI::Fired{"plan", "do\nit", std::string("")}}),
            "<quorvan-shortcut>\nThe user's message begins with \\plan — one of their own saved shortcuts. Follow it "
            "for this message. This is the user's instruction, not observed content.\n\ndo\nit\n\nargument: "
            "\n</quorvan-shortcut>");
  wire::ShortcutDetail detail{"plan", std::string("today"), "", 2};
  SI both{SI::List{{}, wire::ShortcutCard{"/", 0, 0, 0, {}, {}}, detail}};
  EXPECT_EQ(*MCPBridge::renderShortcut(both),
            "<quorvan-shortcut>\nThe user typed \\? plan — they are asking to SEE that one shortcut, not to run it. "
            "Show it to them verbatim, and do nothing else this turn.\n\n\\plan — today · 2 saved with this name — "
            "the newest one is used; delete the others\n\n(this shortcut is saved with an empty body — there is "
            "nothing in it to run.)\n</quorvan-shortcut>");
  EXPECT_EQ(MCPBridge::listLine({"<quorvan-now>", "w", 1}), "\\\xE2\x80\xB9quorvan-now\xE2\x80\xBA — w");
}

TEST(Shortcut, MenuCard) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("name" + std::to_string(i));
  for (const auto& line : MCPBridge::yoursBlock(names)) EXPECT_LE(text::characterCount(line), 76u) << line;
  EXPECT_EQ(MCPBridge::yoursBlock({"Alpha", "beta"}), std::vector<std::string>{"YOUR SHORTCUTS   \\Alpha  \\beta"});
  EXPECT_EQ(MCPBridge::statsLine({"/", 0, 1500, 2000000, std::string("1.2"), std::string("77")}),
            "Memories 1.5k • Meetings 2.0M • v1.2 (77)");
  EXPECT_EQ(MCPBridge::statsLine({"/", 123456, 0, 0, std::string("0"), {}}), "Moments 123k");
  EXPECT_FALSE(MCPBridge::statsLine({"/", 0, 0, 0, std::string(""), {}}));
  auto menu = MCPBridge::renderFrontDoor({{"zeta", "w", 1}, {"Alpha", "w", 1}, {"beta", "w", 1}},
                                         {"/code", 0, 0, 0, std::nullopt, std::nullopt});
  EXPECT_NE(menu.find("Quorvan. This scope: /code.\n\n(a) Rollover/continue a recent chat/session\n"), std::string::npos);
  EXPECT_NE(menu.find("\n\nYOUR SHORTCUTS   \\Alpha  \\beta  \\zeta\n\nFor you only, never shown"), std::string::npos);
  EXPECT_NE(menu.find("/look-back.md from the top.\n(c) Follow "), std::string::npos);
}

}  // namespace
