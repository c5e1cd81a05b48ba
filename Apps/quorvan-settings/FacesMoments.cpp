#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QPainterPath>
#include <QThreadPool>
#include <QVBoxLayout>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/TileGrid.h"

namespace quorvan::faces {

namespace R = widgets::Roles;
using widgets::TileIndex;

namespace {

// The daemon's thumbnails are HEIC (PNG where no HEIC encoder was found), and Qt's own
// image readers cannot open HEIC: the codec reads both. A null image when unreadable.
QImage decodeThumbnail(const std::string& bytes) {
  const platform::Bytes data(bytes.begin(), bytes.end());
  const auto decoded = platform::ImageCodec::decode(data);
  if (!decoded || decoded->image.empty()) return {};
  const auto& rgb = decoded->image;
  return QImage(rgb.pixels.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                static_cast<qsizetype>(rgb.width * 3), QImage::Format_RGB888)
      .copy();
}

}  // namespace

// The grid of the moments face: paints tiles and text cards, and decodes thumbnails on
// its own worker, only for tiles in view.
class MomentsGrid : public widgets::TileGrid {
 public:
  explicit MomentsGrid(QWidget* parent) : TileGrid(parent) {
    pool_.setMaxThreadCount(1);
    paintTile = [this](QPainter& p, const QRectF& r, TileIndex at) { drawTile(p, r, at); };
    paintHeader = [this](QPainter& p, const QRectF& r, int section) {
      p.setPen(inkColour(Ink::secondary));
      p.setFont(R::font(15, QFont::DemiBold));
      p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, q(headers_[static_cast<std::size_t>(section)]));
    };
  }
  ~MomentsGrid() override { pool_.waitForDone(); }

  // `days` stays the model's, alive and unchanged until the next call.
  void show(const std::vector<MomentDay>& days, bool headed, const std::map<std::int64_t, EditorTile>& tiles) {
    bool same = days_ == &days && headed == headed_ && sizes_ == sizesOf(days);
    days_ = &days;
    headed_ = headed;
    tiles_ = &tiles;
    if (same) {
      decodeVisible();
      viewport()->update();
      return;
    }
    sizes_ = sizesOf(days);
    headers_.clear();
    std::vector<widgets::TileGridLayout::Section> sections;
    for (const auto& d : *days_) {
      headers_.push_back(engine::WallClock::dayString(d.day));
      sections.push_back({headed, static_cast<int>(d.moments.size())});
    }
    setSections(std::move(sections));
    decodeVisible();
    viewport()->update();
  }
  const EditorMoment* moment(TileIndex at) const {
    if (!days_ || at.section < 0 || static_cast<std::size_t>(at.section) >= days_->size()) return nullptr;
    const auto& ms = (*days_)[static_cast<std::size_t>(at.section)].moments;
    if (at.item < 0 || static_cast<std::size_t>(at.item) >= ms.size()) return nullptr;
    return &ms[static_cast<std::size_t>(at.item)];
  }
  // Decodes the pictures that arrived for tiles in view; forgets those out of view.
  void decodeVisible() {
    std::set<std::int64_t> wanted;
    for (const auto& at : onScreen())
      if (auto* m = moment(at))
        if (auto k = m->thumbnailKey()) wanted.insert(*k);
    for (auto it = images_.begin(); it != images_.end();) it = wanted.count(it->first) ? std::next(it) : images_.erase(it);
    if (!tiles_) return;
    for (auto key : wanted) {
      auto t = tiles_->find(key);
      if (t == tiles_->end()) continue;
      auto* bytes = std::get_if<EditorTileImage>(&t->second);
      if (!bytes || images_.count(key) || decoding_.count(key)) continue;
      decoding_.insert(key);
      pool_.start([this, key, data = bytes->bytes] {
        QImage image = decodeThumbnail(data);
        QMetaObject::invokeMethod(
            this,
            [this, key, image] {
              decoding_.erase(key);
              images_[key] = image;
              viewport()->update();
            },
            Qt::QueuedConnection);
      });
    }
  }
  std::size_t decodedCount() const { return images_.size(); }
  std::function<std::optional<EditorTile>(const EditorMoment&)> tileOf;

