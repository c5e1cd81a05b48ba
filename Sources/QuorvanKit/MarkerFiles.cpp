#include "QuorvanKit/MarkerFiles.h"

#include <cstdio>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/ClientProfile.h"

namespace quorvan::kit {

namespace {
std::string inProductFolder(std::string_view supportParent, std::string_view name) {
  return wire::ClientInstance::supportRoot(supportParent) + "/" + std::string(name);
}
}  // namespace

bool MarkerFile::exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> MarkerFile::write(const std::string& path, std::string_view bytes) {
  try {
    wire::ClientStoreMode::write(bytes, path);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::string QuitSentinel::defaultPath(std::string_view supportParent) { return inProductFolder(supportParent, fileName); }

bool QuitSentinel::isSet() const { return MarkerFile::exists(path_); }

std::string QuitSentinel::content(std::time_t at) {
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return "quit at " + std::string(buf) + "\n";
}

std::optional<std::string> QuitSentinel::set(std::optional<std::time_t> at) const {
  return MarkerFile::write(path_, content(at.value_or(std::time(nullptr))));
}

void QuitSentinel::clear() const { ::unlink(path_.c_str()); }

std::string RecoveryKeyReceipt::path(std::string_view supportParent) { return inProductFolder(supportParent, receiptFileName); }
bool RecoveryKeyReceipt::isPassed(const std::string& at) { return MarkerFile::exists(at); }
std::optional<std::string> RecoveryKeyReceipt::markPassed(const std::string& at) { return MarkerFile::write(at, {}); }

std::string TermsReceipt::path(std::string_view supportParent) { return inProductFolder(supportParent, agreedFileName); }
bool TermsReceipt::isAgreed(const std::string& at) { return MarkerFile::exists(at); }
std::optional<std::string> TermsReceipt::markAgreed(const std::string& at) { return MarkerFile::write(at, {}); }

std::string MicrophoneWaiver::path(std::string_view supportParent) { return inProductFolder(supportParent, waiverFileName); }
bool MicrophoneWaiver::isWaived(const std::string& at) { return MarkerFile::exists(at); }
std::optional<std::string> MicrophoneWaiver::markWaived(const std::string& at) { return MarkerFile::write(at, {}); }

std::string AgentsLater::path(std::string_view supportParent) { return inProductFolder(supportParent, fileName); }
bool AgentsLater::isMarked(const std::string& at) { return MarkerFile::exists(at); }
std::optional<std::string> AgentsLater::mark(const std::string& at) { return MarkerFile::write(at, {}); }

}  // namespace quorvan::kit
