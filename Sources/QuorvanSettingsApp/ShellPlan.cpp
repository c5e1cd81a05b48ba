#include "QuorvanSettingsApp/ShellPlan.h"

#include <algorithm>
#include <any>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::settings::ShellPlan {

const WindowLook& look(Window window) {
  static const std::map<Window, WindowLook> table = {
      {Window::settings, {980, 860, std::string(wire::ClientInstance::productName), "", true, false}},
      {Window::stats, {980, 860, "Stats", "", true, false}},
      {Window::editor, {980, 860, "Memories", std::string(editorSideWindow), true, true}},
      {Window::workbench, {1200, 680, "Workbench", std::string(editorSideWindow), true, false}},
      {Window::controlsBench, {780, 900, "Controls Bench", std::string(editorSideWindow), true, false}},
      {Window::filtersBench, {820, 940, "Filters Bench", std::string(editorSideWindow), true, false}},
      {Window::searchBench, {1080, 900, "Search Bench", std::string(editorSideWindow), true, false}},
      {Window::rowsBench, {980, 940, "Rows Bench", std::string(editorSideWindow), true, false}},
  };
  return table.at(window);
}

Window windowFor(kit::WindowDoor::Pane pane) {
  switch (pane) {
    case kit::WindowDoor::Pane::stats:
      return Window::stats;
    case kit::WindowDoor::Pane::editor:
      return Window::editor;
    case kit::WindowDoor::Pane::settings:
    case kit::WindowDoor::Pane::onboarding:
    case kit::WindowDoor::Pane::recovery:
    case kit::WindowDoor::Pane::recordingControl:
      break;
  }
  return Window::settings;
}

std::vector<Menu> mainMenus() {
  const std::string product(wire::ClientInstance::productName);
  return {
      {product, {{"About " + product, "about", ""}, {"", "", ""}, {"Quit", "quit", "Ctrl+Q"}}},
      {"Edit",
       {{"Undo", "undo", "Ctrl+Z"},
        {"Redo", "redo", "Ctrl+Shift+Z"},
        {"", "", ""},
        {"Cut", "cut", "Ctrl+X"},
        {"Copy", "copy", "Ctrl+C"},
        {"Paste", "paste", "Ctrl+V"},
        {"Select All", "selectAll", "Ctrl+A"}}},
      {"Window", {{"Close", "close", "Ctrl+W"}, {"Minimize", "minimize", "Ctrl+M"}}},
  };
}

Menu worldMenu() {
  return {"World",
          {{"Day zero", "dayZero", "Ctrl+1"},
           {"Some data", "someData", "Ctrl+2"},
           {"Power user", "powerUser", "Ctrl+3"},
           {"My real data", "realData", "Ctrl+4"},
           {"", "", ""},
           {"Reset World", "resetWorld", ""},
           {"", "", ""},
           {"Workbench", "openWorkbench", ""},
           {"Controls Bench", "openControlsBench", ""},
           {"Filters Bench", "openFiltersBench", ""},
           {"Search Bench", "openSearchBench", ""},
           {"Rows Bench", "openRowsBench", ""}}};
}

Point cascade(Point centred, const std::vector<Point>& others) {
  Point at = centred;
  for (int step = 0; step < 5; ++step) {
    bool covered = false;
    for (const auto& other : others) covered = covered || other == at;
    if (!covered) break;
    at = {at.first + 24, at.second + 24};
  }
  return at;
}

Rect fit(int width, int height, Point minimum, const Rect& area, Frame frame) {
  const int roomW = area.width - 2 * frame.border;
  const int roomH = area.height - frame.title - frame.border;
  Rect out;
  out.width = std::max(std::min(width, roomW), std::min(minimum.first, width));
  out.height = std::max(std::min(height, roomH), std::min(minimum.second, height));
  // The area wins over the minimum: a window never opens larger than its screen.
  out.width = std::max(1, std::min(out.width, roomW));
  out.height = std::max(1, std::min(out.height, roomH));
  out.x = area.x + (area.width - (out.width + 2 * frame.border)) / 2;
  out.y = area.y + (area.height - (out.height + frame.title + frame.border)) / 2;
  return inside(out, area, frame);
}

Rect inside(Rect window, const Rect& area, Frame frame) {
  const int outerW = window.width + 2 * frame.border;
  const int outerH = window.height + frame.title + frame.border;
  window.x = std::min(window.x, area.x + area.width - outerW);
  window.y = std::min(window.y, area.y + area.height - outerH);
  window.x = std::max(window.x, area.x);
  window.y = std::max(window.y, area.y);
  return window;
}

std::string doorLine(kit::WindowDoor::Pane pane, bool front) {
  return "door: menu asked for " + std::string(kit::WindowDoor::rawValue(pane)) + (front ? " (front)" : "");
}

std::optional<DoorRequest> doorRequest(const std::optional<std::string>& object,
                                       const std::optional<std::map<std::string, std::string>>& userInfo) {
  if (!object) return std::nullopt;
  const auto pane = kit::WindowDoor::pane(*object);
  if (!pane) return std::nullopt;
  std::optional<std::map<std::string, std::any>> info;
  if (userInfo) {
    info.emplace();
    for (const auto& [key, value] : *userInfo) (*info)[key] = value;
  }
  return DoorRequest{*pane, kit::WindowDoor::wantsFront(info)};
}

}  // namespace quorvan::settings::ShellPlan
