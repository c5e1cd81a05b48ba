// The capture engine's own cost per beat and per sweep, with fake seams: no screenshot,
// no text recognition, no store on disk. Each case reports p50/p95 in microseconds of
// its unit of work (counters p50_us, p95_us). Goal: a beat well under 50 µs, so that the
// daemon's capture cost is the recogniser's and nothing else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/CaptureLoop.h"
#include "QuorvanEngine/Capture/WindowSweep.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"

namespace {

using namespace quorvan::engine;

struct Windows final : WindowSource {
  std::optional<FocusReading> front;
  std::vector<FocusReading> list;
  std::optional<FocusReading> focused() override { return front; }
  std::vector<FocusReading> all() override { return list; }
};
struct Camera final : FrameCamera {
  Bytes image = Bytes(64, 7);
  std::optional<Bytes> shoot(const FocusReading&) override { return image; }
};
struct Reader final : ScreenOCR {
  std::vector<TextLine> read(const Bytes&) override { return {{"a line of text", 0.1, 0.1, 0.5, 0.05}}; }
};
struct NoCall final : MeetingDetector {
  CallReading meeting() override { return CallReading::noCall(); }
};

FocusReading reading(std::int64_t n, const std::string& app, const std::string& title,
                     std::optional<std::string> url = std::nullopt) {
  FocusReading r;
  r.window = WindowID{"org.example." + app, n};
  r.pid = 1000 + n;
  r.app = app;
  r.bundleID = "org.example." + app;
  r.kind = url ? Kind::browser : Kind::app;
  r.title = title;
  r.url = std::move(url);
  return r;
}

Gate daemonGate() {
  using M = ExclusionRule::Match;
  auto rules = std::make_shared<SwappableRules>(ExclusionList(
      {{M::app("org.example.bank"), Treatment::block}, {M::site("mail.example"), Treatment::titleOnly}}));
  auto identity = std::make_shared<StrictestOf>(std::vector<std::shared_ptr<const IdentityPolicy>>{
      std::make_shared<AdultFloor>(AdultFloor::seed()),
      std::make_shared<UnreadableBrowser>([](const std::string& b) { return b == "org.example.browser"; }),
      std::make_shared<BrowserFurniture>(), rules});
  return Gate(identity, std::make_shared<SwappableWords>(WordList({"payroll", "diagnosis"})));
}

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p95_us"] = us[us.size() * 95 / 100];
}

template <class F>
double timed(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// A beat whose window changed: the tick plus its write work (gate, moment, cache).
void BM_CaptureBeatWrite(benchmark::State& state) {
  auto windows = std::make_shared<Windows>();
  CaptureLoop::Parts p;
  p.source = windows;
  p.camera = std::make_shared<Camera>();
  p.ocr = std::make_shared<Reader>();
  p.meeting = std::make_shared<NoCall>();
  auto store = std::make_shared<MomentStore>();
  p.writer = std::make_shared<FocusWriter>(daemonGate(), store, 1);
  p.frontBox = std::make_shared<FrontVerdictBox>();
  p.dwell = std::make_shared<DwellMeter>(60, 300, 6, [] { return std::optional<double>(1.0); },
                                         [](std::optional<std::int64_t>) { return false; }, [] { return false; });
  p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
  auto loop = CaptureLoop::make(p);
  const std::vector<FocusReading> cycle{reading(1, "editor", "main.cpp — project"),
                                        reading(2, "browser", "Docs", "https://docs.example/guide?utm_source=x"),
                                        reading(3, "terminal", "zsh — build")};
  std::vector<double> us;
  double now = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    windows->front = cycle[i++ % cycle.size()];
    now += 2;
    us.push_back(timed([&] {
      if (auto work = loop->tick(Instant(now))) (*work)();
    }));
    if (i % 4096 == 0) store->trimInMemory(Instant(now - 60));
  }
  report(state, us);
}
BENCHMARK(BM_CaptureBeatWrite);

