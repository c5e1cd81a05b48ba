// TranscriptIdentity: how transcript moments are named in the store, the contract with
// every reader of stored moments: the pseudo bundle identifier of each agent tool, the
// window number of each session (FNV-1a 64 of "<tool>/<session>", top bit cleared) and
// the reference strings tying a moment to its session, parent, continued session,
// working folder and files. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Instance.h"
#include "QuorvanEngine/Moment/WindowID.h"

namespace quorvan::engine::TranscriptIdentity {

// The product's reverse-DNS prefix, then ".transcript." ("dev.quorvan.quorvan.transcript.").
std::string pseudoBundlePrefix();
std::string pseudoBundleLike();
inline constexpr std::string_view filePrefix = "file:";
inline constexpr std::string_view absoluteFilePrefix = "file:/";

std::string pseudoBundle(std::string_view tool);
std::int64_t windowNumber(std::string_view tool, std::string_view session);
WindowID window(std::string_view tool, std::string_view session);
std::vector<std::string> refs(const std::string& tool, const std::string& session,
                              const std::optional<std::string>& cwd, const std::vector<std::string>& files,
                              const std::optional<std::string>& parent, const std::vector<std::string>& continues);
std::vector<std::string> files(const std::vector<std::string>& refs);
bool isTranscriptDerived(const std::optional<std::string>& bundleID);
std::optional<std::string> tool(std::string_view pseudoBundle);
bool isFileRef(std::string_view ref);

}  // namespace quorvan::engine::TranscriptIdentity
