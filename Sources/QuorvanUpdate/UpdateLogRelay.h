// UpdateLogRelay: the updater's voice. say() folds a text into one line, writes it to
// the system log at once ("[quorvan-menu] " + line) and sends it to the daemon's log;
// note() sends a line unchanged to the daemon's log only. Neither blocks nor reports
// failure: a daemon that is absent or silent loses the line (say has logged it).
//
// The lines reach the daemon in the order they were given: one sender thread takes
// them one at a time (a task per line would let a later line overtake an earlier one
// and tell the story of an update out of order). The destructor sends what is queued
// and joins. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "QuorvanKit/LineSender.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::update {

class UpdateLogRelay {
 public:
  using Ask = std::function<wire::GatewayResponse(const wire::ControlRequest&)>;
  using System = std::function<void(const std::string&)>;

  UpdateLogRelay(std::shared_ptr<wire::QuorvanClient> client, System system = systemLog);
  UpdateLogRelay(Ask ask, System system);

  void note(std::string line) { sender_.give(std::move(line)); }
  void say(std::string_view text);
  // Waits until every line given so far was handed to the daemon (tests, shutdown).
  void flush() { sender_.flush(); }

  // The lines of a text, each trimmed of spaces and tabs, the empty ones left out,
  // joined with " · ".
  static std::string joined(std::string_view text);
  // Standard error, which the session's journal keeps, with the app's prefix.
  static void systemLog(const std::string& line);

 private:
  System system_;
  kit::LineSender sender_;
};

}  // namespace quorvan::update