// A beat on an unchanged window: the tick alone.
void BM_CaptureBeatSkip(benchmark::State& state) {
  auto windows = std::make_shared<Windows>();
  windows->front = reading(1, "editor", "main.cpp — project");
  CaptureLoop::Parts p;
  p.source = windows;
  p.camera = std::make_shared<Camera>();
  p.ocr = std::make_shared<Reader>();
  p.meeting = std::make_shared<NoCall>();
  p.writer = std::make_shared<FocusWriter>(daemonGate(), std::make_shared<MomentStore>(), 1);
  p.frontBox = std::make_shared<FrontVerdictBox>();
  auto loop = CaptureLoop::make(p);
  if (auto work = loop->tick(Instant(0))) (*work)();
  std::vector<double> us;
  double now = 0;
  for (auto _ : state) {
    now += 2;
    us.push_back(timed([&] {
      if (auto work = loop->tick(Instant(now))) (*work)();
    }));
  }
  report(state, us);
}
BENCHMARK(BM_CaptureBeatSkip);

// One sweep over 30 windows, a third of them changed delegates, with the deferred work
// run at once.
void BM_Sweep30(benchmark::State& state) {
  auto windows = std::make_shared<Windows>();
  for (int n = 0; n < 30; ++n) windows->list.push_back(reading(n, n % 3 ? "notes" : "code", "window " + std::to_string(n)));
  auto gate = daemonGate();
  auto writer = std::make_shared<SweepWriter>(gate, std::make_shared<MomentStore>(), 0.02, DelegateList::seed(),
                                              std::make_shared<SeqWell>(1));
  auto box = std::make_shared<MeetingBox>();
  box->update(std::nullopt);
  struct Pictures final : FrameCamera {
    std::int64_t tick = 0;
    std::optional<Bytes> shoot(const FocusReading&) override { return Bytes(64, 1); }
    std::optional<Bytes> probe(const FocusReading& r) override {
      return Bytes{static_cast<std::uint8_t>(r.window.number % 3 ? 0 : tick & 0xff)};
    }
  };
  auto camera = std::make_shared<Pictures>();
  // `gate` outlives the sweep; the pointer shares nothing.
  std::shared_ptr<const IdentityPolicy> identity(std::shared_ptr<void>(), &gate.identity());
  SweepLoop sweep({windows, camera, std::make_shared<Reader>(), identity, writer,
                   [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; }, nullptr, nullptr, nullptr, nullptr,
                   box});
  std::vector<double> us;
  double now = 0;
  for (auto _ : state) {
    ++camera->tick;
    now += 60;
    us.push_back(timed([&] { sweep.tick(Instant(now)); }));
  }
  report(state, us);
}
BENCHMARK(BM_Sweep30);

// The never-record check on one screen's text (about 4 KB of recognised text, accents
// and all, none of the words in it), as each kept window's text meets it: the words
// folded as search folds them. Baseline in the same run: the plain lower-cased
// substring check alone, the first stage of the same call.
std::string screenText() {
  std::string out;
  const char* lines[] = {"Quarterly review — Café Müller, Straße 14, Zürich",
                         "Invoice 2024-117: design review, 3 hours, approved by Élodie",
                         "TODO: move the build to the new runners; résumé of the meeting below",
                         "ERROR main.cpp:42: expected ';' before '}' token"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 4]) + "\n";
  return out;
}
const std::vector<std::string>& neverWords() {
  static const std::vector<std::string> words{"geheimstraße", "crème brûlée", "lanternfjord", "payroll", "c++"};
  return words;
}

void BM_NeverRecordWords(benchmark::State& state) {
  const WordList words(neverWords());
  const std::string text = screenText();
  std::vector<double> us;
  for (auto _ : state) {
    bool blocked = false;
    us.push_back(timed([&] { blocked = words.blocks(text); }));
    benchmark::DoNotOptimize(blocked);
  }
  report(state, us);
}
BENCHMARK(BM_NeverRecordWords);

