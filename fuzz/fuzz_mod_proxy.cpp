// A mod run's proxy reads what the run's agent sends it: a request head, its host and
// port, a URL from the agent's settings.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvanRules/Runtime/ModNetProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvan::rules::ModNetProxy;
  const std::string input(reinterpret_cast<const char*>(data), size);
  (void)ModNetProxy::readRequest(input);
  (void)ModNetProxy::hostAndPort(input, 443);
  (void)ModNetProxy::urlHost(input);
  (void)ModNetProxy::shown(input);
  return 0;
}
