// PresencePolicy: which apps are call apps for presence, and how a call window is
// recognised. A meeting app may sit in the background all day, so its presence comes
// from sightings of its call window (anchors) and from moments tagged with its meeting,
// not from focus. The rules come from the meeting platforms registered in the process
// (MeetingPlatformRegistry); keys, anchor titles and fragments are lower case and every
// name, bundle identifier and title is lower-cased before it is compared with them.
// Value types and pure functions; table() reads the registry under its lock.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvan::engine {

struct PresencePolicy {
  struct CallAppRule {
    std::set<std::string> keys;              // lower-case app names and bundle ids of the call app
    std::set<std::string> anchorTitles;      // lower-case window titles that prove a call window
    std::vector<std::string> anchorFragments;  // lower-case title fragments that prove one
    std::set<std::string> tagApps;           // app names used in "meeting:<tag app>:<id>" texts
    std::string appName;                     // name of rows made from tagged moments alone
    std::optional<std::string> bundleID;     // bundle id of such rows
    friend bool operator==(const CallAppRule&, const CallAppRule&) = default;
  };

  struct CallAppTable {
    std::vector<CallAppRule> rules;  // in registration order
    std::set<std::string> keys;      // union of the rules' keys

    CallAppTable() = default;
    explicit CallAppTable(std::vector<CallAppRule> rules);

    bool isCall(const std::string& app, const std::optional<std::string>& bundleID) const;
    // The first rule whose keys hold the lower-cased app or bundle id.
    std::optional<CallAppRule> callRule(const std::string& app, const std::optional<std::string>& bundleID) const;
    // The trimmed, lower-cased title is an anchor title or holds an anchor fragment of a
    // rule that the app or bundle id belongs to.
    bool isMeetingAnchor(const std::string& app, const std::optional<std::string>& bundleID,
                         const std::string& title) const;
  };

  // The table over MeetingPlatformRegistry::shared().presenceRules().
  static CallAppTable table();
  static bool isCall(const std::string& app, const std::optional<std::string>& bundleID);
  // "meeting:<tag app>:<id>" gives the tag app (the id may hold further colons); any
  // other text gives nothing.
  static std::optional<std::string> meetingTagApp(const std::string& meeting);
};

}  // namespace quorvan::engine