void BM_NeverRecordWordsLowerCaseBaseline(benchmark::State& state) {
  const WordList words(neverWords());
  const std::string text = screenText();
  std::vector<double> us;
  for (auto _ : state) {
    bool blocked = false;
    us.push_back(timed([&] {
      const std::string hay = WordList::normalize(text);
      for (const auto& n : words.needles()) blocked = blocked || hay.find(n) != std::string::npos;
    }));
    benchmark::DoNotOptimize(blocked);
  }
  report(state, us);
}
BENCHMARK(BM_NeverRecordWordsLowerCaseBaseline);

// The same on 4 KB of plain ASCII screen text and of Korean screen text (Hangul words
// carry their endings, so a listed name is looked for at every word's start), each beside
// the plain lower-cased substring check in the same run.
std::string asciiScreenText() {
  std::string out;
  const char* lines[] = {"Quarterly review - Cafe Mueller, Strasse 14, Zurich",
                         "Invoice 2024-117: design review, 3 hours, approved by Elodie",
                         "TODO: move the build to the new runners; resume of the meeting below",
                         "ERROR main.cpp:42: expected ';' before '}' token"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 4]) + "\n";
  return out;
}
std::string koreanScreenText() {
  std::string out;
  const char* lines[] = {"분기 검토: 서울 본사 회의실에서 오후 세 시에 시작합니다",
                         "청구서 2024-117: 디자인 검토, 세 시간, 김민준 님이 승인했습니다",
                         "할 일: 새 빌드 서버로 옮기기. 회의록은 아래와 같습니다",
                         "오류 main.cpp:42: '}' 앞에 ';'이 필요합니다"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 4]) + "\n";
  return out;
}
const std::vector<std::string>& koreanNeverWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = neverWords();
    w.push_back("박서연");
    return w;
  }();
  return words;
}
void neverRecordOn(benchmark::State& state, const std::vector<std::string>& rules, const std::string& text, bool baseline) {
  const WordList words(rules);
  std::vector<double> us;
  for (auto _ : state) {
    bool blocked = false;
    if (baseline) {
      us.push_back(timed([&] {
        const std::string hay = WordList::normalize(text);
        for (const auto& n : words.needles()) blocked = blocked || hay.find(n) != std::string::npos;
      }));
    } else {
      us.push_back(timed([&] { blocked = words.blocks(text); }));
    }
    benchmark::DoNotOptimize(blocked);
  }
  report(state, us);
}
void BM_NeverRecordWordsAscii(benchmark::State& state) { neverRecordOn(state, neverWords(), asciiScreenText(), false); }
BENCHMARK(BM_NeverRecordWordsAscii);
void BM_NeverRecordWordsAsciiLowerCaseBaseline(benchmark::State& state) {
  neverRecordOn(state, neverWords(), asciiScreenText(), true);
}
BENCHMARK(BM_NeverRecordWordsAsciiLowerCaseBaseline);
void BM_NeverRecordWordsKorean(benchmark::State& state) {
  neverRecordOn(state, koreanNeverWords(), koreanScreenText(), false);
}
BENCHMARK(BM_NeverRecordWordsKorean);
void BM_NeverRecordWordsKoreanLowerCaseBaseline(benchmark::State& state) {
  neverRecordOn(state, koreanNeverWords(), koreanScreenText(), true);
}
BENCHMARK(BM_NeverRecordWordsKoreanLowerCaseBaseline);

// The same on 4 KB of Japanese and Chinese screen text (a script written without spaces,
// whose word breaks are found by dictionary), with a rule of that script on the list
// that the text does not hold. Baseline in the same run: the plain lower-cased
// substring check.
std::string cjkScreenText() {
  std::string out;
  const char* lines[] = {"四半期レビュー：東京本社の会議室で午後三時から開始します",
                         "請求書 2024-117：デザインレビュー、三時間、田中さんが承認",
                         "課題：新しいビルドサーバーへ移行する。会議の議事録は下記のとおり",
                         "错误 main.cpp:42：在“}”之前应有“;”，请检查代码"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 4]) + "\n";
  return out;
}
const std::vector<std::string>& cjkNeverWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = neverWords();
    w.push_back("東京タワー");
    return w;
  }();
  return words;
}

void BM_NeverRecordWordsCJK(benchmark::State& state) {
  const WordList words(cjkNeverWords());
  const std::string text = cjkScreenText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] { blocked = words.blocks(text); }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordWordsCJK);

