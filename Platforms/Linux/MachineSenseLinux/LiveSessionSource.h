// LiveSessionSource: the engine's SessionSource over logind on the system bus: the
// user's graphical session's Lock and Unlock signals become screenLocked /
// screenUnlocked, and
// the manager's PrepareForSleep(true / false) becomes willSleep / didWake. One named
// bus thread, owned by the source, reads the bus between start() and stop(); each
// signal is handed to `deliver` (the runner's beat queue), so the engine sees signals
// in posting order, one at a time, never on the bus thread. Without a system bus the
// source delivers nothing. start() and stop() come from one thread; stop() joins.
//
// The session is this process's own when logind knows it (GetSessionByPID). A daemon
// run as a systemd user service sits outside every login session, so it takes the
// user's graphical session instead: logind's User.Display, else the first of the user's
// sessions whose Type is x11 or wayland.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::live {

class LiveSessionSource final : public engine::SessionSource {
 public:
  using Deliver = std::function<void(std::function<void()>)>;

  // `busAddress` names a private bus in place of the system bus (tests).
  explicit LiveSessionSource(Deliver deliver, std::string busAddress = {})
      : deliver_(std::move(deliver)), busAddress_(std::move(busAddress)) {}
  ~LiveSessionSource() override { stop(); }
  LiveSessionSource(const LiveSessionSource&) = delete;
  LiveSessionSource& operator=(const LiveSessionSource&) = delete;

  void start(std::function<void(engine::SessionSignal)> onSignal) override;
  void stop() override;

  // The signal a logind signal stands for: member "Lock", "Unlock" or
  // "PrepareForSleep" with its Boolean; nothing for anything else.
  static std::optional<engine::SessionSignal> signalFor(const std::string& member, std::optional<bool> argument);

  void dispatch(engine::SessionSignal s);  // bus thread

 private:
  void run();

  Deliver deliver_;
  std::string busAddress_;
  std::function<void(engine::SessionSignal)> onSignal_;
  std::thread thread_;
  int wake_ = -1;  // eventfd that ends the bus thread's wait
  std::atomic<bool> stopping_{false};
};

}  // namespace quorvan::live
