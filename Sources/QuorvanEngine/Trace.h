// Trace: the product's opt-in diagnostic log. Any thread may write tagged lines
// ("quorvan [tag] message"); they reach the trace file only while the user has switched
// diagnostic logging on. Switching it off (or erasing the log) deletes the trace and
// its older generation and scrubs diagnostic lines out of the daemon's log.
//
// The message is passed as a callable and built only when tracing is on, so a call
// with tracing off costs one atomic read. Paths are resolved once per process:
// $QUORVAN_TRACE_FILE when set and not empty, else "<logs>/quorvan-trace.log" in the
// user's logs folder (UserFolders), whose folder is created 0700 on first write; the
// daemon log is "<logs>/quorvan.log". `redirect` replaces both (tests, injected homes).
// Never throws, never blocks on anything but the sink's lock.
#pragma once

#include <atomic>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan::engine {

class Trace {
 public:
  static constexpr std::string_view settingsKey = "diagnostic_logging_enabled";
  static constexpr std::string_view plainTruth = "the log may contain URLs, window titles and file paths";

  // `message` is a callable returning the text; it is not called when tracing is off.
  template <class F>
    requires std::invocable<F&>
  static void log(std::string_view tag, F&& message) {
    if (!isEnabled()) return;
    try {
      write(tag, std::string(message()));
    } catch (...) {
      // A message that cannot be built is dropped: tracing never fails its caller.
    }
  }

  static bool isEnabled() { return on_.load(std::memory_order_acquire); }
  static void setEnabled(bool enabled);
  // True only for the exact stored text "true".
  static bool enabled(const std::optional<std::string>& fromSetting) { return fromSetting && *fromSetting == "true"; }
  // Deletes the trace and scrubs the daemon log; writes stay refused until
  // setEnabled(true), whatever isEnabled() says.
  static void eraseLog();

  static std::string path();
  static std::string daemonLogPath();
  // True when the trace or its older generation exists on disk.
  static bool exists();

  // The trace path for an environment value and a logs folder: the value when set and
  // not empty, else logsDir + "/quorvan-trace.log".
  static std::string resolvePath(const char* environmentValue, const std::string& logsDir);
  // Points the trace and the daemon-log scrub at other files from now on.
  static void redirect(std::string tracePath, std::string daemonLogPath);

  // Writes one line regardless of the message callable (used by log).
  static void write(std::string_view tag, const std::string& message);

 private:
  static inline std::atomic<bool> on_{false};
};

}  // namespace quorvan::engine
