#include "QuorvanKit/LocalModelsDoor.h"

#include <thread>

#include <sys/stat.h>

#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::kit::LocalModelsDoor {

std::string cancelNotification() { return text::concat({wire::ClientInstance::bundlePrefix, ".cancel-local-models"}); }

void postCancel(Notifier& notifier) { notifier.post(Notification{cancelNotification(), std::nullopt, std::nullopt}); }

std::string receiptPath(std::string_view support) {
  return wire::ClientInstance::supportRoot(support) + "/" + std::string(cancelReceiptFileName);
}

std::string receiptText(std::time_t now) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[48];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return "cancelled at " + std::string(buf) + "\n";
}

void writeReceipt(const std::string& at, std::optional<std::time_t> now) {
  MarkerFile::write(at, receiptText(now.value_or(std::time(nullptr))));
}

bool awaitReceipt(const std::string& at, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool before = std::chrono::steady_clock::now() < deadline;
    struct stat st {};
    const bool exists = ::stat(at.c_str(), &st) == 0;  // follows links: a dangling one is nothing
    if (exists || !before) return exists;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace quorvan::kit::LocalModelsDoor
