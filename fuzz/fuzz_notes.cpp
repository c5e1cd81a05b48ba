// Arbitrary bytes into the notes' text parsers: the stored filters JSON, scope paths,
// kind words, filter keys, ticket leads, runbook files, note-card text functions and
// the keyword tokenizer. Nothing may crash or throw; the stored filters text must read
// back what it wrote, and a normalised path must be its own normal form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanEngine/Interface/MCP/Runbooks.h"
#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Notes/NoteCards.h"
#include "QuorvanEngine/Notes/NoteFilters.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const NoteFilters filters = FiltersJSON::decode(text);
  if (!(FiltersJSON::decode(FiltersJSON::encode(filters)) == filters)) __builtin_trap();

  const auto once = MemoryPath::normalize(text);
  const auto twice = MemoryPath::normalize(once.path);
  if (twice.path != once.path || twice.changed) __builtin_trap();
  (void)MemoryPath::canonicalFolder(text);
  (void)MemoryPath::legalKind(text);
  (void)MemoryPath::nearestExisting(once.path, {"/", "/a", text});
  (void)FilterKey::legal(text);
  (void)TicketStatus::fromLead(text);
  (void)NoteSanitizer::strip(text);
  (void)Runbooks::parse(text, "x");
  (void)NoteCards::fallbackTitle(text);
  (void)NoteCards::gist(text);
  (void)NoteCards::matched(text, text.substr(0, size / 2));
  (void)NoteCards::singleLine(text);
  (void)KeywordCorpus::tokenize(text);
  return 0;
}