void BM_NeverRecordWordsCJKLowerCaseBaseline(benchmark::State& state) {
  const WordList words(cjkNeverWords());
  const std::string text = cjkScreenText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] {
      blocked = false;
      const std::string hay = WordList::normalize(text);
      for (const auto& n : words.needles()) blocked = blocked || hay.find(n) != std::string::npos;
    }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordWordsCJKLowerCaseBaseline);

// The same CJK text holding, again and again, the letters of a rule of that script
// across a word break ("京都" inside "東京都", Tokyo Metropolis): the reading without
// word breaks finds the letters, and only the exact reading, with the dictionary, tells
// that no word is there. The check must pass the screen. Baseline in the same run: the
// plain lower-cased substring check (which would drop it).
std::string cjkAcrossBreakText() {
  std::string out;
  const char* lines[] = {"東京都の会議室で午後三時からレビューを開始します",
                         "請求書 2024-117：東京都庁のデザインレビュー、三時間",
                         "課題：東京都内の新しいビルドサーバーへ移行する",
                         "错误 main.cpp:42：东京都的服务器在“}”之前应有“;”"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 4]) + "\n";
  return out;
}
const std::vector<std::string>& cjkAcrossBreakWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = neverWords();
    w.push_back("京都");
    return w;
  }();
  return words;
}

void BM_NeverRecordWordsCJKAcrossBreak(benchmark::State& state) {
  const WordList words(cjkAcrossBreakWords());
  const std::string text = cjkAcrossBreakText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] { blocked = words.blocks(text); }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
  // A figure for a screen the check drops measures a check that stopped at its first hit.
  if (blocked) state.SkipWithError("the screen holding 京都 only across a word break was dropped; it must pass");
}
BENCHMARK(BM_NeverRecordWordsCJKAcrossBreak);

void BM_NeverRecordWordsCJKAcrossBreakLowerCaseBaseline(benchmark::State& state) {
  const WordList words(cjkAcrossBreakWords());
  const std::string text = cjkAcrossBreakText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] {
      blocked = false;
      const std::string hay = WordList::normalize(text);
      for (const auto& n : words.needles()) blocked = blocked || hay.find(n) != std::string::npos;
    }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordWordsCJKAcrossBreakLowerCaseBaseline);

