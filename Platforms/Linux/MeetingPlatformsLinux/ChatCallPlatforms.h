// Calls held in chat apps: Slack huddles and Discord voice channels and calls. The app
// is named through the app table (its main process's command and a folder its
// executable lives in, so a process merely named like it is not taken for it); every
// process under that folder (Electron's audio and renderer helpers) carries the call's
// sound, so the folder is also the needle the recorder finds the far end by.
//
// The window titles: Slack titles its huddle window "Huddle: #channel" or "Huddle with
// <people>"; Discord's titles never tell a call, so a Discord call is seen only by its
// controls over the accessibility bus ("Disconnect", "Leave Call"), which the meeting
// detector reads when no title tells. Neither app shows a gallery, badge or glow this
// system reads. Pure string rules, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "QuorvanEngine/MeetingPlatform/MeetingPlatform.h"

namespace quorvan::platform {

class ChatCallPlatform : public engine::MeetingPlatform {
 public:
  std::string id() const override { return appId_; }
  bool nominatesApp(std::string_view comm) const override;
  bool isAppProcess(const engine::MeetingProcessRef& process) const override;
  std::vector<std::string> processTreePathNeedles() const override;
  bool isMeetingWindow(const engine::MeetingWindowRef& window) const override;
  std::vector<std::string> callWindowTitleNeedles() const override { return titleNeedles_; }
  std::vector<std::string> participantsPanelLabelNeedles() const override { return panelNeedles_; }

 protected:
  // appId is the app table's id; the needles are lower-case title and panel fragments.
  ChatCallPlatform(std::string appId, std::vector<std::string> titleNeedles, std::vector<std::string> panelNeedles);

 private:
  std::string appId_;
  std::vector<std::string> titleNeedles_;
  std::vector<std::string> panelNeedles_;
};

class SlackPlatform final : public ChatCallPlatform {
 public:
  SlackPlatform();
};

class DiscordPlatform final : public ChatCallPlatform {
 public:
  DiscordPlatform();
};

}  // namespace quorvan::platform
