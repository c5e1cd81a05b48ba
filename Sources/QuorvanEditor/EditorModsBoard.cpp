#include "QuorvanEditor/EditorModsBoard.h"

#include <utility>

namespace quorvan::editor {

EditorRunOutcome EditorRunOutcome::from(std::string_view word) {
  static const std::pair<std::string_view, Case> known[] = {
      {"ok", Case::ok},
      {"failed", Case::failed},
      {"maxTurns", Case::maxTurns},
      {"circuitBroken", Case::circuitBroken},
      {"timedOut", Case::timedOut},
      {"binaryNotFound", Case::binaryNotFound},
      {"refusedNoBackup", Case::refusedNoBackup},
      {"refusedTools", Case::refusedTools},
      {"authFailure", Case::authFailure},
      {"skippedNoHarness", Case::skippedNoHarness},
      {"skippedNoHarnessConsent", Case::skippedNoHarnessConsent},
  };
  for (const auto& [text, kind] : known) {
    if (text == word) return EditorRunOutcome{kind, {}};
  }
  return EditorRunOutcome{Case::other, std::string(word)};
}

}  // namespace quorvan::editor
