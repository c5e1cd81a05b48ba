// Arbitrary framed pages into the frame reader: the window's address and each framed
// page's address and box come from the input ("address|x,y,width,height" a line; the
// first line the window's). Nothing may crash; a box left blank is one of a framed
// page's, of some size; a window taken whole for a framed page leaves nothing blank and
// says why; a private window is never changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Capture/FramedPages.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  using M = ExclusionRule::Match;
  static const auto identity = std::make_shared<StrictestOf>(std::vector<std::shared_ptr<const IdentityPolicy>>{
      std::make_shared<BrowserFurniture>(), std::make_shared<UnreadableBrowser>([](const std::string&) { return true; }),
      std::make_shared<ExclusionList>(std::vector<ExclusionRule>{{M::site("listed.example"), Treatment::block}})});
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from <= all.size() && lines.size() < 64;) {
    const std::size_t nl = std::min(all.find('\n', from), all.size());
    lines.push_back(all.substr(from, nl - from));
    from = nl + 1;
  }
  FocusReading r;
  r.window = WindowID{"firefox", 7};
  r.bundleID = "firefox";
  r.kind = Kind::browser;
  r.incognito = size % 7 == 3;
  if (!lines.front().empty()) r.url = std::string(lines.front());
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const std::size_t bar = line.rfind('|');
    FramedPage frame;
    const std::string_view address = line.substr(0, bar == std::string_view::npos ? line.size() : bar);
    if (!address.empty()) frame.url = std::string(address);
    if (bar != std::string_view::npos) {
      double v[4] = {0, 0, 0, 0};
      std::string numbers(line.substr(bar + 1));
      char* at = numbers.data();
      for (double& x : v) {
        x = std::strtod(at, &at);
        if (*at == ',') ++at;
      }
      frame.box = Rect{v[0], v[1], v[2], v[3]};
    }
    r.frames.push_back(std::move(frame));
  }
  std::string why;
  const FocusReading judged = FramedPages::judged(r, *identity, &why);
  if (r.incognito && (judged.url != r.url || !judged.blanked.empty() || !why.empty())) __builtin_trap();
  if (!why.empty() && !judged.blanked.empty()) __builtin_trap();
  if (why.empty() && judged.url != r.url) __builtin_trap();
  for (const Rect& box : judged.blanked) {
    if (!(box.width > 0 && box.height > 0)) __builtin_trap();
    const bool framed = std::any_of(r.frames.begin(), r.frames.end(), [&](const FramedPage& f) { return f.box == box; });
    if (!framed) __builtin_trap();
  }
  return 0;
}
