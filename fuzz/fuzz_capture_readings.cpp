// Arbitrary window readings into the capture engine's derivations and the privacy
// gate: focus keys, surfaces, observations and the gate's answer must never crash,
// and a private surface must never be kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QuorvanEngine/Capture/FocusReading.h"
#include "QuorvanEngine/Capture/TextCanonical.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut1 = size / 3, cut2 = 2 * size / 3;
  FocusReading r;
  r.window = WindowID{all.substr(0, cut1), static_cast<std::int64_t>(size)};
  r.app = all.substr(0, cut1);
  r.bundleID = all.substr(0, cut1);
  r.title = all.substr(cut1, cut2 - cut1);
  r.url = all.substr(cut2);
  r.incognito = size % 2;
  (void)r.key();
  (void)r.observation({all.substr(cut1), "session:" + all});
  static const Gate gate(std::make_shared<StrictestOf>(std::vector<std::shared_ptr<const IdentityPolicy>>{
                             std::make_shared<AdultFloor>(AdultFloor::seed()), std::make_shared<BrowserFurniture>()}),
                         std::make_shared<WordList>(std::vector<std::string>{"secret"}));
  auto kept = gate.decide(r.surface(), [&] { return all; });
  if (r.incognito && kept) __builtin_trap();
  (void)TextCanonical::canonicalize(all).sortedLineKey();
  return 0;
}
