#include "QuorvanSettingsApp/DaemonPulse.h"

#include <utility>
#include <vector>

#include "QuorvanWire/DoorUnavailable.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::settings {

std::string daemonDownLine(const std::optional<std::string>& stoppedSentence) {
  if (!stoppedSentence) return std::string(daemonSilentLine);
  return *stoppedSentence + " This window keeps what it last showed and reloads once Quorvan answers again.";
}

std::string loadFailureLine(const std::string& loadError) {
  if (auto why = wire::DoorUnavailable::why(loadError)) {
    // The store's sentence starts a sentence of its own here.
    if (!why->empty() && (*why)[0] >= 'a' && (*why)[0] <= 'z') (*why)[0] = static_cast<char>((*why)[0] - 'a' + 'A');
    if (!why->empty() && std::string_view(".!?").find(why->back()) == std::string_view::npos) *why += '.';
    return *why;
  }
  // A daemon that answers and holds its store back until the terms are agreed: said as
  // it said it, never as one that could not be reached.
  if (loadError == wire::StoreMessage::notServedBeforeTerms) return loadError;
  return "Quorvan could not be reached: " + loadError;
}

DaemonPulse::DaemonPulse(SettingsSeams seams, Timing timing) : seams_(std::move(seams)), timing_(timing) {}

DaemonPulse::~DaemonPulse() { life_.reset(); }

void DaemonPulse::start() {
  if (started_) return;
  started_ = true;
  probe();
  beat();
}

std::shared_ptr<void> DaemonPulse::watch(Listener listener) {
  const auto key = nextListener_++;
  listeners_[key] = std::move(listener);
  std::weak_ptr<int> life = life_;
  return std::shared_ptr<void>(nullptr, [this, life, key](void*) {
    if (!life.expired()) listeners_.erase(key);
  });
}

void DaemonPulse::beat() {
  std::weak_ptr<int> life = life_;
  seams_.main->postAfter(timing_.every, [this, life] {
    if (life.expired()) return;
    probe();
    beat();
  });
}

void DaemonPulse::probe() {
  if (outstanding_) return;  // the last call is still blocked: the daemon is still silent
  outstanding_ = true;
  const auto serial = ++probeSerial_;
  std::weak_ptr<int> life = life_;
  // The budget ends this probe's say; the call itself returns whenever it does.
  seams_.main->postAfter(timing_.budget, [this, life, serial] {
    if (life.expired() || !outstanding_ || serial != probeSerial_) return;
    settle(false);
  });
  auto client = seams_.client;
  std::weak_ptr<kit::MainQueue> queue = seams_.main;
  seams_.work->run([client, queue, life, this] {
    // Any reply of the daemon's own is a text; every failure is the way there failing.
    const bool answered =
        client && client->send(wire::ReadRequest{wire::ReadRequest::Health{}}).as<wire::reply::Text>() != nullptr;
    if (auto main = queue.lock())
      main->post([this, life, answered] {
        if (life.expired()) return;
        outstanding_ = false;
        settle(answered);
      });
  });
}

void DaemonPulse::settle(bool answered) {
  if (answered == answering_) return;
  answering_ = answered;
  // A listener may drop its token while it runs.
  std::vector<Listener> now;
  for (const auto& [key, l] : listeners_) now.push_back(l);
  for (const auto& l : now) l(answered);
}

}  // namespace quorvan::settings
