#include "SessionContractCases.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvan::testing {

using namespace quorvan::engine;

namespace {

struct Case {
  std::string name;
  std::function<void(SessionStore&, const SessionStoreTraits&)> run;
};

TypedPromptsReader typed(std::int64_t count, std::optional<std::string> conversation = std::nullopt, int* calls = nullptr) {
  return [=]() -> std::optional<TypedPrompts> {
    if (calls) ++*calls;
    return TypedPrompts{count, conversation};
  };
}
const TypedPromptsReader nothing = [] { return std::optional<TypedPrompts>(); };

std::vector<std::string> ids(const std::vector<SessionRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// A session with `prompts` prompts in `scope`, seen last at `seen`.
void seed(SessionStore& s, const std::string& id, const std::string& scope, std::int64_t prompts, double seen,
          std::optional<std::string> conversation = std::nullopt) {
  s.sight(id, "claude-code", scope, std::nullopt, std::nullopt, false, typed(prompts + 1, conversation), Instant(seen));
}

std::vector<Case> cases() {
  return {
      {"first sightings count the transcript's prompts",
       [](SessionStore& s, const SessionStoreTraits&) {
         int calls = 0;
         auto a = s.sight("a", "claude-code", "/code", std::string("/home/u"), std::string("/t.jsonl"), true,
                          typed(3, std::string("conv-1"), &calls), Instant(10));
         ASSERT_TRUE(a);
         EXPECT_EQ(*a, (SessionRow{"a", "claude-code", "/code", "guessed", std::string("/home/u"), std::string("/t.jsonl"),
                                   Instant(10), Instant(10), 3, std::string("conv-1")}));
         EXPECT_EQ(s.sight("b", "codex", "/", std::nullopt, std::nullopt, false, typed(3), Instant(10))->prompts, 2);
         EXPECT_EQ(s.sight("c", "codex", "/", std::nullopt, std::nullopt, true, nothing, Instant(10))->prompts, 1);
         auto d = s.sight("d", "codex", "/", std::nullopt, std::nullopt, false, nothing, Instant(10));
         EXPECT_EQ(d->prompts, 0);
         EXPECT_EQ(d->conversation, std::nullopt);
         // A repeat never reads the transcript again.
         s.sight("a", "claude-code", "/code", std::nullopt, std::nullopt, false, typed(9, std::nullopt, &calls), Instant(11));
         EXPECT_EQ(calls, 1);
       }},
      {"a transcript without typed prompts refuses the session",
       [](SessionStore& s, const SessionStoreTraits&) {
         EXPECT_EQ(s.sight("z", "claude-code", "/", std::nullopt, std::nullopt, true, typed(0), Instant(1)), std::nullopt);
         EXPECT_EQ(s.session("z"), std::nullopt);
         EXPECT_TRUE(s.sessions().empty());
       }},
      {"repeat sightings move only the clock and the prompt count",
       [](SessionStore& s, const SessionStoreTraits&) {
         s.sight("a", "claude-code", "/code", std::string("/one"), std::string("/t1"), true, typed(1), Instant(10));
         auto again = s.sight("a", "other", "/elsewhere", std::string("/two"), std::string("/t2"), false, typed(5), Instant(20));
         EXPECT_EQ(*again, (SessionRow{"a", "claude-code", "/code", "guessed", std::string("/one"), std::string("/t1"),
                                       Instant(10), Instant(20), 1, std::nullopt}));
         EXPECT_EQ(s.sight("a", "x", "/", std::nullopt, std::nullopt, true, nothing, Instant(30))->prompts, 2);
         EXPECT_EQ(s.session("a")->lastSeenAt, Instant(30));
       }},
      {"pins create and move the scope",
       [](SessionStore& s, const SessionStoreTraits& traits) {
         EXPECT_EQ(s.setScope("p", "/code", "tool", Instant(5)), std::nullopt);
         EXPECT_EQ(*s.session("p"), (SessionRow{"p", "unknown", "/code", "tool", std::nullopt, std::nullopt, Instant(5),
                                               Instant(5), 0, std::nullopt}));
         auto sighted = s.sight("p", "claude-code", "/guess", std::nullopt, std::nullopt, true, typed(4), Instant(6));
         EXPECT_EQ(sighted->harness, traits.sightingNamesPinnedHarness ? "claude-code" : "unknown");
         EXPECT_EQ(sighted->scopeActive, "/code");  // sightings never move the scope
         EXPECT_EQ(sighted->prompts, 1);

         s.sight("q", "codex", "/a", std::string("/f"), std::string("/t"), true, typed(2, std::string("c")), Instant(1));
         EXPECT_EQ(s.setScope("q", "/b", "tool", Instant(7)), "/a");
         EXPECT_EQ(*s.session("q"), (SessionRow{"q", "codex", "/b", "tool", std::string("/f"), std::string("/t"), Instant(1),
                                               Instant(7), 2, std::string("c")}));
         EXPECT_EQ(ids(s.sessions()), (std::vector<std::string>{"p", "q"}));
       }},
      {"recent sessions: one per conversation, newest first",
       [](SessionStore& s, const SessionStoreTraits&) {
         seed(s, "old", "/code", 50, 100);                     // before `since`
         seed(s, "c1a", "/code", 4, 300, std::string("C1"));   // conversation C1: 4 and 12 prompts
         seed(s, "c1b", "/code", 12, 250, std::string("C1"));
         seed(s, "solo", "/code", 20, 400, std::string(""));   // an empty conversation stands alone
         seed(s, "other", "/other", 30, 500);
         seed(s, "few", "/code", 3, 600);
         seed(s, "me", "/code", 40, 700, std::string("MINE"));
         seed(s, "mine2", "/code", 40, 650, std::string("MINE"));

         auto recent = s.recentInScope("/code", "me", Instant(200), 10, 10);
         EXPECT_EQ(ids(recent), (std::vector<std::string>{"solo", "c1a"}));
         ASSERT_EQ(recent.size(), 2u);
         EXPECT_EQ(recent[1].prompts, 12);  // the conversation's largest count, on its newest session
         EXPECT_EQ(recent[1].lastSeenAt, Instant(300));
         EXPECT_EQ(ids(s.recentInScope("/code", "me", Instant(200), 13, 10)), (std::vector<std::string>{"solo"}));
         EXPECT_TRUE(s.recentInScope("/code", "me", Instant(200), 10, 0).empty());
         EXPECT_EQ(ids(s.recentInScope("/code", "nobody", Instant(200), 10, 1)), (std::vector<std::string>{"me"}));
         EXPECT_EQ(ids(s.recentInScope("/code", "c1b", Instant(0), 10, 10)), (std::vector<std::string>{"me", "solo", "old"}));
       }},
  };
}

}  // namespace

void runSessionContract(const std::function<std::shared_ptr<SessionStore>()>& make, const SessionStoreTraits& traits) {
  for (const auto& c : cases()) {
    SCOPED_TRACE("case: " + c.name);
    auto store = make();
    c.run(*store, traits);
  }
}

}  // namespace quorvan::testing
