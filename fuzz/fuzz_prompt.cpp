// Arbitrary bytes into the recall query parsers that read agents' prompts and typed
// queries: prompt ids, prompt words, the query builder and the query classifier.
// Nothing may crash or throw; every prompt word is at least three characters and
// never a stop word, and a built query's expression is empty exactly when it has no
// tokens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Recall/Recall.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string text(reinterpret_cast<const char*>(data), size);

  (void)PromptIDs::ids(text);
  const auto words = PromptWords::words(text);
  if (words.size() > PromptWords::maxWords) __builtin_trap();
  for (const auto& w : words) {
    if (w.size() < PromptWords::minWordLength || PromptWords::stop().contains(w)) __builtin_trap();
  }
  (void)PromptWords::query(text);

  const auto m = Match::words(text, nullptr, size % 2 == 0);
  if (m.isEmpty() != KeywordCorpus::tokenize(text).empty()) __builtin_trap();
  (void)m.asTyped();
  (void)Match::name(text);
  (void)Match::everyWord(words);
  (void)Recall::classify(text);
  (void)Recall::noteID(text);
  return 0;
}