 private:
  void drawTile(QPainter& p, const QRectF& r, TileIndex at) {
    const auto* m = moment(at);
    if (!m) return;
    QPainterPath clip;
    clip.addRoundedRect(r, 4, 4);
    p.save();
    p.setClipPath(clip);
    if (m->drawsTextCard()) {
      p.fillRect(r, R::accent(0.07));
      p.setPen(QPen(R::accent(0.2), 1));
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
      QRectF inner = r.adjusted(12, 12, -12, -12);
      p.setPen(R::accent());
      p.setFont(R::font(12, QFont::DemiBold));
      p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, q(MomentText::toolName(m->agentTool().value_or(""))));
      p.setPen(inkColour(Ink::primary));
      p.setFont(R::font(15, QFont::DemiBold));
      p.drawText(inner.adjusted(0, 22, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, q(MomentText::title(*m)));
      if (auto a = MomentText::abstract(*m)) {
        p.setPen(inkColour(Ink::secondary));
        p.setFont(R::font(13));
        p.drawText(inner.adjusted(0, 64, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, q(*a));
      }
    } else {
      auto key = m->thumbnailKey();
      auto it = key ? images_.find(*key) : images_.end();
      if (it != images_.end() && !it->second.isNull()) {
        QSizeF size = QSizeF(it->second.size()).scaled(r.size(), Qt::KeepAspectRatio);
        QRectF target(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2, size.width(), size.height());
        p.drawImage(target, it->second);
      } else {
        p.fillRect(r, R::primary(std::max(m->shade, 0.05)));
        // A tile the store answered without a picture says so, rather than staying grey,
        // and so does a real moment that has no picture to ask for at all.
        // A moment whose screenshot was not kept is never asked for a picture.
        bool none = (!key && headed_) || !m->framed;
        if (key && tiles_) {
          const auto tile = tiles_->find(*key);
          none = tile != tiles_->end() && std::holds_alternative<EditorTileNone>(tile->second);
        }
        if (none) {
          p.setPen(inkColour(Ink::tertiary));
          p.setFont(R::font(12));
          p.drawText(r, Qt::AlignCenter, QStringLiteral("No screenshot kept"));
        }
      }
    }
    p.restore();
  }

  static std::vector<std::size_t> sizesOf(const std::vector<MomentDay>& days) {
    std::vector<std::size_t> out;
    for (const auto& d : days) out.push_back(d.moments.size());
    return out;
  }
  QThreadPool pool_;
  const std::vector<MomentDay>* days_ = nullptr;
  std::vector<std::size_t> sizes_;
  bool headed_ = false;
  std::vector<std::string> headers_;
  const std::map<std::int64_t, EditorTile>* tiles_ = nullptr;
  std::map<std::int64_t, QImage> images_;
  std::set<std::int64_t> decoding_;
};

namespace {

// The dimmed layer over the face that shows one moment large.
class Lightbox : public QWidget {
 public:
  Lightbox(const EditorMoment& m, QImage image, bool noPicture, QWidget* parent)
      : QWidget(parent), moment_(m), image_(std::move(image)), noPicture_(noPicture) {
    setObjectName("lightbox");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), R::black(0.82));
    QRectF box = QRectF(rect()).adjusted(64, 64, -64, -64);
    if (moment_.drawsTextCard()) {
      p.setPen(R::white(0.8));
      p.setFont(R::font(13, QFont::DemiBold));
      p.drawText(box, Qt::AlignLeft | Qt::AlignTop, q(MomentText::toolName(moment_.agentTool().value_or(""))));
      p.setPen(R::white());
      p.setFont(R::font(20, QFont::DemiBold));
      p.drawText(box.adjusted(0, 28, 0, 0), Qt::AlignLeft | Qt::AlignTop, q(MomentText::title(moment_)));
      p.setPen(R::white(0.86));
      p.setFont(R::font(15));
      p.drawText(box.adjusted(0, 70, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                 q(MomentText::lightboxBody(moment_)));
      return;
    }
    QRectF picture = box.adjusted(0, 0, 0, -40);
    if (!image_.isNull()) {
      QSizeF size = QSizeF(image_.size()).scaled(picture.size(), Qt::KeepAspectRatio);
      p.drawImage(QRectF(picture.center().x() - size.width() / 2, picture.center().y() - size.height() / 2,
                         size.width(), size.height()),
                  image_);
    } else {
      p.fillRect(picture, R::white(std::max(moment_.shade, 0.06)));
      if (noPicture_) {
        p.setPen(R::white(0.85));
        p.setFont(R::font(17, QFont::DemiBold));
        const QRectF middle = picture.adjusted(40, 0, -40, 0);
        p.drawText(middle.adjusted(0, 0, 0, -middle.height() / 2), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::fromStdString(std::string(MomentsFaceView::noScreenshotHead)));
        p.setPen(R::white(0.7));
        p.setFont(R::font(14));
        p.drawText(middle.adjusted(0, middle.height() / 2 + 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   QString::fromStdString(std::string(MomentsFaceView::noScreenshotWhy)));
      }
    }
    if (!moment_.title.empty()) {
      p.setPen(R::white(0.75));
      p.setFont(R::font(15));
      p.drawText(QRectF(box.left(), picture.bottom() + 10, box.width(), 24), Qt::AlignHCenter, q(moment_.title));
    }
  }

 private:
  EditorMoment moment_;
  QImage image_;
  bool noPicture_ = false;
};

}  // namespace

MomentsFaceView::MomentsFaceView(EditorStore& store, MomentsFaceModel::AskWriter writeAsk, QWidget* parent)
    : QWidget(parent), store_(store), model_(store, std::move(writeAsk)), seenGeneration_(store.generation()) {
  setObjectName("momentsFace");
  setFocusPolicy(Qt::NoFocus);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  auto* head = new QVBoxLayout();
  head->setContentsMargins(35, 14, 24, 0);
  heading_ = text("", 22, Ink::primary, QFont::Bold, false, false);
  heading_->setObjectName("heading");
  count_ = text("", 12, Ink::secondary, QFont::Normal, false, false);
  count_->setObjectName("count");
  empty_ = text("", 15, Ink::tertiary);
  empty_->setObjectName("emptyLine");
  // Said once a moment in view came without a picture: screenshots are kept only when
  // the user turns them on, and the switch is one click away.
  noPictures_ = new QWidget(this);
  noPictures_->setObjectName("noScreenshots");
  auto* np = new QHBoxLayout(noPictures_);
  np->setContentsMargins(0, 4, 0, 0);
  np->setSpacing(10);
  np->addWidget(text(std::string(noScreenshotsLine), 13, Ink::tertiary));
  auto* open = plainButton("Keep screenshots…", 13, Ink::accent, noPictures_);
  open->setObjectName("openScreenshotSettings");
  open->setAccessibleName(QStringLiteral("Open the settings that keep screenshots"));
  QObject::connect(open, &QPushButton::clicked, this, [] {
    // The running app takes the request over and shows its General pane, where the
    // screenshot switches are.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--window=settings")});
  });
  np->addWidget(open);
  np->addStretch(1);
  noPictures_->hide();
  head->addWidget(heading_);
  head->addWidget(count_);
  head->addWidget(noPictures_);
  head->addWidget(empty_);
  v->addLayout(head);
  grid_ = new MomentsGrid(this);
  grid_->setObjectName("momentsGrid");
  grid_->setAccessibleName(QStringLiteral("Moments"));  // read as what it holds
  // A painted page with no focus ring: no Tab stop (a click lets the keys scroll it).
  grid_->setFocusPolicy(Qt::ClickFocus);
  grid_->setMetrics({200, 16, 16, 1.6, 26, 6, 18, 35, 24, 10, 24});
  v->addWidget(grid_, 1);
  grid_->viewChanged = [this](const std::vector<TileIndex>& came, const std::vector<TileIndex>& went) {
    std::vector<std::string> cameIDs, wentIDs;
    for (const auto& t : came)
      if (auto* m = grid_->moment(t)) cameIDs.push_back(m->id);
    for (const auto& t : went)
      if (auto* m = grid_->moment(t)) wentIDs.push_back(m->id);
    for (const auto& id : wentIDs) model_.itemDisappeared(id);
    auto before = model_.visibleCount();
    for (const auto& id : cameIDs) model_.itemAppeared(id);
    // A grown window rebuilt the model's days: the grid takes them before reading again.
    if (model_.visibleCount() != before) refreshTexts();
    grid_->decodeVisible();
  };
  grid_->clicked = [this](TileIndex at) {
    if (lightbox_) return dismissLightbox();
    if (auto* m = grid_->moment(at)) openLightbox(*m);
  };
  token_ = store_.observe([this] {
    if (store_.generation() != seenGeneration_) {
      seenGeneration_ = store_.generation();
      model_.generationChanged();
    }
    refreshTexts();
  });
}

MomentsFaceView::~MomentsFaceView() { store_.unobserve(token_); }

std::size_t MomentsFaceView::decodedTiles() const { return grid_->decodedCount(); }

void MomentsFaceView::setAnswer(const EditorAnswer& answer) {
  if (!appeared_) {
    appeared_ = true;
    model_.appeared(answer);
  } else {
    model_.answerChanged(answer);
  }
  refreshTexts();
}

void MomentsFaceView::refreshTexts() {
  heading_->setText(q(model_.heading(engine::WallClock::now())));
  count_->setText(q(MomentsFaceModel::subheadingText(model_.count())));
  auto line = model_.emptyLine();
  bool showEmpty = line && model_.loaded().empty();
  empty_->setVisible(showEmpty);
  if (showEmpty) empty_->setText(q(*line));
  grid_->show(model_.days(), store_.world() == EditorWorld::realData, store_.tiles());
  bool pictureless = false;
  for (const auto& [key, tile] : store_.tiles()) pictureless = pictureless || std::holds_alternative<EditorTileNone>(tile);
  // A moment with no picture to ask for is as pictureless as one answered "none".
  for (const auto& day : model_.days())
    for (const auto& m : day.moments)
      pictureless = pictureless || (!m.drawsTextCard() && !m.thumbnailKey());
  noPictures_->setVisible(pictureless && store_.world() == EditorWorld::realData);
  if (lightboxLayer_) lightboxLayer_->update();
}

void MomentsFaceView::openLightbox(const EditorMoment& m) {
  dismissLightbox();
  lightbox_ = m;
  QImage image;
  bool noPicture = false;
  if (auto t = model_.tile(m)) {
    if (auto* bytes = std::get_if<EditorTileImage>(&*t)) image = decodeThumbnail(bytes->bytes);
    noPicture = std::holds_alternative<EditorTileNone>(*t);
  }
  lightboxLayer_ = new Lightbox(m, image, noPicture, this);
  lightboxLayer_->setGeometry(rect());
  lightboxLayer_->show();
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
}

void MomentsFaceView::dismissLightbox() {
  lightbox_.reset();
  if (lightboxLayer_) {
    lightboxLayer_->deleteLater();
    lightboxLayer_ = nullptr;
  }
  setFocusPolicy(Qt::NoFocus);
}

void MomentsFaceView::keyPressEvent(QKeyEvent* e) {
  if (!lightbox_) return e->ignore();
  switch (e->key()) {
    case Qt::Key_Escape:
      dismissLightbox();
      return e->accept();
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      return e->accept();
    default:
      return e->ignore();
  }
}

void MomentsFaceView::mousePressEvent(QMouseEvent* e) {
  if (lightbox_) {
    dismissLightbox();
    return e->accept();
  }
  e->ignore();
}

void MomentsFaceView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (lightboxLayer_) lightboxLayer_->setGeometry(rect());
}

}  // namespace quorvan::faces
