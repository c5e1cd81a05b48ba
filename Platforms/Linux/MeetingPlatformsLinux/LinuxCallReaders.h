// Who is in a call and which chat channel is on screen, read from the focused app's
// accessibility elements (windows as roots, as the elements seam of the meeting
// detector hands them, with descriptions and values).
//
// LinuxPeopleReader: in a window whose title marks a call (any registered platform's
// call-window needles), the participants' tiles: a profile button's label, else a
// tile element's title, read by the platforms' tile grammar. In every window, a
// participants panel (its label read by the platforms): the static texts beside it
// are member names. A name is given once, with where it was first seen (a window's
// tiles are read before its panel).
//
// LinuxChannelReader: the channel of a focused Slack or Discord window. Slack names the
// channel in its window title; Discord only in its web area's title (over the
// accessibility bus), else in the screen's text.
//
// Without the accessibility grant nothing is read from the bus: no people, no Discord
// channel (Slack's still comes from the title). Any element that does not read is
// passed over. Stateless; each instance is called from one serial queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platforms/Linux/MeetingPlatformsLinux/LinuxMeetingDetector.h"
#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::platform {

class LinuxPeopleReader final : public engine::PeopleReader {
 public:
  using Granted = std::function<bool()>;
  using PlatformsSeam = std::function<engine::MeetingPlatformSet()>;

  // `platforms` defaults to the shared registry's; `granted` to always.
  LinuxPeopleReader(LinuxMeetingDetector::ElementsSeam elements, Granted granted = nullptr,
                    PlatformsSeam platforms = nullptr);

  std::vector<std::string> people(const engine::FocusReading& reading) override;
  std::vector<engine::SightedName> peopleSighted(const engine::FocusReading& reading) override;

  static std::vector<engine::SightedName> read(const std::vector<AXNode>& windows,
                                               const engine::MeetingPlatformSet& platforms);

 private:
  LinuxMeetingDetector::ElementsSeam elements_;
  Granted granted_;
  PlatformsSeam platforms_;
};

class LinuxChannelReader final : public engine::ChannelReader {
 public:
  using Granted = std::function<bool()>;

  LinuxChannelReader(LinuxMeetingDetector::ElementsSeam elements, Granted granted = nullptr);

  std::optional<std::string> channel(const engine::FocusReading& reading,
                                     const engine::ScreenTextCallback& screenText) override;

  // The first non-empty title of a web area, windows in order; none when there is none.
  static std::optional<std::string> webAreaTitle(const std::vector<AXNode>& windows);

 private:
  LinuxMeetingDetector::ElementsSeam elements_;
  Granted granted_;
};

}  // namespace quorvan::platform
