// LocalModelsDoor: how the onboarding journey asks the menu-bar app to cancel the
// local-model setup: a notification, and a receipt file in the support root that the
// menu-bar app writes once it has stopped and undone its work, which the journey
// awaits for a bounded time. Stateless; any thread.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanKit/Notifier.h"

namespace quorvan::kit::LocalModelsDoor {

// bundlePrefix + ".cancel-local-models"
std::string cancelNotification();
inline constexpr std::string_view cancelReceiptFileName = "local-models-cancelled";

void postCancel(Notifier& notifier);
// <support>/Quorvan/local-models-cancelled
std::string receiptPath(std::string_view support);
// "cancelled at <yyyy-MM-dd HH:mm:ss +0000>\n", owner-only; failures are swallowed.
void writeReceipt(const std::string& at, std::optional<std::time_t> now = std::nullopt);
std::string receiptText(std::time_t now);
// Checks at once, then every `every`, until something exists at the path (a link
// only when its target does) or the timeout passed; a last check after the deadline
// decides. A timeout of zero or less makes exactly one check.
bool awaitReceipt(const std::string& at, std::chrono::milliseconds timeout, std::chrono::milliseconds every);

}  // namespace quorvan::kit::LocalModelsDoor
