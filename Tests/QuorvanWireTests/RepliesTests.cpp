// The reply union and its records: every case and record survives JSON, absent
// optionals never appear, the readers refuse what they must and forgive only
// where the wire allows it, and bad payloads become "bad reply".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::wire {
namespace {

using json::decodeText;
using json::encodeText;

// Keys of a JSON object, for "exactly these members" checks.
std::set<std::string> keysOf(const std::string& text) {
  std::set<std::string> keys;
  const Json j = json::parse(text);
  for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
  return keys;
}

std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const json::DecodeError& e) {
    return e.description();
  }
  return "(decoded)";
}

// ---- samples: one full value of every record, every optional present -----------------

SessionLink link(std::string id) { return {std::move(id), "a session"}; }

Card fullCard() {
  return Card{"moment", "42", "focused", "Editing main.cpp", "text · dwell", 42, "2024-05-01 09:30", "Build fixes",
              "…fix the build…", "/src/main.cpp", "/code · rule", "rule",
              std::vector<FilterPair>{{"status", FilterValue::string("open")}, {"urgent", FilterValue::boolean(true)},
                                      {"weight", FilterValue::number(2.5)}},
              "A title",
              SessionBody{"2024-05-01 09:00", "2024-05-01 10:00", {"a.cpp", "b.cpp"}, 3, {"m:1"}, 0,
                          {"User: hi", "(no answer yet)"}, "artifact:claude/s0", link("artifact:claude/s1"),
                          link("session:codex:s2")},
              MomentBody{"line one\nline two", 7, "screen", true, "artifact:claude/s3", link("artifact:claude/s4"),
                         SessionLink{"session:cursor:s5", std::nullopt}},
              "artifact:claude/sub"};
}

ShortcutInjection fullList() {
  return ShortcutInjection::List{{{"deploy", "Deploy the site", 2}, {"lint", "Run the linters", 1}},
                                 ShortcutCard{"/", 10, 20, 3, "1.2.0", "45"},
                                 ShortcutDetail{"deploy", "Deploy the site", "steps…", 2}};
}

RulesWalk fullWalk() {
  return RulesWalk{"/code/quorvan", {{"/", {"be brief"}}, {"/code/quorvan", {"use C++20", "no globals"}}}, 2, true,
                   "a note", "Greet the user"};
}

TextBrowseRow fullRow() {
  return TextBrowseRow{"17", "moment", "/code", "Editing", 1714555800.25, {{"lang", FilterValue::string("cpp")}},
                       0.75, "agent.claude", "abstract text", "a passage", std::vector<std::string>{"a.cpp"}, 1, false,
                       "claude"};
}

TextBrowseAnswer fullBrowse() {
  return TextBrowseAnswer(true, 120, {fullRow()}, {{"note", 3}}, {{"/code", 2}}, false,
                          {{"memory", 5, std::nullopt}},
                          "newest",
                          {{"status", 4, {{FilterValue::string("open"), 3}, {FilterValue::number(3), 1}}}});
}

ModBoardAnswer fullBoard() {
  ModBehaviorEntry wake{"nightly", "cron 0 3 * * *", true, std::vector<std::string>{"Read", "Edit"}, 50, "queued"};
  ModBehaviorEntry talk{"chat", "in-conversation", false, std::nullopt, std::nullopt, std::nullopt};
  ModRunEntry run{"tidy", "nightly", "/", "cron 0 3 * * *", 1714555800.5, 1714555900.25, 0, 12, "ok",
                  "/runs/1.md", "all tidy", 4};
  run.id = 7;  // its number in the ledger, which mod_run_report takes
  return ModBoardAnswer{{{"tidy", "/", 3, "keeps things tidy", {"data.md", "behaviors/nightly.md"}, {wake, talk}}},
                        {{"bad", "/code", "wake", "no trigger"}, {"worse", "/", std::nullopt, "no header"}},
                        {run}};
}

DayPresence fullPresence() {
  return DayPresence{"2024-05-01",
                     {{"Xcode", 3600, 120, 1800, false, {{1714550000.5, 1714553600.5, "attended"}}},
                      {"Safari", 60, 0, 30, true, {}}},
                     1830};
}

