// ExemplarEcho: recognises a model title that merely hands back one of the example
// titles its prompt showed, while the evidence sent with the prompt does not support
// it. The example lists must stay equal to the examples the title prompts show.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine::ExemplarEcho {

inline constexpr std::array<std::string_view, 6> momentExemplars{
    "menubar icon design",        "Claude Model Refinement", "fixing websocket reconnect",
    "Status Note Here",           "reviewing quarterly budget", "Slack Conversation"};
inline constexpr std::array<std::string_view, 6> meetingExemplars{
    "rescoping the onboarding flow", "Team Sync Discussion", "pricing for the enterprise tier",
    "Ulric and Tobiah catch-up",     "debugging the echo on the mic channel", "Zoom Meeting Transcript"};

// Lower-cased words cut at every character that is neither a letter nor a number.
std::string canonical(std::string_view text);
std::optional<std::string> matchedExemplar(std::string_view title);
std::string distinctiveBigram(std::string_view exemplar);
bool isRejectedEcho(std::string_view title, std::string_view evidence);

}  // namespace quorvan::engine::ExemplarEcho
