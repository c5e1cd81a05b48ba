// Arbitrary bytes into the browser resource readers (resource packs, ZIP archives,
// Fluent texts, title formats): none may crash, hang or read out of bounds, and what a
// pack yields must be found again by its reverse lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QuorvanEngine/Privacy/BrowserResources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const Bytes bytes(data, data + size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto strings = PakStrings::parse(bytes);
  for (const auto& [id, s] : strings)
    if (!PakStrings::findID(strings, s)) __builtin_trap();

  for (const auto& member : ZipStored::entries(bytes, ".ftl")) (void)ZipStored::fluentValue(
      std::string_view(reinterpret_cast<const char*>(member.data.data()), member.data.size()), "private-browsing");
  (void)ZipStored::fluentValue(text, "private-browsing-title");

  if (auto mark = PrivateTitleMark::fromFormat(text)) {
    if (mark->prefix.empty() && mark->suffix.empty()) __builtin_trap();
    (void)judgePrivate({*mark}, text);
  }
  return 0;
}
