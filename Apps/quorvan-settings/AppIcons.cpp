#include "AppIcons.h"

#include <QFileInfo>
#include <QIcon>

namespace quorvan::settings {

std::optional<QPixmap> AppIconCache::icon(const std::string& id) {
  if (auto it = icons_.find(id); it != icons_.end()) return it->second;
  auto found = lookup_ ? lookup_(id) : std::nullopt;
  if (!found || found->isNull()) return std::nullopt;
  return icons_.emplace(id, *found).first->second;
}

std::optional<QPixmap> AppIcons::fromEntries(const std::vector<DesktopApp>& apps, const std::string& id,
                                             double devicePixelRatio) {
  for (const auto& app : apps) {
    if (!app.named(id)) continue;
    if (app.icon.empty()) return std::nullopt;
    const QString field = QString::fromStdString(app.icon);
    QIcon icon;
    if (QFileInfo(field).isAbsolute()) {
      if (!QFileInfo(field).isFile()) return std::nullopt;
      icon = QIcon(field);
    } else if (QIcon::hasThemeIcon(field)) {
      icon = QIcon::fromTheme(field);
    } else {
      // Entries of older programs name a picture in the shared pixmaps folder, with or
      // without its extension; a name with a path separator is no such picture.
      if (field.contains(QLatin1Char('/'))) return std::nullopt;
      for (const QString& candidate : {field, field + ".png", field + ".svg", field + ".xpm"}) {
        const QString path = QStringLiteral("/usr/share/pixmaps/") + candidate;
        if (QFileInfo(path).isFile()) {
          icon = QIcon(path);
          break;
        }
      }
    }
    if (icon.isNull()) return std::nullopt;
    QPixmap pixmap = icon.pixmap(QSize(16, 16), devicePixelRatio);
    if (pixmap.isNull()) return std::nullopt;
    return pixmap;
  }
  return std::nullopt;
}

}  // namespace quorvan::settings