// The check's cost beside the plain lower-cased check, measured in pairs: each iteration
// times one check and one plain check back to back (their order swapped every other
// iteration), so both see the same moment of a loaded machine. `ratio` is the median of
// the pairs' ratios and `ratio_min` the ratio of the two fastest runs: a stretch of load
// slows both halves of a pair alike, and a run that was preempted is an outlier the median
// passes over. `check_p50_us` and `plain_p50_us` are each side's own median (`_min_us` its
// fastest run; the summary's goal is their ratio, at most 2). The texts:
// `0` accented, `1` ASCII, `2` CJK, `3` Korean, each with its rules as above; `4` to `7`
// the same texts with a first line, in the text's scripts, that holds every letter of every
// rule (none of the rules), so that no rule is passed over before the words are read; `8`
// a developer's screen (source, a build's output, a git status) one line in four of which
// carries an escape the text as read decodes (C and JavaScript strings, git's quoted
// paths, CSS, JSON, a mail's encoded-words and quoted-printable), about 1.65 plain checks
// where it was last measured, what its changed lines do not hold alike with their written
// form read again with the accented letters they decode to; `9` the same escapes on every line, where the whole screen is read twice over
// and decoded (no goal: it costs between two and three plain checks, about 2.4).
struct CostCase {
  std::string text;
  std::vector<std::string> rules;
};
std::string escapesScreenText() {
  std::string out;
  const char* lines[] = {R"(printf("\x1b[1mGeheim\x1b[0m: %d\n", count); // \303\251t\303\251 run)",
                         R"(const re = /^\d+\s*(\w+)\\.log$/; s.replace(re, "\u{1F4C4} $1\t"))",
                         "\tmodified:   \"docs/caf\\303\\251-notes.md\"  b'cr\\xc3\\xa8me'",
                         R"(.icon::before { content: "\201C"; } {"name":"M\u00fcller","path":"C:\\dev\\x"})",
                         "Subject: =?UTF-8?Q?R=C3=A9union_d=27=C3=A9quipe?= =?UTF-8?B?bHVuZGk=?=",
                         "Content: la r=C3=A9union est report=C3=A9e au lundi, merci de conf=\nirmer"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 6]) + "\n";
  return out;
}
std::string developerScreenText() {
  std::string out;
  const char* plain[] = {"  for (const auto& row : rows) total += row.amount;  // the sum of the month",
                         "[ 42%] Building CXX object Sources/Report/CMakeFiles/Report.dir/Monthly.cpp.o",
                         "        modified:   Sources/Report/Monthly.cpp",
                         "  if (total > budget) return Verdict::over;",
                         "  EXPECT_EQ(report.rows().size(), 12u) << report.title();",
                         "Date:   Wed Dec 23 14:05:11 2026 +0100 -- review of the quarterly figures"};
  const char* escaped[] = {R"(printf("\x1b[1mGeheim\x1b[0m: %d\n", count); // \303\251t\303\251 run)",
                           "\tmodified:   \"docs/caf\\303\\251-notes.md\"  b'cr\\xc3\\xa8me'",
                           R"(.icon::before { content: "\201C"; } {"name":"M\u00fcller","path":"C:\\dev\\x"})",
                           "Subject: =?UTF-8?Q?R=C3=A9union_d=27=C3=A9quipe?= =?UTF-8?B?bHVuZGk=?="};
  for (int i = 0; out.size() < 4096; ++i)
    out += std::string(i % 4 == 3 ? escaped[(i / 4) % 4] : plain[i % 6]) + "\n";
  return out;
}
CostCase costCase(int which) {
  CostCase c;
  if (which == 8) return {developerScreenText(), neverWords()};
  if (which == 9) return {escapesScreenText(), neverWords()};
  switch (which % 4) {
    case 0: c = {screenText(), neverWords()}; break;
    case 1: c = {asciiScreenText(), neverWords()}; break;
    case 2: c = {cjkScreenText(), cjkNeverWords()}; break;
    default: c = {koreanScreenText(), koreanNeverWords()}; break;
  }
  if (which >= 4) {
    // The line takes the place of the text's first line, so the text stays about 4 KB.
    std::string line = "Geheim strasse, pay roll, lantern fjord, crema brulee, c+";
    if (which % 4 == 2) line += " タワーの東京";
    if (which % 4 == 3) line += " 박서 연 씨";
    c.text = line + c.text.substr(c.text.find('\n'));
  }
  return c;
}
void BM_NeverRecordCostRatio(benchmark::State& state) {
  const CostCase c = costCase(static_cast<int>(state.range(0)));
  const WordList words(c.rules);
  std::vector<double> check, plain, ratios;
  bool blocked = false, plainBlocked = false;
  bool checkFirst = true;
  for (auto _ : state) {
    const auto runCheck = [&] { return timed([&] { blocked = words.blocks(c.text); }); };
    const auto runPlain = [&] {
      return timed([&] {
        plainBlocked = false;
        const std::string hay = WordList::normalize(c.text);
        for (const auto& n : words.needles()) plainBlocked = plainBlocked || hay.find(n) != std::string::npos;
      });
    };
    double a = 0, b = 0;
    if (checkFirst) {
      a = runCheck();
      b = runPlain();
    } else {
      b = runPlain();
      a = runCheck();
    }
    checkFirst = !checkFirst;
    benchmark::DoNotOptimize(blocked);
    benchmark::DoNotOptimize(plainBlocked);
    check.push_back(a);
    plain.push_back(b);
    if (b > 0) ratios.push_back(a / b);
  }
  if (check.empty() || ratios.empty()) return;
  std::sort(check.begin(), check.end());
  std::sort(plain.begin(), plain.end());
  std::sort(ratios.begin(), ratios.end());
  state.counters["check_p50_us"] = check[check.size() / 2];
  state.counters["plain_p50_us"] = plain[plain.size() / 2];
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = plain.front() > 0 ? check.front() / plain.front() : 0;
  state.counters["check_min_us"] = check.front();
  state.counters["plain_min_us"] = plain.front();
  state.counters["blocked"] = blocked ? 1 : 0;
  // A figure for a screen the check drops measures a check that stopped at its first hit.
  if (blocked) state.SkipWithError("the screen holds none of the rules, yet the check dropped it");
}
BENCHMARK(BM_NeverRecordCostRatio)->DenseRange(0, 9)->MinTime(1.0);

// The same on 4 KB of `git log --stat` (hashes, dates, authors, file counts), ASCII
// only, with short names on the list that the hashes hold between their digits ("ed",
// "ada"): a hash is one token, so the check passes the screen. Baseline in the same
// run: the plain lower-cased substring check (which would drop it).
std::string gitLogText() {
  std::string out;
  const char* lines[] = {"commit 3ed47a1c9f0b2ada8e61d04b7c5f93ed2a1b0c9d",
                         "Author: Noor Haddad <noor@example.com>",
                         "Date:   Wed Dec 23 14:05:11 2026 +0100",
                         "    Use UUIDs for session ids (550e8400-e29b-41d4-a716-4466ada40000)",
                         " src/theme/colors.css | 12 ++-- (#1bea05 to #0ed1ad)",
                         " 2 files changed, 40 insertions(+), 2 deletions(-)"};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 6]) + "\n";
  return out;
}
const std::vector<std::string>& hashNames() {
  static const std::vector<std::string> words{"ed", "ada", "lee", "payroll"};
  return words;
}

void BM_NeverRecordShortNamesGitLog(benchmark::State& state) {
  const WordList words(hashNames());
  const std::string text = gitLogText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] { blocked = words.blocks(text); }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordShortNamesGitLog);

