// TranscribeTool: the whole of quorvan-transcribe behind its thin main. run() claims
// the wire, arms the orphan guard (not in prefetch), chooses the mode and never
// returns: a report on the wire and 0, or a message on standard error and the status
// of ToolExit. The recogniser is made by the given factory so tests can replace it.
// With "--progress <file>" the stretches finished are kept in that file as they are
// (StretchJournal), and those an earlier run kept there are not decoded again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanSpeech/Transcribe/Recognizer.h"

namespace quorvan::speech::TranscribeTool {

inline constexpr const char* name = "quorvan-transcribe";
inline constexpr const char* usageText =
    "usage: quorvan-transcribe <wav-path> [--progress <file>] | prefetch [--models <dir>] | --contract-sample | --asr-floor | "
    "--orphan-selftest";

// The speech-model folder: the first "--asr-models" value with the default folder's
// last component appended, else the default folder itself.
std::string asrDirectory(const std::vector<std::string>& args);

using RecognizerFactory = std::function<std::unique_ptr<Recognizer>(const std::string& modelDir)>;

// args: the arguments after the program's name.
[[noreturn]] void run(const std::vector<std::string>& args, const RecognizerFactory& make = nullptr);

}  // namespace quorvan::speech::TranscribeTool
