// AppIcons: the icon of an application a rule names, found once per app id and kept for
// the life of the process (redraws of a rule list read the cache only). A look-up that
// finds nothing stores nothing, so an app installed later is found on the next look-up.
// The look-up itself is a seam: the app's desktop entry's Icon= as a theme name or an
// absolute path. GUI thread only.
#pragma once

#include <QPixmap>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanSettingsApp/DesktopApps.h"

namespace quorvan::settings {

class AppIconCache {
 public:
  using Lookup = std::function<std::optional<QPixmap>(const std::string& id)>;
  explicit AppIconCache(Lookup lookup) : lookup_(std::move(lookup)) {}
  std::optional<QPixmap> icon(const std::string& id);
  std::size_t size() const { return icons_.size(); }

 private:
  Lookup lookup_;
  std::map<std::string, QPixmap> icons_;
};

namespace AppIcons {
// The look-up over desktop entries: the entry carrying the id, its Icon= as an absolute
// file, a theme name, or a picture of /usr/share/pixmaps, drawn at 16 points. None when no entry carries
// the id, it names no icon, or the icon cannot be found.
std::optional<QPixmap> fromEntries(const std::vector<DesktopApp>& apps, const std::string& id, double devicePixelRatio);
}  // namespace AppIcons

}  // namespace quorvan::settings
