// Marker files: facts that outlive the client processes and that every one of them
// can see, kept as files in the product's support root whose presence alone is the
// fact (their content is never read). The user quit the product (QuitSentinel), passed
// the recovery-key step (RecoveryKeyReceipt), agreed to the terms (TermsReceipt), went on without a microphone (MicrophoneWaiver).
//
// Markers are written owner-only and atomically; a write that fails answers why (the
// caller says it where it was asked: an "I agree" that is not kept must not read as
// kept), a failed removal is dropped (nothing here throws). Every `path` function takes `supportParent`, the
// user's data folder ($XDG_DATA_HOME), and appends the product folder itself: a caller
// holding the product folder already must not pass it here (the marker would land one
// "Quorvan/" too deep and nobody else would find it). Synchronous; safe from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::kit {

class QuitSentinel {
 public:
  static constexpr std::string_view fileName = "quit-requested";
  explicit QuitSentinel(std::string path) : path_(std::move(path)) {}
  static std::string defaultPath(std::string_view supportParent);

  bool isSet() const;
  // Writes "quit at <yyyy-MM-dd HH:mm:ss +0000>\n" (now, or `at` for tests).
  // None when written, else why not.
  std::optional<std::string> set(std::optional<std::time_t> at = std::nullopt) const;
  void clear() const;
  const std::string& path() const { return path_; }

  // The sentinel's content for a moment.
  static std::string content(std::time_t at);

 private:
  std::string path_;
};

namespace RecoveryKeyReceipt {
inline constexpr std::string_view receiptFileName = "recovery-key-passed";
std::string path(std::string_view supportParent);
bool isPassed(const std::string& at);
std::optional<std::string> markPassed(const std::string& at);  // none, or why not written
}  // namespace RecoveryKeyReceipt

namespace TermsReceipt {
inline constexpr std::string_view agreedFileName = "terms-agreed";
std::string path(std::string_view supportParent);
bool isAgreed(const std::string& at);
std::optional<std::string> markAgreed(const std::string& at);  // none, or why not written
}  // namespace TermsReceipt

// The user went on without meeting recording because this machine has no microphone
// to grant; the journey and the menu's setup check count the microphone as settled.
namespace MicrophoneWaiver {
inline constexpr std::string_view waiverFileName = "microphone-waived";
std::string path(std::string_view supportParent);
bool isWaived(const std::string& at);
std::optional<std::string> markWaived(const std::string& at);  // none, or why not written
}  // namespace MicrophoneWaiver

// The user finished the setup with no AI app plugged in, to connect one later from
// Settings: the journey's hello is not waited for then.
namespace AgentsLater {
inline constexpr std::string_view fileName = "agents-later";
std::string path(std::string_view supportParent);
bool isMarked(const std::string& at);
std::optional<std::string> mark(const std::string& at);  // none, or why not written
}  // namespace AgentsLater

namespace MarkerFile {
// Anything at the path (a folder too) counts as present.
bool exists(const std::string& path);
// Owner-only atomic write; none when written, else why not ("cannot write …: No space
// left on device").
std::optional<std::string> write(const std::string& path, std::string_view bytes);
}  // namespace MarkerFile

}  // namespace quorvan::kit
