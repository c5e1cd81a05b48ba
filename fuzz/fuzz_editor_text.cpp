// Arbitrary bytes into the memory editor's readers of outside text: the gateway's
// meeting-list text and its span, title and speaker pieces, and the search helpers
// that cut stored texts around a typed term (segments, passages, emphasis ranges).
// Nothing may crash; the segments must give the text back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditor/SearchPage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::editor;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  (void)EditorLiveStore::parseMeetingList(all);
  (void)EditorLiveStore::parseSpan(all);
  (void)EditorLiveStore::unquote(all);
  (void)EditorLiveStore::parseSpeakers(all);
  const std::size_t cut = all.find('\n');
  const std::string_view term = cut == std::string_view::npos ? all.substr(0, 16) : all.substr(0, cut);
  const std::string_view body = cut == std::string_view::npos ? all : all.substr(cut + 1);
  std::string joined;
  for (const auto& segment : SearchPage::matchSegments(body, term)) joined += segment.text;
  if (joined != body) std::abort();
  (void)SearchPage::passage(term, body, 44);
  for (auto style : SearchPage::kAllSearchEmphases) {
    for (const auto& range : SearchPage::emphasized(body, term, style, true).ranges) {
      if (range.begin > range.end || range.end > body.size()) std::abort();
    }
  }
  return 0;
}