void BM_NeverRecordShortNamesGitLogLowerCaseBaseline(benchmark::State& state) {
  const WordList words(hashNames());
  const std::string text = gitLogText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] {
      blocked = false;
      const std::string hay = WordList::normalize(text);
      for (const auto& n : words.needles()) blocked = blocked || hay.find(n) != std::string::npos;
    }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordShortNamesGitLogLowerCaseBaseline);

// The same on 4 KB of ordinary English prose, ASCII only, with a three-letter name on
// the list whose letters the prose holds across spaces ("look immediately") and inside
// words ("skim"): the check must pass it, and costs what matching at word boundaries
// costs. Baseline in the same run: the plain lower-cased substring check (which would
// drop this screen).
std::string proseText() {
  std::string out;
  const char* lines[] = {"Please look immediately at the draft; yesterday I ran the tests and they passed.",
                         "We can certainly ship on Friday if the review goes well and nobody objects.",
                         "Skim the report, then ask the team what they think about the new layout.",
                         "The meeting moved to three o'clock, so the demo slides need one more pass."};
  for (int i = 0; out.size() < 4096; ++i) out += std::string(lines[i % 4]) + "\n";
  return out;
}
const std::vector<std::string>& shortNames() {
  static const std::vector<std::string> words{"kim", "iran", "cancer", "payroll"};
  return words;
}

void BM_NeverRecordShortNamesProse(benchmark::State& state) {
  const WordList words(shortNames());
  const std::string text = proseText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] { blocked = words.blocks(text); }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordShortNamesProse);

void BM_NeverRecordShortNamesProseLowerCaseBaseline(benchmark::State& state) {
  const WordList words(shortNames());
  const std::string text = proseText();
  std::vector<double> us;
  bool blocked = false;
  for (auto _ : state) {
    us.push_back(timed([&] {
      blocked = false;
      const std::string hay = WordList::normalize(text);
      for (const auto& n : words.needles()) blocked = blocked || hay.find(n) != std::string::npos;
    }));
    benchmark::DoNotOptimize(blocked);
  }
  state.counters["blocked"] = blocked ? 1 : 0;
  report(state, us);
}
BENCHMARK(BM_NeverRecordShortNamesProseLowerCaseBaseline);

}  // namespace
