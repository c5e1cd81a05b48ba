#include "NotesContractCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "QuorvanEngine/Notes/MemoryPath.h"

namespace quorvan::testing {

using namespace quorvan::engine;

void RecordingTextIndex::add(const char* what, const std::optional<TextKey>& k) {
  std::string text = what;
  if (k) {
    if (auto m = std::get_if<TextKey::Memory>(&k->value)) text += ":memory:" + std::to_string(m->id);
    else if (auto mo = std::get_if<TextKey::MomentKey>(&k->value)) text += ":moment:" + std::to_string(mo->id);
    else text += ":meeting:" + std::get<TextKey::Meeting>(k->value).key;
  }
  std::lock_guard<std::mutex> g(lock_);
  events_.push_back(std::move(text));
}

namespace {

using Events = std::vector<std::string>;
const Instant t0(1000), t1(2000), t2(3000);

std::string changed(std::int64_t id) { return "changed:memory:" + std::to_string(id); }
std::string deleted(std::int64_t id) { return "delete:memory:" + std::to_string(id); }

std::vector<std::int64_t> ids(const std::vector<Note>& notes) {
  std::vector<std::int64_t> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

std::vector<NotesContractCase> makeCases() {
  std::vector<NotesContractCase> cases;
  auto add = [&](std::string name, auto fn) { cases.push_back({std::move(name), fn}); };

  add("ids grow and are never reused", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits&) {
    EXPECT_EQ(s.write("a", "w", "me", t0), 1);
    EXPECT_EQ(s.write("b", "w", "me", t0), 2);
    EXPECT_TRUE(s.remove(2));
    EXPECT_EQ(s.write("c", "w", "me", t0), 3);
    EXPECT_EQ(seam.take(), (Events{changed(1), changed(2), deleted(2), changed(3)}));
  });

  add("a write reads back exactly as given", [](NotesStore& s, RecordingTextIndex&, const NotesStoreTraits&) {
    NoteFilters f{{"rev", FilterValue::number(3)}, {"status", FilterValue::string("open/now")}, {"ok", FilterValue::boolean(true)}};
    auto id = s.write("  raw text\n", "why", "claude", "Odd Kind", "/not normal/", f, std::string("T"), std::string("sub"),
                      std::string("sess"), t1);
    Note want{id, "  raw text\n", "why", "claude", t1, std::nullopt, "Odd Kind", "/not normal/", f, std::string("T"),
              std::string("sub"), std::string("sess")};
    EXPECT_EQ(s.note(id), want);
    auto plain = s.write("x", "y", "z", t0);
    auto back = s.note(plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, "note");
    EXPECT_EQ(back->path, "/");
    EXPECT_TRUE(back->filters.empty());
    EXPECT_EQ(back->title, std::nullopt);
    EXPECT_EQ(s.note(999), std::nullopt);
    EXPECT_EQ(s.noteCount(), 2);
  });

  add("delete of a missing note is false and silent", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits&) {
    EXPECT_FALSE(s.remove(42));
    EXPECT_TRUE(seam.take().empty());
  });

  add("edit replaces given fields only and always stamps", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits&) {
    auto id = s.write("t", "w", "writer", "note", "/a", {{"k", FilterValue::string("v")}}, std::string("title"),
                      std::string("sub"), std::string("sess"), t0);
    seam.take();
    EXPECT_FALSE(s.edit(77, std::string("x"), std::nullopt, t1));
    EXPECT_TRUE(seam.take().empty());

    EXPECT_TRUE(s.edit(id, std::nullopt, std::nullopt, t1));  // nothing but the stamp
    auto n = *s.note(id);
    EXPECT_EQ(n.editedAt, t1);
    EXPECT_EQ(n.text, "t");
    EXPECT_EQ(n.title, "title");

    EXPECT_TRUE(s.edit(id, std::string("t2"), std::string("w2"), std::string("rule"), std::string("/b"), NoteFilters{},
                       std::string(""), t2));
    n = *s.note(id);
    EXPECT_EQ(n.text, "t2");
    EXPECT_EQ(n.why, "w2");
    EXPECT_EQ(n.kind, "rule");
    EXPECT_EQ(n.path, "/b");
    EXPECT_TRUE(n.filters.empty());
    EXPECT_EQ(n.title, std::nullopt);  // "" clears
    EXPECT_EQ(n.editedAt, t2);
    EXPECT_EQ(n.writer, "writer");
    EXPECT_EQ(n.createdAt, t0);
    EXPECT_EQ(n.subagent, "sub");
    EXPECT_EQ(n.session, "sess");
    EXPECT_EQ(seam.take(), (Events{changed(id), changed(id)}));
  });