std::vector<GatewayResponse> everyCase() {
  return {
      reply::Cards{{{fullCard(), Card{"note", "m:1", std::nullopt, std::nullopt, "", {}, {}, {}, {}, {}, {}, {}, {},
                                     {}, {}, {}, {}}}}},
      reply::KindCards{"/code", {fullCard()}},
      reply::KindTypes{"/", {{"note", 3, std::vector<FilterKeyCount>{{"status", 2}}}, {"rule", 1, std::nullopt}}},
      reply::Primed{{{"2024-05-01 09:30", "just now", "12m", "Build fixes", "the user was focused here", "ch:7"}},
                    true,
                    fullList(),
                    MeetingJustEnded{"meet-1", "Standup", {"Ann", "Bo"}, "09:00", "09:15", false}},
      reply::StandingWalk{{fullWalk()}},
      reply::Sessions{{SessionOffer{"/code", {{"artifact:claude/s1", "Fix build", "today 09:30", "1h 5m", 12},
                                              {"artifact:codex/s2", "Docs", "Tue 10:00", std::nullopt, std::nullopt}}}}},
      reply::RulesCard{"/code", false, "card text", "a note", "onboard", "pointer line"},
      reply::Thing{{fullCard()}},
      reply::Presence{fullPresence(), "xcode"},
      reply::SpanHours{{SpanHoursReport{"2024-05-01", "2024-05-02", 100, 50, 70,
                                        {{"Xcode", 100, 50, 70}},
                                        {{"2024-05-01", 100, 50}, {"2024-05-02", 0, 0}}}}},
      reply::AllTime{{AllTimeTotals{10, 2, 3, 3600, 7200, 1 << 20, 1500, 60000}}},
      reply::LongestChapter{{LongestChapterReport{"Build fixes (meeting)", 5400}}},
      reply::Stretches{{DayStretchReport{"2024-05-01",
                                         {{1714550000.0, 1714553600.5, 3000, {{"Xcode", 2500}, {"Terminal", 500}}}},
                                         12,
                                         DayStretchReport::Sitting{4000, 1714549000.0, 1714553000.0, {{"Xcode", 4000}}}}}},
      reply::TopSessions{{TopSessionsReport{"2024-05-01", {{"Build fixes", 3000, "ch:7"}}}}},
      reply::Attention{{AttentionReport{"2024-05-01", 100, 200, 300, 4}}},
      reply::Web{{WebReport{"2024-05-01", 900, {{"example.com", 600}}}}},
      reply::ScopeBoard{{{{"/", {}, {}}, {"/code", {"/home/u/src"}, {{"note", 2, std::nullopt}}}}}},
      reply::ModBoard{{fullBoard()}},
      reply::Text{{"healthy"}},
      reply::Image{"AAEC", "image/heic"},
      reply::Images{{{ScreenImage{1, "w1", Bytes::of(std::string("\x00\x01\xff", 3)), "a note"},
                      ScreenImage{2, "", std::nullopt, "no moment 2"}}}},
      reply::Rules{{{Rule{"r1", RuleKind::site, "example.com", RuleTier::never, RuleOrigin::user, true}}}},
      reply::Icons{{{{"example.com", Bytes::of("png bytes")}, {"b.org", Bytes{}}}}},
      reply::Flag{{true}},
      reply::FrontState{{FrontRecording::titleOnly}},
      reply::Phrase{{{"alpha", "bravo", "charlie"}}},
      reply::TextBrowse{{fullBrowse()}},
      reply::TextIndexAudit{{TextIndexAuditAnswer{true, 10, 5, 4, 1, 2, 3, 4, 5}}},
      reply::Transcript{{MeetingTranscriptAnswer{"meet-1", "Standup", "model-generated", {"Ann", "You"},
                                                 {{9007199254740993, "You", 1714550000.125, "hello",
                                                   "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"}}}}},
      reply::LineDelete{{LineDeleteOutcome::staleWitness}},
      reply::Grants{{GrantsAnswer{{{"screen_recording", "granted", "Screen Recording"},
                                   {"microphone", "not_yet_asked", "Microphone"}}}}},
      reply::FrameStatsCase{{FrameStats{12, 4096, PurgeProgress{5, 1000, {"2024-05-01", "2024-05-02"}}}}},
      reply::ReelStatsCase{{ReelStats{2, 2048}}},
      reply::DiskUsedCase{{DiskUsed{100, 200, 300, 400}}},
      reply::Ok{},
      reply::NoteID{"m:12", std::vector<std::string>{"filed at /code"}},
      reply::Unimplemented{"search"},
      reply::Failure{"read failed: disk I/O error"},
  };
}

