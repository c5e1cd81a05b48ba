// The engine's workspace reader: which working folder, open file and AI agent session a
// window shows, as reference strings ("cwd:<folder>", "file:<path>",
// "session:<tool>:<id>").
//   - Warp: the working folder is the last existing folder path in the screen text.
//   - Claude's and Codex's desktop apps: the session whose transcript matches the
//     screen text (AgentSessionFiles).
//   - Code editors: the focused document through the accessibility bus (refs only),
//     else the folder of the editor's integrated-terminal shell; Cursor adds its newest
//     agent transcript under that folder.
//   - Terminals: the foreground shell's folder (the shell with the largest pid under
//     the terminal's process) and, when an AI agent command-line tool runs there, the
//     Claude Code session of the agent's folder.
// Apps are told apart by the engine's app table. Processes come from /proc. Every
// failure yields fewer references, never an error. One reader is shared by the
// capture beat and the sweep; its caches have their own locks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platforms/Linux/DesktopLinux/Accessibility.h"
#include "Platforms/Linux/DesktopLinux/AgentSessionFiles.h"
#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Capture/TerminalAgents.h"
#include "QuorvanEngine/Refs/CwdSessionCache.h"
#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"

namespace quorvan::platform {

class LiveWorkspace final : public engine::WorkspaceReader {
 public:
  static constexpr double freshWithin = 14400;

  struct Parts {
    std::string home;                      // empty: $HOME
    std::string procRoot = "/proc";
    std::shared_ptr<AccessibilityBus> bus;  // none: no editor document
    std::function<double()> clock;          // seconds since 1970; none: the wall clock
  };

  explicit LiveWorkspace(std::optional<engine::TranscriptExclusions> exclusions);
  LiveWorkspace(std::optional<engine::TranscriptExclusions> exclusions, Parts parts);

  std::vector<std::string> refs(const engine::FocusReading& reading, const engine::ScreenTextCallback& screenText) override;
  std::vector<std::string> sessionRefs(const engine::FocusReading& reading,
                                       const engine::ScreenTextCallback& screenText) override;

  // The shell with the largest pid among the app's descendants; none for no app.
  static std::optional<std::int32_t> foregroundShell(std::int32_t app, const std::vector<engine::ProcessNode>& procs);
  // The watched agent with the largest pid among the app's descendants.
  static std::optional<std::int32_t> terminalAgentPID(
      std::int32_t app, const std::vector<engine::ProcessNode>& procs,
      const std::function<std::optional<std::string>(std::int32_t)>& pathOf);
  static const std::set<std::string>& shells();

  std::optional<std::string> warpCwd(const engine::ScreenTextCallback& screenText) const;
  // The last "~/…", "/home/<user>/…" or "/root/…" path in the text, to the end of its
  // run of non-space characters; linear in the text.
  static std::optional<std::string> lastHomePath(std::string_view text);
  std::optional<std::string> claudeSessionForCwd(const std::string& cwd);
  std::optional<std::string> cursorSessionID(const std::optional<std::string>& folder) const;
  AgentSessionFiles& files() { return *files_; }

 private:
  std::vector<std::string> core(const engine::FocusReading& reading, const engine::ScreenTextCallback& screenText,
                                bool ax);
  bool silenced(const std::string& tool);
  std::optional<std::string> documentFile(std::int32_t pid);
  std::string claudeGuardDir(const std::string& folder) const;

  std::optional<engine::TranscriptExclusions> exclusions_;
  std::string home_;
  std::string procRoot_;
  std::shared_ptr<AccessibilityBus> bus_;
  std::function<double()> clock_;
  std::mutex silencedLock_;
  std::set<std::string> silencedLogged_;
  std::unique_ptr<AgentSessionFiles> files_;
  engine::CwdSessionCache cwdCache_{freshWithin};
};

}  // namespace quorvan::platform