  add("editAtomic decides inside one step", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits&) {
    auto id = s.write("t", "w", "me", "shortcut", "/p", {}, std::string("title"), t0);
    seam.take();
    bool called = false;
    auto spy = [&](const Note&) {
      called = true;
      return NoteMerge::noChange();
    };
    EXPECT_EQ(s.editAtomic(99, t1, spy), NoteMergeOutcome::notFound());
    EXPECT_FALSE(called);

    EXPECT_EQ(s.editAtomic(id, t1, [](const Note&) { return NoteMerge::bounce("no way"); }), NoteMergeOutcome::bounced("no way"));
    EXPECT_EQ(s.editAtomic(id, t1, spy), NoteMergeOutcome::noChange());
    EXPECT_TRUE(called);
    EXPECT_EQ(s.note(id)->editedAt, std::nullopt);
    EXPECT_TRUE(seam.take().empty());

    EXPECT_EQ(s.editAtomic(id, t1, [](const Note&) { return NoteMerge::apply({}, {}, {}, {}); }), NoteMergeOutcome::applied());
    EXPECT_EQ(s.note(id)->editedAt, t1);
    EXPECT_EQ(seam.take(), (Events{changed(id)}));

    std::string seenText;
    auto outcome = s.editAtomic(id, t2, [&](const Note& n) {
      seenText = n.text;
      return NoteMerge::apply(n.text + "+", std::string("w2"), std::string(""), NoteFilters{{"k", FilterValue::number(1)}});
    });
    EXPECT_EQ(outcome, NoteMergeOutcome::applied());
    auto n = *s.note(id);
    EXPECT_EQ(seenText, "t");
    EXPECT_EQ(n.text, "t+");
    EXPECT_EQ(n.why, "w2");
    EXPECT_EQ(n.title, std::nullopt);
    EXPECT_EQ(n.filters, (NoteFilters{{"k", FilterValue::number(1)}}));
    EXPECT_EQ(n.kind, "shortcut");
    EXPECT_EQ(n.path, "/p");
    EXPECT_EQ(n.editedAt, t2);
  });

  add("raiseRulesFileRev is a compare-and-set", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits& traits) {
    auto file = s.write("rules", "w", "me", "rules-file", "/", {{"rev", FilterValue::string("2")}, {"name", FilterValue::string("n")}}, t0);
    auto rule = s.write("rule", "w", "me", "rule", "/", {{"rev", FilterValue::number(2)}}, t0);
    auto zero = s.write("zero", "w", "me", "rules-file", "/", {{"rev", FilterValue::number(0)}}, t0);
    auto frac = s.write("frac", "w", "me", "rules-file", "/", {{"rev", FilterValue::number(3.7)}}, t0);
    auto norev = s.write("none", "w", "me", "rules-file", "/", t0);
    seam.take();

    EXPECT_FALSE(s.raiseRulesFileRev(file, 2, 2));
    EXPECT_FALSE(s.raiseRulesFileRev(file, 3, 2));
    EXPECT_FALSE(s.raiseRulesFileRev(rule, 2, 3));
    EXPECT_FALSE(s.raiseRulesFileRev(norev, 1, 2));
    EXPECT_FALSE(s.raiseRulesFileRev(999, 1, 2));
    EXPECT_FALSE(s.raiseRulesFileRev(file, 1, 3));  // stale from
    EXPECT_TRUE(s.raiseRulesFileRev(file, 2, 3));
    auto n = *s.note(file);
    EXPECT_EQ(n.filters, (NoteFilters{{"rev", FilterValue::number(3)}, {"name", FilterValue::string("n")}}));
    EXPECT_TRUE(n.filters.at("rev").isNumber());
    EXPECT_EQ(n.editedAt, std::nullopt);
    EXPECT_FALSE(s.raiseRulesFileRev(file, 2, 4));
    EXPECT_TRUE(s.raiseRulesFileRev(frac, 3, 4));
    EXPECT_EQ(s.raiseRulesFileRev(zero, 0, 1), traits.revisionsBelowOneMatch);
    EXPECT_TRUE(seam.take().empty());
  });

  add("two raisers from the same revision: exactly one wins", [](NotesStore& s, RecordingTextIndex&, const NotesStoreTraits&) {
    auto id = s.write("rules", "w", "me", "rules-file", "/", {{"rev", FilterValue::number(1)}}, t0);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        if (s.raiseRulesFileRev(id, 1, 2 + i)) ++wins;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
  });

  add("concurrent merges never lose an update", [](NotesStore& s, RecordingTextIndex&, const NotesStoreTraits&) {
    auto id = s.write("counter", "w", "me", "note", "/", {{"n", FilterValue::number(0)}}, t0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        for (int k = 0; k < 10; ++k)
          s.editAtomic(id, t1, [](const Note& n) {
            NoteFilters f = n.filters;
            f["n"] = FilterValue::number(*f.at("n").numberValue() + 1);
            return NoteMerge::apply({}, {}, {}, f);
          });
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.note(id)->filters.at("n"), FilterValue::number(40));
  });

  add("lists: notes, texts, behaviours, by kind", [](NotesStore& s, RecordingTextIndex&, const NotesStoreTraits&) {
    auto r1 = s.write("r1", "w", "me", "rule", "/code", t0);
    auto n1 = s.write("n1", "w", "me", "note", "/code", {{"s", FilterValue::string("open")}}, t1);
    auto r2 = s.write("r2", "w", "me", "rule", "/codex", t1);
    auto r3 = s.write("r3", "w", "me", "rule", "/code/deep/er", {{"s", FilterValue::string("open")}}, t2);
    auto r4 = s.write("r4", "w", "me", "Rule", "/", t2);  // kinds compare exactly

    EXPECT_EQ(ids(s.notes()), (std::vector<std::int64_t>{r1, n1, r2, r3, r4}));
    auto texts = s.noteTexts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], (NoteTextRow{n1, t1, "n1"}));
    EXPECT_EQ(s.behaviours(), (std::vector<Behaviour>{{"/code", "r1"}, {"/codex", "r2"}, {"/code/deep/er", "r3"}}));
    EXPECT_EQ(ids(s.notesByKind("rule", std::nullopt)), (std::vector<std::int64_t>{r3, r2, r1}));
    EXPECT_EQ(ids(s.notesByKind("rule", std::string("/"))), (std::vector<std::int64_t>{r3, r2, r1}));
    EXPECT_EQ(ids(s.notesByKind("rule", std::string("/code"))), (std::vector<std::int64_t>{r3, r1}));
    EXPECT_EQ(ids(s.notesByKind("rule", std::string("/code"), NoteFilters{{"s", FilterValue::string("open")}})),
              (std::vector<std::int64_t>{r3}));
    EXPECT_EQ(ids(s.notesByKind("rule", std::nullopt, NoteFilters{})), (std::vector<std::int64_t>{r3, r2, r1}));
    EXPECT_TRUE(s.notesByKind("absent", std::nullopt).empty());
    EXPECT_EQ(s.noteCount(), 5);
  });

  add("kind counts with their key census, in scope only", [](NotesStore& s, RecordingTextIndex&, const NotesStoreTraits&) {
    const auto t = FilterValue::boolean(true);
    s.write("a", "w", "me", "rule", "/code", {{"a", t}, {"b", t}}, t0);
    s.write("b", "w", "me", "rule", "/code/x", {{"b", t}}, t0);
    s.write("c", "w", "me", "note", "/code", {{"z", t}}, t0);
    s.write("d", "w", "me", "note", "/code", t0);
    s.write("e", "w", "me", "ticket", "/codex", {{"q", t}}, t0);
    s.write("f", "w", "me", "note", "/other", {{"b", t}}, t0);
    EXPECT_EQ(s.kindCounts(std::string("/code")),
              (std::vector<KindCount>{{"note", 2, {{"z", 1}}}, {"rule", 2, {{"b", 2}, {"a", 1}}}}));
    auto all = s.kindCounts(std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (KindCount{"note", 3, {{"b", 1}, {"z", 1}}}));
    EXPECT_EQ(all[2], (KindCount{"ticket", 1, {{"q", 1}}}));
    EXPECT_TRUE(s.kindCounts(std::string("/nothing")).empty());
  });

  add("path registry and path counts", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits&) {
    s.mapPath("/home/u/src", "/code");
    s.mapPath("/home/a", "/a");
    s.mapPath("/home/u/src", "/code/quorvan");
    EXPECT_EQ(s.pathMappings(), (std::vector<PathMapping>{{"/home/a", "/a"}, {"/home/u/src", "/code/quorvan"}}));
    EXPECT_TRUE(seam.take().empty());

    s.write("r", "w", "me", "rule", "/code", t0);
    s.write("n", "w", "me", "note", "/code", t0);
    s.write("n", "w", "me", "note", "/code", t0);
    s.write("s", "w", "me", "shortcut", "/", t0);
    auto counts = s.pathCounts();
    std::sort(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(counts, (std::vector<PathCount>{{"/", 1, 0}, {"/code", 2, 1}}));
    auto kinds = s.pathKindCounts();
    std::sort(kinds.begin(), kinds.end(), [](auto& a, auto& b) { return std::tie(a.path, a.kind) < std::tie(b.path, b.kind); });
    EXPECT_EQ(kinds, (std::vector<PathKindCount>{{"/", "shortcut", 1}, {"/code", "note", 2}, {"/code", "rule", 1}}));
  });

  add("a path is held exactly while a note is filed under it", [](NotesStore& s, RecordingTextIndex&,
                                                                     const NotesStoreTraits&) {
    const auto rule = s.write("r", "w", "me", "rule", "/code", t0);
    const auto note = s.write("n", "w", "me", "note", "/code/quorvan", t0);
    s.write("o", "w", "me", "note", "/other", t0);
    s.mapPath("/home/u/mapped", "/mapped");
    struct Row {
      const char* path;
      bool held;
    };
    const auto check = [&](std::initializer_list<Row> rows, const char* when) {
      for (const auto& r : rows) EXPECT_EQ(s.holdsPath(r.path), r.held) << r.path << " " << when;
    };
    // Held: a rule's path, a note's, the oldest's. Not held: a parent, a prefix, a
    // mapped folder's path with no note, a case variant, a trailing slash.
    check({{"/code", true}, {"/code/quorvan", true}, {"/other", true}, {"/", false}, {"/cod", false},
           {"/code/quorvan/x", false}, {"/mapped", false}, {"/Code", false}, {"/code/", false}},
          "as filed");
    ASSERT_TRUE(s.remove(rule));
    ASSERT_TRUE(s.edit(note, std::nullopt, std::nullopt, std::nullopt, std::string("/moved"), t1));
    check({{"/code", false}, {"/code/quorvan", false}, {"/moved", true}, {"/other", true}}, "after a delete and a move");
  });

  add("no seam set: no notices, no failures", [](NotesStore& s, RecordingTextIndex& seam, const NotesStoreTraits&) {
    s.setTextIndex(nullptr);
    auto id = s.write("a", "w", "me", t0);
    EXPECT_TRUE(s.edit(id, std::string("b"), std::nullopt, t1));
    EXPECT_TRUE(s.remove(id));
    EXPECT_TRUE(seam.take().empty());
  });

  return cases;
}

}  // namespace

const std::vector<NotesContractCase>& notesContractCases() {
  static const std::vector<NotesContractCase> cases = makeCases();
  return cases;
}

void runNotesContract(const std::function<std::shared_ptr<NotesStore>()>& make, const NotesStoreTraits& traits) {
  for (const auto& c : notesContractCases()) {
    SCOPED_TRACE("case: " + c.name);
    auto store = make();
    auto seam = std::make_shared<RecordingTextIndex>();
    store->setTextIndex(seam);
    c.run(*store, *seam, traits);
  }
}

}  // namespace quorvan::testing
