// Arbitrary bytes as a stored posting list (a browse_term blob read back from the
// store): decoding must never crash, and a list that decodes re-packs to a form that
// decodes to the same rids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "QuorvanRecall/Browse/BrowseIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::recall;
  const Bytes bytes(data, data + size);
  std::ptrdiff_t at = 0;
  while (Varint::decode(bytes, at)) {
  }
  const auto rids = BrowseIndex::unpack(bytes);
  if (!rids) return 0;
  // Gaps of zero after the first make repeated rids, which pack refuses; keep the
  // strictly ascending ones only.
  std::vector<std::int64_t> ascending;
  for (auto r : *rids) {
    if (ascending.empty() || r > ascending.back()) ascending.push_back(r);
  }
  if (BrowseIndex::unpack(BrowseIndex::pack(ascending)) != ascending) std::abort();
  return 0;
}
