// WorkbenchRoot: the "Workbench" window's whole content: an (empty) component column
// beside a scrolling stage of two sheets: the five ways the editor's search can
// emphasise a match, drawn through the editor's own emphasis routine over an ordinary
// and a selected sample row, and the icon sheet, every candidate symbol of thirteen
// editor roles drawn from the symbol table beside its name. Nothing here has state.
#pragma once

#include <QWidget>
#include <vector>

namespace quorvan::settings {

class HighlightSheet : public QWidget {
 public:
  explicit HighlightSheet(QWidget* parent = nullptr);
};

class IconSheet : public QWidget {
 public:
  explicit IconSheet(QWidget* parent = nullptr);
  struct Role {
    const char* role;
    std::vector<const char*> candidates;
  };
  // The thirteen roles and their candidates, in order; "TEXT:" marks a plain-text glyph.
  static const std::vector<Role>& roles();
};

class WorkbenchRoot : public QWidget {
 public:
  explicit WorkbenchRoot(QWidget* parent = nullptr);
};

}  // namespace quorvan::settings
