#include "BrandArt.h"

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "QuorvanResources/ResourceBundle.h"
#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::settings {

const std::optional<std::string>& BrandArt::bundle() {
  static const std::optional<std::string> found = resources::ResourceBundle::find(BrandArt::bundleName);
  return found;
}

std::optional<BrandImage> BrandArt::image(const std::string& name) { return image(name, bundle()); }

std::optional<std::string> BrandArt::document(const std::string& fileName) {
  if (!bundle() || fileName.empty() || fileName.find('/') != std::string::npos) return std::nullopt;
  const std::string path = *bundle() + "/" + fileName;
  if (!std::ifstream(path)) return std::nullopt;
  return path;
}

std::optional<BrandImage> BrandArt::image(const std::string& name, const std::optional<std::string>& bundleDir) {
  // Asset names come from our own table; anything else never reaches the file system.
  if (!bundleDir || name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    return std::nullopt;
  std::ifstream in(*bundleDir + "/" + name + ".svg", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QSvgRenderer check(QByteArray::fromStdString(text));
  if (!check.isValid()) return std::nullopt;
  return BrandImage{QByteArray::fromStdString(text), text.find("currentColor") != std::string::npos};
}

QPixmap BrandArt::render(const BrandImage& image, double side, const QColor& ink, double devicePixelRatio) {
  QByteArray text = image.svg;
  if (image.templated) text.replace("currentColor", ink.name(QColor::HexRgb).toUtf8());
  QSvgRenderer renderer(text);
  if (!renderer.isValid()) return {};
  const int px = std::max(1, static_cast<int>(std::ceil(side * devicePixelRatio)));
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QSizeF natural = renderer.viewBoxF().size();
  if (natural.isEmpty()) natural = QSizeF(px, px);
  const QSizeF fitted = natural.scaled(QSizeF(px, px), Qt::KeepAspectRatio);
  p.setOpacity(ink.alphaF());
  renderer.render(&p, QRectF(QPointF((px - fitted.width()) / 2, (px - fitted.height()) / 2), fitted));
  p.end();
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

QPixmap BrandArt::rowIcon(const std::string& connectorId, const std::string& symbol, double side, const QColor& ink,
                          double devicePixelRatio) {
  if (const auto name = asset(connectorId)) {
    if (const auto art = image(*name)) {
      QPixmap drawn = render(*art, side, ink, devicePixelRatio);
      if (!drawn.isNull()) return drawn;
    }
  }
  return widgets::SymbolIcons::pixmap(symbol, side, ink, Qt::transparent, devicePixelRatio);
}

}  // namespace quorvan::settings
