// ShellPlan: what the windowed app's shell is made of, as data and pure rules: the
// windows it presents (size, title, identifier, chrome), its menus with their key
// equivalents, where a new Memories window goes so that it does not hide another, and
// the journal line of an open-window request. The Qt shell (Apps/quorvan-settings)
// builds exactly this; keeping it here lets it be checked without a display.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanKit/WindowDoor.h"

namespace quorvan::settings::ShellPlan {

// Every window the shell presents, apart from the journey (which has a presenter of its own).
enum class Window { settings, stats, editor, workbench, controlsBench, filtersBench, searchBench, rowsBench };

// Windows carrying this identifier are the editor's side: the World menu belongs to them.
inline constexpr std::string_view editorSideWindow = "quorvan.editor-side";

struct WindowLook {
  int width = 0;
  int height = 0;
  std::string title;
  std::string identifier;  // empty: none
  bool resizable = true;
  bool cascades = false;   // only the Memories window steps off a window it would cover
};
const WindowLook& look(Window window);
inline bool editorSide(Window window) { return look(window).identifier == editorSideWindow; }

// The window a pane request shows.
Window windowFor(kit::WindowDoor::Pane pane);

// A menu row: a separator has an empty title. `key` is the Qt portable text of the
// shortcut ("Ctrl+Shift+Z"): the Command key of the original layout is Ctrl here, an
// upper-case letter adds Shift.
struct MenuItem {
  std::string title;
  std::string action;
  std::string key;
  bool separator() const { return title.empty(); }
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};
// Application menu, Edit and Window, in that order; the World menu apart (it goes at
// index 2, between Edit and Window, on editor-side windows only).
std::vector<Menu> mainMenus();
Menu worldMenu();
// The four worlds in the order of their menu rows (keys 1 to 4), by action name.
inline constexpr std::string_view worldActions[] = {"dayZero", "someData", "powerUser", "realData"};

// Where a new Memories window goes: from its centred origin, step right and down by
// 24 while a visible window has exactly that origin, at most five steps. Origins are
// in screen coordinates with y growing downwards.
using Point = std::pair<int, int>;
Point cascade(Point centred, const std::vector<Point>& others);

// Where a window goes on the free area of the screen it opens on. The size is the
// window's own (without the window manager's frame); the origin is the frame's
// top-left corner. The frame adds `title` above and `border` on the other sides.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};
struct Frame {
  int title = 40;
  int border = 4;
};
// The wanted size shrunk until the window with its frame fits the area (never below
// `minimum` unless the area itself is smaller), centred on the area.
Rect fit(int width, int height, Point minimum, const Rect& area, Frame frame = {});
// The window moved, as little as it takes, so that its frame lies inside the area
// (its title bar first: a window larger than the area keeps its top-left on screen).
Rect inside(Rect window, const Rect& area, Frame frame = {});

// "door: menu asked for <pane>", with " (front)" when the request asks for the front.
std::string doorLine(kit::WindowDoor::Pane pane, bool front);
// The request carried by an open-window notification; none when its object is not a
// pane's name (such requests are ignored without a word).
struct DoorRequest {
  kit::WindowDoor::Pane pane;
  bool front = false;
};
std::optional<DoorRequest> doorRequest(const std::optional<std::string>& object,
                                       const std::optional<std::map<std::string, std::string>>& userInfo);

}  // namespace quorvan::settings::ShellPlan