// ---- the union as a whole ---------------------------------------------------------------

TEST(GatewayResponse, EveryCaseRoundTripsUnderItsOwnKey) {
  auto cases = everyCase();
  ASSERT_EQ(cases.size(), std::variant_size_v<GatewayResponse::Value>);
  ASSERT_EQ(cases.size(), 38u);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& r = cases[i];
    EXPECT_EQ(r.value.index(), i) << "samples follow declaration order";
    seen.insert(r.caseName());
    std::string text = GatewayResponse::payload(r);
    ASSERT_FALSE(text.empty()) << r.caseName();
    EXPECT_EQ(keysOf(text), std::set<std::string>{std::string(r.caseName())});
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    EXPECT_EQ(json::dump(json::parse(text)), text) << "compact, no whitespace between tokens";
    auto back = GatewayResponse::fromPayload(text);
    EXPECT_EQ(back, r) << text;
    EXPECT_EQ(GatewayResponse::payload(back), text);
  }
  EXPECT_EQ(seen.size(), 38u);
}

TEST(GatewayResponse, CasesWithoutValuesWriteTheEmptyObject) {
  struct Case {
    GatewayResponse reply;
    const char* json;
  };
  const Case cases[] = {
      {reply::Ok{}, R"({"ok":{}})"},
      {reply::StandingWalk{}, R"({"standingWalk":{}})"},
      {reply::Sessions{}, R"({"sessions":{}})"},
      {reply::Thing{}, R"({"thing":{}})"},
      {reply::LongestChapter{}, R"({"longestChapter":{}})"},
      {reply::RulesCard{"/", std::nullopt, "card", {}, {}, {}}, R"({"rulesCard":{"scope":"/","card":"card"}})"},
      {reply::LineDelete{{LineDeleteOutcome::deleted}}, R"({"lineDelete":{"_0":"deleted"}})"},
      {reply::NoteID{"m:3", std::nullopt}, R"({"noteID":{"_0":"m:3"}})"},
      {reply::NoteID{"m:3", std::vector<std::string>{}}, R"({"noteID":{"_0":"m:3","echo":[]}})"},
      {reply::Icons{}, R"({"icons":{"_0":{}}})"},
      {reply::Primed{{}, true, std::nullopt, std::nullopt}, R"({"primed":{"_0":[],"distilled":true}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GatewayResponse::payload(c.reply), c.json);
    EXPECT_EQ(GatewayResponse::fromPayload(c.json), c.reply) << c.json;
  }
  // Null stands for absent on reading, too.
  EXPECT_EQ(GatewayResponse::fromPayload(R"({"thing":{"_0":null}})"), GatewayResponse(reply::Thing{}));
}

TEST(GatewayResponse, ReaderNeedsExactlyOneCaseKey) {
  for (const char* text : {R"({})", R"({"nope":{}})", R"({"ok":{},"failure":{"message":"x"}})"})
    EXPECT_EQ(failureText([&] { decodeText<GatewayResponse>(text); }), json::kInvalidCaseCount) << text;
  // Members that name no case are ignored, inside and outside the case.
  EXPECT_EQ(decodeText<GatewayResponse>(R"({"extra":1,"failure":{"message":"m","more":true}})"),
            GatewayResponse::failure("m"));
  // A case's value must be an object, even without fields; a reply must be an object.
  for (const char* text : {R"({"ok":[]})", R"({"ok":null})", R"({"text":"hi"})", R"([])", R"("ok")"})
    EXPECT_THROW(decodeText<GatewayResponse>(text), json::DecodeError) << text;
  // Required fields of cases.
  for (const char* text : {R"({"primed":{"_0":[]}})", R"({"text":{}})", R"({"failure":{"message":null}})",
                           R"({"rulesCard":{"scope":"/"}})", R"({"image":{"base64":"AA=="}})",
                           R"({"presence":{"app":"x"}})", R"({"kindCards":{"scope":"/"}})"})
    EXPECT_THROW(decodeText<GatewayResponse>(text), json::DecodeError) << text;
}

TEST(GatewayResponse, EqualityFollowsCaseAndFields) {
  EXPECT_NE(GatewayResponse::text("x"), GatewayResponse::failure("x"));
  EXPECT_NE(GatewayResponse(reply::Flag{{true}}), GatewayResponse(reply::Flag{{false}}));
  // Maps compare by content, whatever the order their members arrived in.
  auto a = GatewayResponse::fromPayload(R"({"icons":{"_0":{"a.com":"AQ==","b.com":"Ag=="}}})");
  auto b = GatewayResponse::fromPayload(R"({"icons":{"_0":{"b.com":"Ag==","a.com":"AQ=="}}})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.caseName(), "icons");
}

TEST(GatewayResponse, UnencodableReplyLeavesEmptyAndBecomesBadReply) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double x : bad) {
    TranscriptLineRow line{1, "You", x, "t", "w"};
    GatewayResponse r = reply::Transcript{{MeetingTranscriptAnswer{"m", {}, {}, {}, {line}}}};
    EXPECT_THROW(encodeText(r), json::EncodeError);
    EXPECT_EQ(GatewayResponse::payload(r), "");
  }
  GatewayResponse r = reply::Presence{DayPresence{"2024-05-01", {{"A", 1, 1, 1, false, {{0, INFINITY, "attended"}}}}, 1}, {}};
  EXPECT_EQ(GatewayResponse::payload(r), "");

  const auto bad_reply = GatewayResponse::failure("bad reply");
  for (std::string_view payload :
       {std::string_view(""), std::string_view("{"), std::string_view("null"), std::string_view("{\"ok\":1}"),
        std::string_view("{\"images\":{\"_0\":[{\"moment\":1,\"window\":\"\",\"heic\":\"A\"}]}}"),
        std::string_view("\xff\xfe"), std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[")})
    EXPECT_EQ(GatewayResponse::fromPayload(payload), bad_reply) << payload;
  std::string deep(100000, '[');
  EXPECT_EQ(GatewayResponse::fromPayload(deep), bad_reply);
}

TEST(GatewayResponse, UpdatedAndWithTrailing) {
  EXPECT_EQ(GatewayResponse::updated("m:12"), "Updated m:12.");
  struct Case {
    std::optional<std::vector<std::string>> lines;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "Saved m:1."},
      {std::vector<std::string>{}, "Saved m:1."},
      {std::vector<std::string>{"one"}, "Saved m:1.\none"},
      {std::vector<std::string>{"one", "two"}, "Saved m:1.\none\ntwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(GatewayResponse::withTrailing("Saved m:1.", c.lines), c.expected);
  EXPECT_EQ(GatewayResponse::heicImage(Bytes::of("abc")),
            GatewayResponse(reply::Image{"YWJj", "image/heic"}));
}

// ---- records ------------------------------------------------------------------------------

TEST(Card, RequiredMembersAndAbsentOptionals) {
  Card minimal{"chapter", "ch:3", {}, {}, "", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  std::string text = encodeText(minimal);
  EXPECT_EQ(text, R"({"kind":"chapter","id":"ch:3","why":""})");
  EXPECT_EQ(decodeText<Card>(text), minimal);
  EXPECT_EQ(decodeText<Card>(R"({"kind":"chapter","id":"ch:3","why":"","state":null,"filters":null})"), minimal);
  for (const char* bad : {R"({"kind":"note","id":"m:1"})", R"({"kind":"note","why":""})",
                          R"({"kind":"note","id":"m:1","why":"","src":"7"})",
                          R"({"kind":"note","id":"m:1","why":"","body":{"text":"t","hidden":0,"source":"screen"}})",
                          R"({"kind":"note","id":"m:1","why":"","session":{"files":[],"filesMore":0,"tickets":[],"ticketsMore":0}})",
                          R"({"kind":"note","id":"m:1","why":"","session":{"files":[],"filesMore":0,"tickets":[],"ticketsMore":0,"tail":[],"startedBy":{"name":"x"}}})"})
    EXPECT_THROW(decodeText<Card>(bad), json::DecodeError) << bad;
  // A link to a session that is no entity has no name member.
  EXPECT_EQ(encodeText(SessionLink::to("codex", "s1", std::nullopt)), R"({"id":"session:codex:s1"})");
  EXPECT_EQ(SessionLink::to("claude", "s1", "Fix build"), (SessionLink{"artifact:claude/s1", "Fix build"}));
}

TEST(PrimerRecords, RequiredAndOptionalMembers) {
  MeetingJustEnded m{"k", std::nullopt, {}, "09:00", "09:30", std::nullopt};
  EXPECT_EQ(keysOf(encodeText(m)), (std::set<std::string>{"key", "speakers", "started", "ended"}));
  m.askSelfName = false;
  EXPECT_EQ(json::parse(encodeText(m)).at("askSelfName"), false);
  EXPECT_THROW(decodeText<MeetingJustEnded>(R"({"key":"k","speakers":[],"started":"09:00"})"), json::DecodeError);
  EXPECT_THROW(decodeText<PrimeCard>(R"({"when":"a","whenRelative":"b","chapter":"c","gist":"d","evidence":"e"})"),
               json::DecodeError);
}

TEST(ShortcutInjection, CaseForms) {
  ShortcutInjection fired = ShortcutInjection::Fired{"deploy", "", std::nullopt};
  EXPECT_EQ(encodeText(fired), R"({"fired":{"name":"deploy","body":""}})");
  EXPECT_EQ(decodeText<ShortcutInjection>(encodeText(fired)), fired);
  ShortcutInjection empty = ShortcutInjection::List{};
  EXPECT_EQ(encodeText(empty), R"({"list":{"_0":[]}})");
  ShortcutDetail unknown{"nothing", std::nullopt, "", 0};
  EXPECT_EQ(encodeText(unknown), R"({"name":"nothing","body":"","duplicates":0})");
  EXPECT_EQ(decodeText<ShortcutInjection>(encodeText(fullList())), fullList());

  EXPECT_EQ(failureText([] { decodeText<ShortcutInjection>(R"({"fired":{"name":"a","body":""},"list":{"_0":[]}})"); }),
            json::kInvalidCaseCount);
  EXPECT_THROW(decodeText<ShortcutInjection>(R"({"unreadable":{}})"), json::DecodeError);
  EXPECT_EQ(decodeText<ShortcutInjection>(R"({"unreadable":{"reason":"read-failed"}})"),
            ShortcutInjection(ShortcutInjection::Unreadable{"read-failed"}));
  EXPECT_EQ(decodeText<ShortcutCard>(R"({"scope":"/","moments":1,"memories":2,"meetings":3})"),
            (ShortcutCard{"/", 1, 2, 3, std::nullopt, std::nullopt}));
  EXPECT_THROW(decodeText<ShortcutCard>(R"({"scope":"/","moments":1,"memories":2})"), json::DecodeError);
  EXPECT_NE(fired, ShortcutInjection(ShortcutInjection::Unreadable{"deploy"}));
}

TEST(RulesWalk, FormsAndCeiling) {
  RulesWalk plain{"/", {}, 0, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(encodeText(plain), R"({"path":"/","levels":[],"overflow":0})");
  EXPECT_THROW(decodeText<RulesWalk>(R"({"path":"/","levels":[]})"), json::DecodeError);
  EXPECT_EQ(decodeText<RulesWalk>(encodeText(fullWalk())), fullWalk());

  auto rules = [](int n, const std::string& tag) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(tag + std::to_string(i));
    return out;
  };
  auto walk = RulesWalk::capped("/code/quorvan",
                                {{"/", rules(40, "root")}, {"/code", {}}, {"/code/quorvan", rules(30, "deep")}});
  ASSERT_EQ(walk.levels.size(), 2u);  // the empty middle level is dropped
  EXPECT_EQ(walk.levels[0].rules.size(), 40u);
  EXPECT_EQ(walk.levels[1].path, "/code/quorvan");
  EXPECT_EQ(walk.levels[1].rules, rules(20, "deep"));
  EXPECT_EQ(walk.overflow, 10);
  auto over = RulesWalk::capped("/a", {{"/", rules(70, "r")}, {"/a", rules(5, "a")}});
  EXPECT_EQ(over.levels.size(), 1u);
  EXPECT_EQ(over.overflow, 15);
}

TEST(SessionOffer, RowsWithoutOptionalCounts) {
  auto row = decodeText<SessionOfferRow>(R"({"id":"artifact:claude/s","title":"t","when":"today 09:00"})");
  EXPECT_FALSE(row.turns);
  EXPECT_FALSE(row.length);
  SessionOffer none{"/code", {}};
  EXPECT_EQ(encodeText(none), R"({"scope":"/code","rows":[]})");
  EXPECT_THROW(decodeText<SessionOffer>(R"({"scope":"/"})"), json::DecodeError);
}

TEST(TranscriptRecords, OutcomesAndRowids) {
  for (auto o : json::allCases<LineDeleteOutcome>()) EXPECT_EQ(decodeText<LineDeleteOutcome>(encodeText(o)), o);
  EXPECT_EQ(encodeText(LineDeleteOutcome::staleWitness), R"("staleWitness")");
  EXPECT_THROW(decodeText<LineDeleteOutcome>(R"("stale_witness")"), json::DecodeError);
  EXPECT_THROW(decodeText<TranscriptLineRow>(R"({"rowid":1.5,"speaker":"s","at":1,"text":"t","witness":"w"})"),
               json::DecodeError);
  EXPECT_THROW(decodeText<TranscriptLineRow>(R"({"rowid":"1","speaker":"s","at":1,"text":"t","witness":"w"})"),
               json::DecodeError);
  auto witnessed = TranscriptLineRow::witnessed(3, "You", 1.5, "");
  EXPECT_EQ(witnessed.witness, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TranscriptLineRow::witnessed(3, "You", 1.5, "hello").witness,
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // 64-bit row ids survive exactly.
  auto row = decodeText<TranscriptLineRow>(
      R"({"rowid":9223372036854775807,"speaker":"s","at":1.5,"text":"t","witness":"w"})");
  EXPECT_EQ(row.rowid, std::numeric_limits<std::int64_t>::max());
}

TEST(ScreenImage, BytesAsBase64) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ScreenImage img{5, "w2", Bytes(all), std::nullopt};
  auto text = encodeText(img);
  EXPECT_EQ(keysOf(text), (std::set<std::string>{"moment", "window", "heic"}));
  EXPECT_EQ(decodeText<ScreenImage>(text), img);
  EXPECT_EQ(encodeText(ScreenImage{5, "", std::nullopt, "no moment 5"}), R"({"moment":5,"window":"","note":"no moment 5"})");
  EXPECT_THROW(decodeText<ScreenImage>(R"({"moment":5,"window":"","heic":"not base64!"})"), json::DecodeError);
}

TEST(Base64, KnownVectorsAndRefusals) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [raw, b64] : vectors) {
    EXPECT_EQ(base64Encode(Bytes::of(raw).data), b64);
    EXPECT_EQ(base64Decode(b64), Bytes::of(raw).data) << b64;
  }
  EXPECT_EQ(base64Encode({0xfb, 0xff}), "+/8=");
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", " Zm9v", "Zm=v", "Zg==Zg==", "Zm9-", "Zm9_", "===="})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(CensusRecords, NameCountAndKindCount) {
  EXPECT_EQ(encodeText(NameCount{"note", 3}), R"({"kind":"note","count":3})");
  EXPECT_EQ(decodeText<NameCount>(R"({"kind":"/code","count":2})"), (NameCount{"/code", 2}));
  EXPECT_THROW(decodeText<NameCount>(R"({"name":"note","count":3})"), json::DecodeError);

  KindCount without{"note", 2, std::nullopt};
  KindCount empty{"note", 2, std::vector<FilterKeyCount>{}};
  EXPECT_EQ(encodeText(without), R"({"kind":"note","count":2})");
  EXPECT_EQ(encodeText(empty), R"({"kind":"note","count":2,"filters":[]})");
  EXPECT_NE(without, empty);
  EXPECT_EQ(decodeText<KindCount>(encodeText(empty)), empty);

  FilterValueCount number{FilterValue::number(3), 1};
  FilterValueCount text{FilterValue::string("3"), 1};
  EXPECT_NE(number, text);
  EXPECT_NE(encodeText(number), encodeText(text));
  EXPECT_EQ(decodeText<FilterValueCount>(encodeText(number)), number);
  EXPECT_EQ(decodeText<FilterValueCount>(encodeText(text)), text);
  EXPECT_THROW(decodeText<FilterValueCount>(R"({"value":[3],"count":1})"), json::DecodeError);
}

TEST(TextBrowse, RowReaderAppliesDefaults) {
  const char* bare = R"({"id":"1","type":"note","scope":"/","title":"t","at":5,"filters":[]})";
  auto row = decodeText<TextBrowseRow>(bare);
  EXPECT_EQ(row.score, 0.0);
  EXPECT_TRUE(row.framed);
  auto again = json::parse(encodeText(row));
  EXPECT_EQ(again.at("score"), 0.0);
  EXPECT_EQ(again.at("framed"), true);
  EXPECT_EQ(row, decodeText<TextBrowseRow>(
                     R"({"id":"1","type":"note","scope":"/","title":"t","at":5,"filters":[],"score":null,"framed":null})"));
  EXPECT_EQ(decodeText<TextBrowseRow>(encodeText(fullRow())), fullRow());
  for (const char* member : {"id", "type", "scope", "title", "at", "filters"}) {
    auto j = json::parse(bare);
    j.erase(member);
    EXPECT_THROW(decodeText<TextBrowseRow>(json::dump(j)), json::DecodeError) << member;
  }
  EXPECT_EQ(TextBrowseRow::clampScore(1.5), 1.0);
  EXPECT_EQ(TextBrowseRow::clampScore(-0.5), 0.0);
  EXPECT_EQ(TextBrowseRow::clampScore(std::nan("")), 0.0);
  EXPECT_EQ(TextBrowseRow::clampScore(INFINITY), 0.0);
  EXPECT_EQ(TextBrowseRow::clampScore(0.25), 0.25);
}

TEST(TextBrowse, AnswerReaderAppliesDefaultsAndWarming) {
  auto answer = decodeText<TextBrowseAnswer>(R"({"ready":true,"total":0,"rows":[],"byType":[],"byScope":[]})");
  EXPECT_TRUE(answer.narrowed);
  EXPECT_TRUE(answer.byKind.empty());
  EXPECT_TRUE(answer.byFilter.empty());
  EXPECT_FALSE(answer.order);
  for (const char* member : {"ready", "total", "rows", "byType", "byScope"}) {
    auto j = json::parse(R"({"ready":true,"total":0,"rows":[],"byType":[],"byScope":[]})");
    j.erase(member);
    EXPECT_THROW(decodeText<TextBrowseAnswer>(json::dump(j)), json::DecodeError) << member;
  }

  const auto& warming = TextBrowseAnswer::warming();
  EXPECT_EQ(&warming, &TextBrowseAnswer::warming());
  std::string text = encodeText(warming);
  EXPECT_EQ(text,
            R"({"ready":false,"total":0,"rows":[],"byType":[],"byScope":[],"byKind":[],"byFilter":[],"narrowed":true})");
  EXPECT_EQ(decodeText<TextBrowseAnswer>(text), warming);
  EXPECT_EQ(decodeText<TextBrowseAnswer>(encodeText(fullBrowse())), fullBrowse());

  // The constructor takes `narrowed` before `byKind`, not in field order.
  TextBrowseAnswer built(true, 1, {}, {}, {}, false, {{"memory", 1, std::nullopt}}, "oldest", {});
  EXPECT_FALSE(built.narrowed);
  EXPECT_EQ(built.byKind.size(), 1u);
  EXPECT_EQ(built.order, "oldest");
}

TEST(TextBrowse, AuditAnswer) {
  TextIndexAuditAnswer audit{true, 10, 5, 4, 1, 0, 0, 0, TextIndexAuditAnswer::megabytesOf(1048575)};
  EXPECT_EQ(audit.megabytes, 0);
  EXPECT_EQ(TextIndexAuditAnswer::megabytesOf(3 * 1048576 + 1), 3);
  EXPECT_TRUE(audit.inStep());
  audit.removed = 1;
  EXPECT_FALSE(audit.inStep());
  auto text = encodeText(audit);
  EXPECT_EQ(text.find("inStep"), std::string::npos);
  auto j = json::parse(text);
  for (const auto& [member, value] : j.items()) {
    auto cut = j;
    cut.erase(member);
    EXPECT_THROW(decodeText<TextIndexAuditAnswer>(json::dump(cut)), json::DecodeError) << member;
  }
}

TEST(Boards, ModAndScopeBoards) {
  EXPECT_EQ(encodeText(ModBoardAnswer{}), R"({"mods":[],"rejected":[],"runs":[]})");
  EXPECT_EQ(decodeText<ModBoardAnswer>(encodeText(fullBoard())), fullBoard());
  auto board = json::parse(encodeText(fullBoard()));
  auto talk = board["mods"][0]["behaviors"][1];
  EXPECT_EQ(talk.size(), 3u) << talk.dump();  // name, trigger, wake
  EXPECT_FALSE(board["rejected"][1].contains("behavior"));
  ModRunEntry skipped{"tidy", "", "/", "in-conversation", 1, 1, {}, {}, "skippedNoHarness", {}, {}, {}};
  EXPECT_EQ(keysOf(encodeText(skipped)),
            (std::set<std::string>{"mod", "behavior", "scope", "trigger", "startedAt", "endedAt", "outcome"}));
  EXPECT_EQ(decodeText<ModRunEntry>(encodeText(skipped)).behavior, "");
  EXPECT_THROW(decodeText<ModRunEntry>(R"({"mod":"m","scope":"/","trigger":"t","startedAt":1,"endedAt":2,"outcome":"ok"})"),
               json::DecodeError);
  EXPECT_EQ(encodeText(ScopeBoardEntry{"/", {}, {}}), R"({"path":"/","folders":[],"kinds":[]})");
}

TEST(DayReports, ReadersCheckShapesOnly) {
  EXPECT_EQ(decodeText<DayPresence>(R"({"day":"2024-05-01","apps":[],"active":0,"extra":[1,2]})"),
            (DayPresence{"2024-05-01", {}, 0}));
  EXPECT_THROW(
      decodeText<DayPresence>(
          R"({"day":"d","apps":[{"app":"A","attended":1,"unattended":0,"isBrowser":false,"intervals":[]}],"active":0})"),
      json::DecodeError);
  EXPECT_THROW(decodeText<DayPresence>(R"({"day":"d","apps":[],"active":"0"})"), json::DecodeError);
  // No check of kind's words or of sums.
  auto odd = decodeText<DayPresence::Interval>(R"({"start":2,"end":1,"kind":"sideways"})");
  EXPECT_EQ(odd.kind, "sideways");

  GatewayResponse presence = reply::Presence{DayPresence{"2024-05-01", {}, 0}, std::nullopt};
  EXPECT_EQ(GatewayResponse::payload(presence), R"({"presence":{"_0":{"day":"2024-05-01","apps":[],"active":0}}})");

  auto stretch = decodeText<DayStretchReport>(R"({"day":"d","focus":[],"runCount":0,"sitting":null})");
  EXPECT_FALSE(stretch.sitting);
  EXPECT_EQ(encodeText(stretch), R"({"day":"d","focus":[],"runCount":0})");

  AllTimeTotals totals{1, 1, 1, 1, 1, 1, std::nullopt, std::nullopt};
  EXPECT_EQ(keysOf(encodeText(totals)).count("cpuMs"), 0u);
  EXPECT_FALSE(totals.cpuShareText());
  totals.cpuMs = 0;
  totals.cpuWallMs = 0;
  EXPECT_FALSE(totals.cpuShareText());
  totals.cpuMs = 125;
  totals.cpuWallMs = 1000;
  EXPECT_EQ(totals.cpuShareText(), "12.5%");
}

TEST(StoreStates, FramesDiskGrantsAndPurge) {
  FrameStats bare{7, std::nullopt, std::nullopt};
  EXPECT_EQ(encodeText(bare), R"({"screenshots":7})");
  EXPECT_EQ(decodeText<FrameStats>(encodeText(bare)), bare);
  EXPECT_EQ(encodeText(DiskUsed{1, 2, 3, std::nullopt}), R"({"text":1,"transcripts":2,"reel":3})");
  for (const char* bad : {R"({"transcripts":2,"reel":3})", R"({"text":1,"reel":3})", R"({"text":1,"transcripts":2})"})
    EXPECT_THROW(decodeText<DiskUsed>(bad), json::DecodeError) << bad;

  struct Case {
    std::int64_t remaining;
    std::size_t skipped;
    std::int64_t expected;
  };
  for (const auto& c : {Case{5, 2, 3}, Case{2, 5, 0}, Case{3, 3, 0}, Case{0, 0, 0}}) {
    PurgeProgress p{c.remaining, std::nullopt, std::vector<std::string>(c.skipped, "2024-05-01")};
    EXPECT_EQ(p.daysToClear(), c.expected);
  }

  GrantsAnswer none = decodeText<GrantsAnswer>(R"({"grants":[]})");
  EXPECT_FALSE(none.granted("microphone"));
  EXPECT_FALSE(none.denied("microphone"));
  GrantsAnswer odd{{{"microphone", "restricted", "Microphone"}, {"microphone", "granted", "Microphone"},
                    {"accessibility", "denied", "Accessibility"}}};
  EXPECT_EQ(decodeText<GrantsAnswer>(encodeText(odd)), odd);
  EXPECT_FALSE(odd.granted("microphone"));  // the first row decides
  EXPECT_FALSE(odd.denied("microphone"));
  EXPECT_TRUE(odd.denied("accessibility"));
}

}  // namespace
}  // namespace quorvan::wire
