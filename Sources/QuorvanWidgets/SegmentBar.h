// SegmentBar: a thin capsule track with coloured segments laid from the leading edge,
// each a fraction of the track's width (2 points apart), every segment a gradient from
// its colour to a fainter one. When first shown the segments grow from zero width;
// with reduced motion they are at full width at once. A fraction of none draws a fixed
// quarter segment at half strength (a bar whose total is unknown).
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace quorvan::widgets {

class SegmentBar final : public QWidget {
 public:
  struct Segment {
    std::optional<double> fraction;
    QColor colour;
    double fade = 0.78;  // the trailing end's opacity, as a share of the colour's
    double lead = 1.0;   // the leading end's opacity, as a share of the colour's
  };
  SegmentBar(std::vector<Segment> segments, int height, QColor track, QWidget* parent = nullptr);
  void setSegments(std::vector<Segment> segments);
  // 0 before growing, 1 once grown.
  double grown() const { return grown_; }
  // Widths in pixels for a track width, as drawn once grown.
  static std::vector<double> widths(const std::vector<Segment>& segments, double trackWidth, double gap);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::vector<Segment> segments_;
  QColor track_;
  double grown_ = 0;
  bool started_ = false;
};

}  // namespace quorvan::widgets
