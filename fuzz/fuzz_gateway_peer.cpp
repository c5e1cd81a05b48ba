// Arbitrary bytes into what the gateway reads from outside itself: the install
// manifest (under a fixed key, so the JSON and signature checks both run), a prompt's
// shortcut request, and the answer text of the local model. Nothing may crash or
// throw; a manifest never verifies under a key that did not sign it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanDaemon/Gateway/Models/OllamaTitleModels.h"
#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanRules/Delivery/Shortcuts/ShortcutTrigger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string key(32, '\x01');
  if (daemon::InstallManifest::verify(text, key)) __builtin_trap();
  (void)rules::ShortcutTrigger::ask(text);
  (void)rules::ShortcutTrigger::clean(text);
  (void)daemon::OllamaTitleModel::parseTitle(text);
  (void)daemon::OllamaMomentTitleModel::parseSubject(text);
  return 0;
}
