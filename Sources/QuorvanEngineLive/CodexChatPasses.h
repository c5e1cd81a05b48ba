// CodexChatRename and CodexChatReread: two one-time passes run at start on the
// transcript queue, before the first transcript poll, that bring Codex chats already in
// the store in line with Codex's own files. Each marks completion with a settings row
// holding "true" and does nothing once the mark is there. Both write only into the
// product's store. Store errors end a pass with one trace line; the mark is then not
// written, so the pass runs again at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Privacy/Gate.h"
#include "QuorvanEngine/Transcripts/TranscriptFileRef.h"
#include "QuorvanEngine/Transcripts/TranscriptPassGuard.h"
#include "QuorvanEngine/Transcripts/TranscriptTailer.h"

namespace quorvan::live {

namespace CodexChatRename {
inline constexpr const char* settingKey = "codex_names_renamed";
// The saved sub-agent name in a rollout file's first line, read by the Codex source.
using SavedName = std::function<std::optional<std::string>(const std::string& path)>;
// Names the untitled Codex chats: the session index's thread name, else the saved name;
// the count named, or nothing when it did not run or did not finish.
std::optional<std::int64_t> runOnce(engine::DataStore& store, const engine::Gate& gate,
                                    const engine::TranscriptPassGuard& guard,
                                    const std::function<std::map<std::string, std::string>()>& names,
                                    const SavedName& savedName);
bool allowed(const std::string& name, const engine::Gate& gate);
}  // namespace CodexChatRename

namespace CodexChatReread {
inline constexpr const char* settingKey = "codex_desktop_reread";
// Hands back to the tailer every Codex rollout the store holds a read position for and
// no transcript words (an older build followed it and kept nothing), to be read on from
// that position; a rollout the store never saw is left to the tailer's own enrolment.
// The count handed back, or nothing when it did not run.
std::optional<std::int64_t> runOnce(engine::DataStore& store, engine::DataReader& reader,
                                    engine::TranscriptTailer& tailer,
                                    const std::function<std::vector<engine::TranscriptFileRef>()>& allFiles,
                                    const engine::TranscriptPassGuard& guard);
}  // namespace CodexChatReread

}  // namespace quorvan::live
