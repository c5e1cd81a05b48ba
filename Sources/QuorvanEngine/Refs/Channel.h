// Chat channels: Channel recognises a Slack channel from a web address, or a Slack or
// Discord channel from the chat app's window text; ChannelResolver turns a Slack
// channel into its entity key and its workspace's company. Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

struct ChannelRef {
  std::string id;                        // the service's channel id (Slack: C... or G...)
  std::optional<std::string> workspace;  // team id or workspace subdomain
  friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
};

struct ChannelEntity {
  std::string key;      // "channel:slack:<workspace>:<id>"
  std::string company;  // "company:slack:<workspace>"
  friend bool operator==(const ChannelEntity&, const ChannelEntity&) = default;
};

namespace Channel {
std::optional<ChannelRef> fromURL(std::string_view url);
// "channel:<platform>:<workspace slug>/<channel slug>" from a chat app's window text.
std::optional<std::string> fromChatText(std::string_view text, std::string_view bundleID);
}  // namespace Channel

namespace ChannelResolver {
std::optional<ChannelEntity> resolve(const ChannelRef& ref);
}  // namespace ChannelResolver

}  // namespace quorvan::engine
