// Arbitrary bytes into the gateway's doors, as a client's payload reaches them: every
// payload gets one reply that encodes, never a crash, a hang or an escaping exception.
// The doors stand over in-memory stores; the control door is left out so that no
// input switches the process's own trace on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"

namespace {

quorvan::daemon::GatewayDoors& doors() {
  using namespace quorvan;
  static auto store = std::make_shared<engine::InMemoryDataStore>();
  static auto notes = std::make_shared<engine::InMemoryNotesStore>();
  static daemon::GatewayDoors instance = [] {
    daemon::GatewayRead read;
    read.reader = store;
    read.notesReader = notes;
    daemon::GatewayNotes notesDoor;
    notesDoor.repo = notes;
    notesDoor.home = "/home/fuzz";
    return daemon::GatewayDoors{
        std::move(read), std::nullopt, std::move(notesDoor),
        [](const wire::ControlRequest&) { return wire::GatewayResponse::failure("no recovery"); },
        daemon::GatewayDiagnostic(std::make_shared<daemon::ClientLineBudget>(20, 40, 1),
                                  [](std::string_view, const std::function<std::string()>& m) { (void)m(); },
                                  [] { return 0.0; }),
        [] { return engine::Instant(1'700'000'000); }};
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto reply = doors().handlePayload(payload);
  (void)quorvan::wire::GatewayResponse::payload(reply);
  return 0;
}
