#include "QuorvanSettingsApp/DesktopApps.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Privacy/AppFamilies.h"

namespace quorvan::settings::DesktopApps {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::vector<std::string> folders(const std::optional<std::string>& dataHome, const std::optional<std::string>& dataDirs,
                                 const std::string& home) {
  // The same folders the daemon reads the apps' other names from.
  return engine::AppFamilies::folders(dataHome, dataDirs, home);
}

std::optional<DesktopApp> parse(const std::string& desktopFileID, const std::string& text) {
  std::string name, icon, type, windowClass, exec;
  bool hidden = false;
  engine::AppFamilies::eachEntryKey(text, [&](std::string_view key, std::string_view value) {
    if (key == "Name") name = value;
    else if (key == "Icon") icon = value;
    else if (key == "Type") type = value;
    else if (key == "StartupWMClass") windowClass = value;
    else if (key == "Exec") exec = value;
    else if ((key == "NoDisplay" || key == "Hidden") && value == "true") hidden = true;
  });
  if (hidden || type != "Application" || name.empty() || desktopFileID.empty()) return std::nullopt;
  // The id a rule stores must be the one the capture reads off the app's windows: the
  // app table's id for an app it knows, else the window class. An entry that names its
  // windows' class says it; one that does not is taken to use its own file name.
  std::string id = desktopFileID;
  if (engine::AppTable::find(desktopFileID)) {
    id = engine::AppTable::canonical(desktopFileID);
  } else if (!windowClass.empty()) {
    id = engine::AppTable::canonical(windowClass);
  } else if (auto derived = engine::AppFamilies::appImageClass(exec)) {
    id = *derived;  // an AppImage integrator's made-up file name is on none of its windows
  }
  std::optional<std::string> former;
  if (windowClass.empty() && !engine::AppTable::find(desktopFileID)) former = engine::AppFamilies::appImageFormerClass(exec);
  return DesktopApp{id, name, icon, engine::AppFamilies::browserShortcutAddress(text), former};
}

std::vector<DesktopApp> scan(const std::vector<std::string>& dirs) {
  std::vector<DesktopApp> out;
  std::set<std::string> seenIDs;
  // The first folder holding an id wins, even when its entry hides the app.
  engine::AppFamilies::eachEntry(dirs, [&](const std::string& id, const std::string& text) {
    auto app = parse(id, text);
    if (app && seenIDs.insert(lower(app->id)).second) out.push_back(std::move(*app));
  });
  std::sort(out.begin(), out.end(), [](const DesktopApp& a, const DesktopApp& b) {
    const auto la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.id < b.id;
  });
  return out;
}

std::optional<std::string> display(const std::vector<DesktopApp>& apps, const std::string& id) {
  const std::string wanted = lower(id);
  for (const auto& a : apps) {
    if (lower(a.id) == wanted) return a.name;
  }
  for (const auto& a : apps) {
    if (a.named(id)) return a.name;
  }
  return std::nullopt;
}

}  // namespace quorvan::settings::DesktopApps

namespace quorvan::settings {

bool DesktopApp::named(const std::string& ruleValue) const {
  const std::string wanted = DesktopApps::lower(ruleValue);
  return DesktopApps::lower(id) == wanted || (formerID && DesktopApps::lower(*formerID) == wanted);
}

}  // namespace quorvan::settings
