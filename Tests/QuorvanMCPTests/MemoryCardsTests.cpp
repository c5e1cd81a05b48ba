// The memory-card renderers on small fixtures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuorvanMCPTests/RecordingClient.h"
#include "QuorvanMCP/MCPBridge.h"

using namespace quorvan;
using namespace quorvan::mcp;

namespace {

using quorvan::testing::textOf;

TEST(MemoryCards, NoteCardAndCompactRow) {
  wire::Card note;
  note.kind = "note";
  note.id = "m:4";
  note.title = " \t\x01 ";
  note.snippet = "Tabs over spaces";
  note.why = "";
  note.filters = std::vector<wire::FilterPair>{{"done", wire::FilterValue::boolean(false)},
                                               {"n", wire::FilterValue::number(3.0)},
                                               {"urgent", wire::FilterValue::boolean(true)}};
  note.subagent = "sub1";
  EXPECT_EQ(MCPBridge::renderCard(note),
            "[memory] m:4\n  Tabs over spaces\n  why: \n  filters: done=false · n=3 · urgent\n  by subagent: sub1");
  note.title = "Retire\nstaging  DB";
  note.when = "2026-07-14";
  EXPECT_EQ(MCPBridge::renderCompactRow(note), "m:4 · \"Retire staging DB\" · done=false · n=3 · urgent · 2026-07-14");
}

TEST(MemoryCards, SessionAndMomentCards) {
  wire::Card session;
  session.kind = "session";
  session.id = "s:1";
  session.snippet = "fix\tthe\nloop";
  wire::SessionBody body;
  body.started = "2026-07-14 09:00";
  body.files = {"a", "b", "c"};
  body.filesMore = 2;
  body.tickets = {"m:1"};
  body.ticketsMore = 1;
  body.mainChat = wire::SessionLink{"x", std::nullopt};
  session.session = body;
  EXPECT_EQ(MCPBridge::renderCard(session),
            "[session] s:1\n  fix the loop\n  when: started 2026-07-14 09:00\n  files (3 of 5):\n    a\n    b\n    c"
            "\n  tickets: m:1 · … and 1 more\n  why: —");

  wire::Card moment;
  moment.kind = "moment";
  moment.id = "mo:9";
  moment.snippet = "as\tsent";
  moment.body = wire::MomentBody{"a\r\n\nb", 1234, "screen", false, std::nullopt,
                                 wire::SessionLink{"id1", std::string("Chat")}, wire::SessionLink{"id2", {}}};
  moment.why = "dwell";
  EXPECT_EQ(MCPBridge::renderCard(moment),
            "[moment] mo:9\n  as\tsent\n  text (screen, raw, not cleaned yet):\n    a\n\n    b"
            "\n    … 1,234 more characters · grab mo:9 full:true\n  session: unknown"
            "\n  started by: Chat (id1) · main chat: id2\n  why: dwell");
}

TEST(MemoryCards, ListsAndEmptyAnswers) {
  EXPECT_EQ(textOf(MCPBridge::cards(wire::reply::Cards{{}}, true)),
            "No matches — nothing matched in that time window.");
  EXPECT_EQ(textOf(MCPBridge::cards(wire::reply::Cards{{}}, false)), "No matches.");
  EXPECT_EQ(textOf(MCPBridge::cards(wire::reply::Ok{}, false)), "—");
  EXPECT_EQ(textOf(MCPBridge::thing(wire::reply::Thing{{std::nullopt}})), "No such thing.");
  wire::Card rule;
  rule.kind = "note";
  rule.id = "m:2";
  EXPECT_EQ(textOf(MCPBridge::byType(wire::reply::KindCards{"/code", {rule}}, " Rule ")),
            "1 rule memory under /code:\n\nm:2");
  EXPECT_EQ(textOf(MCPBridge::byType(wire::reply::KindCards{"/", {}}, "ticket")), "no ticket memories under /");
  EXPECT_EQ(textOf(MCPBridge::listTypes(wire::reply::KindTypes{
                "/", {{"ticket", 13, std::vector<wire::FilterKeyCount>{{"status", 13}, {"priority", 4}}},
                      {"note", 2, std::nullopt}}})),
            "2 types under /: ticket (13) [status(13), priority(4)] · note (2)");
  EXPECT_EQ(textOf(MCPBridge::listTypes(wire::reply::KindTypes{"/", {}})), "no memory types under /");
  // The daemon's sentence in place of cards or a thing (setup unfinished, a store that
  // cannot answer) is what the agent reads, never "—" nor "No such thing.".
  const wire::GatewayResponse said = wire::reply::Text{"Quorvan is not recording yet: setup is unfinished"};
  EXPECT_EQ(textOf(MCPBridge::thing(said)), "Quorvan is not recording yet: setup is unfinished");
  EXPECT_EQ(textOf(MCPBridge::byType(said, "ticket")), "Quorvan is not recording yet: setup is unfinished");
  EXPECT_EQ(textOf(MCPBridge::listTypes(said)), "Quorvan is not recording yet: setup is unfinished");
  EXPECT_EQ(MCPBridge::grouped(1234567), "1,234,567");
  EXPECT_EQ(MCPBridge::grouped(-1000), "-1,000");
}

}  // namespace
