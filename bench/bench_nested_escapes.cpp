// The never-record check of a text whose escapes are nested in one another as deep as
// the text is long (each layer uncovered by the one around it, one layer a round), at
// 1 MB and at 4 MB in the same iteration, so the time a byte of each stands beside the
// other: a check linear in the length gives them alike. Chains: 0, a backslash escape
// of a backslash ("\x5cx5c…x68"); 1, a percent escape and a backslash escape each the
// other's layer ("%5Cx255C…x68"); 2, a JSON "\u005c" chain; 3, the same chain as 0
// twice, at the text's two ends, ordinary lines between them; 4, an encoded-word and a
// backslash escape each the other's layer ("=?utf-8?Q?\?=x3D?utf-8?Q?\?=…"); 5,
// quoted-printable and a backslash escape in turn in an agent's line naming a mail's
// charset and transfer encoding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/ContentPolicies.h"

namespace {

using namespace quorvan::engine;

std::string chain(int which, std::size_t bytes) {
  const auto grown = [&](std::string head, const std::string& layer, const std::string& tail, std::size_t size) {
    while (head.size() + tail.size() < size) head += layer;
    return head + tail;
  };
  switch (which) {
    case 1: return grown("brassw%5C", "x255C", "x68elk", bytes);
    case 2: return grown("brassw\\u005c", "u005c", "u0068elk", bytes);
    case 3: {
      const std::string one = grown("brassw\\x5c", "x5c", "x68elk", bytes / 3);
      return one + "\n" + grown("", "an ordinary line of the screen\n", "", bytes / 3) + one;
    }
    case 4: return grown("brassw=?utf-8?Q?\\?=", "x3D?utf-8?Q?\\?=", "x68elk", bytes);
    case 5:
      return grown("User: Content-Type: text/plain; charset=utf-8\nquoted-printable\nbrassw=5C", "x3D5C", "x68elk", bytes);
    default: return grown("brassw\\x5c", "x5c", "x68elk", bytes);
  }
}

double secondsOf(const WordList& words, const std::string& text, bool& blocked) {
  const auto t0 = std::chrono::steady_clock::now();
  blocked = words.blocks(text);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_NestedEscapesPerByte(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string small = chain(which, 1u << 20), large = chain(which, 4u << 20);
  const WordList words(std::vector<std::string>{"brasswhelk"});
  std::vector<double> perByteSmall, perByteLarge;
  bool first = true, blockedSmall = false, blockedLarge = false;
  for (auto _ : state) {
    // Taken in turn first, so neither size always finds the caches warm.
    double a = 0, b = 0;
    if (first) {
      a = secondsOf(words, small, blockedSmall);
      b = secondsOf(words, large, blockedLarge);
    } else {
      b = secondsOf(words, large, blockedLarge);
      a = secondsOf(words, small, blockedSmall);
    }
    first = !first;
    perByteSmall.push_back(a * 1e9 / static_cast<double>(small.size()));
    perByteLarge.push_back(b * 1e9 / static_cast<double>(large.size()));
  }
  if (!blockedSmall || !blockedLarge) {
    state.SkipWithError("the chain decodes to the listed word, yet the check let it through");
    return;
  }
  std::sort(perByteSmall.begin(), perByteSmall.end());
  std::sort(perByteLarge.begin(), perByteLarge.end());
  state.counters["per_byte_1MB_ns"] = perByteSmall[perByteSmall.size() / 2];
  state.counters["per_byte_4MB_ns"] = perByteLarge[perByteLarge.size() / 2];
  state.counters["ratio"] = perByteLarge[perByteLarge.size() / 2] / perByteSmall[perByteSmall.size() / 2];
}
BENCHMARK(BM_NestedEscapesPerByte)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
