#include "QuorvanWidgets/SymbolIcons.h"

#include "QuorvanWidgets/IconSet.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace quorvan::widgets::SymbolIcons {

namespace {

// Drawing conventions: every drawing sits in a group stroked in the ink (#C#), 1.8 units
// wide with round ends; solid parts say so with F, cut-outs use the knockout (#K#).
#define F " fill='#C#' stroke='none'"
#define KS " stroke='#K#'"
#define KF " fill='#K#' stroke='none'"

// Pieces that several drawings share.
const std::string kArrowRight = "<path d='M5 12h13M13 7l5 5-5 5'/>";
const std::string kChevronRight = "<path d='M9.5 6l6 6-6 6'/>";
const std::string kDocOutline = "<path d='M6 3h8l4 4v14H6z'/><path d='M14 3v4h4'/>";
const std::string kDocSolid = "<path" F " d='M6 2.5h8.3l4.2 4.2V21.5H6z'/>";
const std::string kStackSolid =
    "<rect" F " x='5' y='8' width='14' height='13' rx='2'/><path d='M7 5.5h10M9 3h6'/>";
const std::string kStackOutline = "<rect x='5' y='8' width='14' height='13' rx='2'/><path d='M7 5.5h10M9 3h6'/>";
const std::string kLayersUp = "<path d='M12 3l8 4-8 4-8-4z'/><path d='M4 12l8 4 8-4M4 16.5l8 4 8-4'/>";
const std::string kLayersUpSolid = "<path" F " d='M12 2.5l8.5 4.3-8.5 4.3-8.5-4.3z'/><path d='M4 12l8 4 8-4M4 16.5l8 4 8-4'/>";
const std::string kLayersDownRight = "<rect x='3' y='3' width='12' height='12' rx='2'/><path d='M18 7v11H7M21 10v11H10'/>";
const std::string kLayersDownRightSolid =
    "<rect" F " x='3' y='3' width='12' height='12' rx='2'/><path d='M18 7v11H7M21 10v11H10'/>";
const std::string kPhotoSolid = "<rect" F " x='3' y='5' width='18' height='14' rx='2.5'/>"
                                "<path" KF " d='M5 17l5-5 3 3 2-2 4 4z'/><circle" KF " cx='16' cy='9' r='1.6'/>";
const std::string kPhotoOutline = "<rect x='3' y='6' width='15' height='13' rx='2'/><path d='M4 17l4.5-4.5 3 3 2-2 3.5 3.5'/>"
                                  "<path d='M6 3.5h14.5v12'/>";

std::string circled(const std::string& inner, bool solid) {
  if (!solid) return "<circle cx='12' cy='12' r='9'/><g transform='translate(12 12) scale(0.62) translate(-12 -12)'>" + inner + "</g>";
  return "<circle" F " cx='12' cy='12' r='9.6'/><g" KS " transform='translate(12 12) scale(0.62) translate(-12 -12)'>" +
         inner + "</g>";
}
std::string squared(const std::string& inner, bool solid) {
  if (!solid) return "<rect x='3' y='3' width='18' height='18' rx='4'/><g transform='translate(12 12) scale(0.62) translate(-12 -12)'>" + inner + "</g>";
  return "<rect" F " x='2.5' y='2.5' width='19' height='19' rx='4.5'/><g" KS
         " transform='translate(12 12) scale(0.62) translate(-12 -12)'>" + inner + "</g>";
}

// The table, in the order the icon sheet's roles first use each name.
const std::vector<std::pair<std::string, std::string>>& table() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      // Controls of the filter and search designs.
      {"magnifyingglass", "<circle cx='10.5' cy='10.5' r='6.5'/><path d='M15.5 15.5l5 5'/>"},
      {"xmark", "<path d='M6 6l12 12M18 6L6 18'/>"},
      {"plus", "<path d='M12 5v14M5 12h14'/>"},
      {"chevron.down", "<path d='M6 9.5l6 6 6-6'/>"},
      {"chevron.left", "<path d='M14.5 6l-6 6 6 6'/>"},
      {"chevron.right", kChevronRight},
      {"chevron.right.2", "<path d='M6 6l6 6-6 6M12.5 6l6 6-6 6'/>"},
      {"square", "<rect x='4' y='4' width='16' height='16' rx='3.5'/>"},
      {"checkmark.square.fill", "<rect" F " x='3.5' y='3.5' width='17' height='17' rx='4'/><path" KS " d='M8 12.3l2.8 2.8L16.2 9'/>"},
      {"circle", "<circle cx='12' cy='12' r='8.5'/>"},
      {"largecircle.fill.circle", "<circle cx='12' cy='12' r='8.5'/><circle" F " cx='12' cy='12' r='4.8'/>"},
      {"scroll.fill", "<path" F " d='M7 3h11a3 3 0 0 1 3 3v1h-4v11a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3v-2h4z'/>"
                      "<path" KS " d='M9.5 9h5M9.5 12.5h5'/>"},
      {"person.crop.circle.fill", "<circle" F " cx='12' cy='12' r='9.6'/><circle" KF " cx='12' cy='9.5' r='3.3'/>"
                                  "<path" KF " d='M6.3 17.6c1.3-2.2 3.3-3.3 5.7-3.3s4.4 1.1 5.7 3.3A8 8 0 0 1 12 20a8 8 0 0 1-5.7-2.4z'/>"},
      {"arrow.turn.up.left", "<path d='M9 5L4.5 9.5 9 14'/><path d='M4.5 9.5H14a5.5 5.5 0 0 1 5.5 5.5v4'/>"},
      {"line.3.horizontal.decrease", "<path d='M4 7h16M7 12h10M10 17h4'/>"},
      // Memories and notes.
      {"note.text", "<rect x='4' y='4' width='16' height='16' rx='2.5'/><path d='M8 9h8M8 12.5h8M8 16h5'/>"},
      {"bookmark.fill", "<path" F " d='M6.5 3h11v18l-5.5-4-5.5 4z'/>"},
      {"rectangle.stack.fill", "<rect" F " x='3' y='9' width='18' height='12' rx='2.5'/><path d='M5.5 6h13M8 3h8'/>"},
      {"brain", "<path d='M12 5.5a3 3 0 0 0-5.6-1.4A3.2 3.2 0 0 0 4 8.5a3.3 3.3 0 0 0 .4 5.6A3.4 3.4 0 0 0 8.5 19 3 3 0 0 0 12 19.5z'/>"
                "<path d='M12 5.5a3 3 0 0 1 5.6-1.4A3.2 3.2 0 0 1 20 8.5a3.3 3.3 0 0 1-.4 5.6 3.4 3.4 0 0 1-4.1 4.9A3 3 0 0 1 12 19.5zM12 5.5v14'/>"},
      {"brain.head.profile", "<path d='M9 21v-3.5H6.5a1.5 1.5 0 0 1-1.5-1.5v-3L3.5 12 5 9a7 7 0 0 1 14 1c0 2.5-1.3 4.5-3 5.6V21'/>"
                             "<path d='M10 8.5a2 2 0 0 1 3.5-.5 2 2 0 0 1 1.5 3 2 2 0 0 1-2.5 2'/>"},
      {"sparkles", "<path" F " d='M10 3l1.6 4.9L16.5 9.5l-4.9 1.6L10 16l-1.6-4.9L3.5 9.5l4.9-1.6z'/>"
                   "<path" F " d='M18 13l.8 2.2 2.2.8-2.2.8L18 19l-.8-2.2-2.2-.8 2.2-.8z'/>"},
      {"lightbulb.fill", "<path" F " d='M12 2.5a6.5 6.5 0 0 0-3.8 11.8c.5.4.8 1 .8 1.7V17h6v-1c0-.7.3-1.3.8-1.7A6.5 6.5 0 0 0 12 2.5z'/>"
                         "<path d='M9.5 19.5h5M10.5 22h3'/>"},
      {"checkmark.seal.fill", "<path" F " d='M12 2l2.4 1.8 3-.2.9 2.9 2.5 1.7-1 2.8 1 2.8-2.5 1.7-.9 2.9-3-.2L12 22l-2.4-1.8-3 .2-.9-2.9-2.5-1.7 1-2.8-1-2.8 2.5-1.7.9-2.9 3 .2z'/>"
                              "<path" KS " d='M8.3 12.2l2.5 2.5 5-5'/>"},
      {"book.closed.fill", "<path" F " d='M6.5 2.5H19v16H7a1.5 1.5 0 0 0 0 3h12V22H6.5A2.5 2.5 0 0 1 4 19.5v-14a3 3 0 0 1 2.5-3z'/>"},
      {"square.stack.3d.up.fill", kLayersUpSolid},
      {"tray.full.fill", "<path" F " d='M3 13l2.5-8.5h13L21 13v6.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 19.5z'/>"
                         "<path" KS " d='M3.5 13.5h5a3.5 3.5 0 0 0 7 0h5M8 8h8M7 10.8h10'/>"},
      {"text.book.closed.fill", "<path" F " d='M6.5 2.5H19v16H7a1.5 1.5 0 0 0 0 3h12V22H6.5A2.5 2.5 0 0 1 4 19.5v-14a3 3 0 0 1 2.5-3z'/>"
                                "<path" KS " d='M9.5 7.5h6M9.5 11h6'/>"},
      {"doc.text.fill", kDocSolid + "<path" KS " d='M9 12h6.5M9 15.5h6.5M9 8.5h3'/>"},
      {"doc.fill", kDocSolid},
      {"note", "<path d='M4 4h16v11l-5 5H4z'/><path d='M15 20v-5h5'/>"},
      {"text.document.fill", kDocSolid + "<path" KS " d='M9 9h6.5M9 12.5h6.5M9 16h4'/>"},
      {"doc.plaintext.fill", kDocSolid + "<path" KS " d='M9 8.5h6.5M9 11.5h6.5M9 14.5h6.5M9 17.5h6.5'/>"},
      {"doc.richtext.fill", kDocSolid + "<path" KS " d='M9 16.5l2.5-3 2 2 1.5-1.5 1.5 2.5M9 8.5h3'/>"},
      {"list.bullet.rectangle.fill", "<rect" F " x='2.5' y='4' width='19' height='16' rx='3'/>"
                                     "<path" KS " d='M7 9h.01M7 12h.01M7 15h.01M10 9h7M10 12h7M10 15h7'/>"},
      {"text.rectangle.page", "<rect x='5' y='3' width='14' height='18' rx='2.5'/><path d='M8.5 8h7M8.5 11.5h7M8.5 15h4'/>"},
      // Scope and places.
      {"scope", "<circle cx='12' cy='12' r='7.5'/><path d='M12 2.5v4M12 17.5v4M2.5 12h4M17.5 12h4'/><circle" F " cx='12' cy='12' r='1.6'/>"},
      {"mappin.and.ellipse", "<ellipse cx='12' cy='19' rx='7' ry='2.5'/><circle" F " cx='12' cy='7.5' r='4.5'/><path d='M12 12v6'/>"},
      {"location.fill", "<path" F " d='M20.5 3.5L3 11l8 2 2 8z'/>"},
      {"map.fill", "<path" F " d='M2.5 6l6-2.5 7 2.5 6-2.5v14.5l-6 2.5-7-2.5-6 2.5z'/><path" KS " d='M8.5 3.5v14.5M15.5 6v14.5'/>"},
      {"signpost.right.fill", "<path d='M11 2.5v19'/><path" F " d='M4 5h13l3.5 3.5L17 12H4z'/>"},
      {"tag.fill", "<path" F " d='M3 4.5A1.5 1.5 0 0 1 4.5 3h7l9.5 9.5-8.5 8.5L3 11.5z'/><circle" KF " cx='7.5' cy='7.5' r='1.6'/>"},
      {"at", "<circle cx='12' cy='12' r='3.8'/><path d='M15.8 8.5v5a2.7 2.7 0 0 0 5.2 0V12a9 9 0 1 0-3.5 7.1'/>"},
      // Right arrows.
      {"arrow.right", kArrowRight},
      {"arrow.forward", "<path d='M4 12h15M14 6.5l5.5 5.5-5.5 5.5'/>"},
      {"arrowtriangle.right", "<path d='M7 4.5l12 7.5-12 7.5z'/>"},
      {"arrowtriangle.right.fill", "<path" F " d='M7 4.5l12 7.5-12 7.5z'/>"},
      {"play.fill", "<path" F " d='M6.5 3.5a1 1 0 0 1 1.5-.9l12 8.5a1 1 0 0 1 0 1.8L8 21.4a1 1 0 0 1-1.5-.9z'/>"},
      {"arrow.right.to.line", "<path d='M3 12h13M11 7l5 5-5 5M20 5v14'/>"},
      {"arrowshape.right", "<path d='M3.5 9h9V4.5L20.5 12l-8 7.5V15h-9z'/>"},
      {"arrowshape.right.fill", "<path" F " d='M3.5 9h9V4.5L20.5 12l-8 7.5V15h-9z'/>"},
      {"arrowshape.turn.up.right", "<path d='M13.5 4.5l7 6.5-7 6.5v-4c-5 0-8 1.5-10 5 .5-6 3.5-10 10-10.5z'/>"},
      {"arrowshape.turn.up.right.fill", "<path" F " d='M13.5 4.5l7 6.5-7 6.5v-4c-5 0-8 1.5-10 5 .5-6 3.5-10 10-10.5z'/>"},
      {"arrow.turn.up.right", "<path d='M15 5l4.5 4.5L15 14'/><path d='M19.5 9.5H10A5.5 5.5 0 0 0 4.5 15v4'/>"},
      {"arrow.turn.down.right", "<path d='M15 10l4.5 4.5L15 19'/><path d='M19.5 14.5H10A5.5 5.5 0 0 1 4.5 9V5'/>"},
      {"arrow.uturn.right", "<path d='M15 4l4.5 4.5L15 13'/><path d='M19.5 8.5H9a4.75 4.75 0 0 0 0 9.5h3'/>"},
      {"arrow.right.to.line.compact", "<path d='M5 12h9M10.5 8.5 14 12l-3.5 3.5M18 7v10'/>"},
      {"arrow.right.circle", circled(kArrowRight, false)},
      {"arrow.right.circle.fill", circled(kArrowRight, true)},
      {"arrow.right.square", squared(kArrowRight, false)},
      {"arrow.right.square.fill", squared(kArrowRight, true)},
      {"chevron.right.circle", circled("<path d='M10 5.5l6.5 6.5-6.5 6.5'/>", false)},
      {"chevron.right.circle.fill", circled("<path d='M10 5.5l6.5 6.5-6.5 6.5'/>", true)},
      {"arrow.forward.circle", circled("<path d='M4 12h15M14 6.5l5.5 5.5-5.5 5.5'/>", false)},
      {"arrow.forward.circle.fill", circled("<path d='M4 12h15M14 6.5l5.5 5.5-5.5 5.5'/>", true)},
      // Arrows and signposts for a scope.
      {"signpost.right.and.left.fill", "<path d='M12 2.5v19'/><path" F " d='M12.5 4H18l2.5 2.5L18 9h-5.5zM11.5 11H6l-2.5 2.5L6 16h5.5z'/>"},
      {"arrow.triangle.turn.up.right.diamond.fill", "<path" F " d='M12 1.8l10.2 10.2L12 22.2 1.8 12z'/>"
                                                    "<path" KS " d='M8.5 15.5V12a2 2 0 0 1 2-2h5M13.5 7.5 16 10l-2.5 2.5'/>"},
      {"arrow.triangle.branch", "<path d='M6 21V13a4 4 0 0 1 4-4h8M15 5.5 18.5 9 15 12.5M6 13V3'/>"},
      {"location.north.fill", "<path" F " d='M12 2.5l7.5 18.5L12 16.5 4.5 21z'/>"},
      {"paperplane.fill", "<path" F " d='M21.5 2.5L2.5 10l7 3.5 3.5 7z'/><path" KS " d='M9.5 13.5 21.5 2.5'/>"},
      // Everywhere.
      {"globe", "<circle cx='12' cy='12' r='9'/><ellipse cx='12' cy='12' rx='4' ry='9'/><path d='M3 12h18M4.5 7h15M4.5 17h15'/>"},
      {"globe.americas.fill", "<circle" F " cx='12' cy='12' r='9.6'/><path" KF " d='M7 5.5c2 .5 3.5 2 3 4s-3 2-3 4 2 2.5 2 5L7.5 19A8 8 0 0 1 7 5.5zM15 6c1.5 1 3 2.5 3.5 4.5L16 12l-2-2z'/>"},
      {"network", "<circle cx='12' cy='4.5' r='2'/><circle cx='4.5' cy='19' r='2'/><circle cx='19.5' cy='19' r='2'/>"
                  "<circle cx='12' cy='13' r='2'/><path d='M12 6.5V11M10.5 14.3 6 17.8M13.5 14.3 18 17.8'/>"},
      {"point.3.connected.trianglepath.dotted", "<circle" F " cx='12' cy='4' r='2.3'/><circle" F " cx='4' cy='19' r='2.3'/>"
                                                "<circle" F " cx='20' cy='19' r='2.3'/><path stroke-dasharray='1 3' d='M10.5 6.5 5.5 16.5M13.5 6.5l5 10M6.5 19h11'/>"},
      {"circle.hexagongrid.fill", "<circle" F " cx='12' cy='12' r='9.6'/><g" KS "><path d='M12 6.5l2.4 1.4v2.8L12 12.1 9.6 10.7V7.9zM8 13.5l2.4 1.4v2.8M16 13.5l-2.4 1.4v2.8'/></g>"},
      {"asterisk", "<path d='M12 3.5v17M4.6 7.75l14.8 8.5M4.6 16.25l14.8-8.5'/>"},
      // Places to keep things.
      {"folder.fill", "<path" F " d='M2.5 6.5A2 2 0 0 1 4.5 4.5h5l2 2.5h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2z'/>"},
      {"folder", "<path d='M3 6.5a1.5 1.5 0 0 1 1.5-1.5h4.8l2 2.5h8.2a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z'/>"},
      {"archivebox.fill", "<rect" F " x='2.5' y='3.5' width='19' height='5' rx='1.5'/><path" F " d='M4 9.5h16v9a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z'/>"
                          "<path" KS " d='M9.5 13h5'/>"},
      {"shippingbox.fill", "<path" F " d='M12 2.5l9 4.5v10L12 21.5 3 17V7z'/><path" KS " d='M3.5 7.3 12 11.5l8.5-4.2M12 11.5v9.5M7.5 4.8l8.8 4.5'/>"},
      // Meetings.
      {"film.fill", "<rect" F " x='3' y='3' width='18' height='18' rx='2.5'/><path" KS " d='M7 3.5v17M17 3.5v17M3.5 8h3.5M3.5 12h3.5M3.5 16h3.5M17 8h3.5M17 12h3.5M17 16h3.5'/>"},
      {"film.stack.fill", "<rect" F " x='3' y='7' width='18' height='14' rx='2.5'/><path d='M5.5 4.5h13'/><path" KS " d='M7 7.5v13M17 7.5v13M3.5 11h3.5M3.5 15h3.5M17 11h3.5M17 15h3.5'/>"},
      {"video.fill", "<rect" F " x='2.5' y='6' width='13.5' height='12' rx='2.5'/><path" F " d='M17 10.5 21.5 7.5v9L17 13.5z'/>"},
      {"person.2.fill", "<circle" F " cx='9' cy='7.5' r='3.5'/><path" F " d='M2.5 19.5c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6z'/>"
                        "<circle" F " cx='17' cy='8.5' r='2.8'/><path" F " d='M16.5 13.2c2.9 0 5 2.2 5 5.3v1h-4.5c0-2.7-.6-4.8-2.2-6z'/>"},
      {"waveform", "<path d='M3 11v2M6.5 8v8M10 4v16M13.5 7v10M17 9.5v5M20.5 11v2'/>"},
      {"play.rectangle.fill", "<rect" F " x='2.5' y='4.5' width='19' height='15' rx='3'/><path" KF " d='M10 8.5v7l6-3.5z'/>"},
      {"mic.fill", "<rect" F " x='8.5' y='2.5' width='7' height='12' rx='3.5'/><path d='M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5v4'/>"},
      // Moments.
      {"photo.fill", kPhotoSolid},
      {"photo.stack", kPhotoOutline},
      {"photo.on.rectangle.angled", "<rect x='3' y='7' width='14' height='12' rx='2' transform='rotate(-8 10 13)'/>"
                                    "<rect x='7' y='4' width='14' height='12' rx='2'/><path d='M8 14l4-4 2.5 2.5 1.5-1.5 4 4'/>"},
      {"camera.fill", "<path" F " d='M4.5 7h3l1.5-2.5h6L16.5 7h3A2 2 0 0 1 21.5 9v9a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2V9a2 2 0 0 1 2-2z'/>"
                      "<circle" KF " cx='12' cy='13' r='4'/><circle" F " cx='12' cy='13' r='2.6'/>"},
      {"square.grid.2x2.fill", "<rect" F " x='3' y='3' width='8' height='8' rx='2'/><rect" F " x='13' y='3' width='8' height='8' rx='2'/>"
                               "<rect" F " x='3' y='13' width='8' height='8' rx='2'/><rect" F " x='13' y='13' width='8' height='8' rx='2'/>"},
      // Stacks.
      {"square.stack.fill", kStackSolid},
      {"square.stack.3d.down.right.fill", kLayersDownRightSolid},
      {"photo.stack.fill", kPhotoSolid + "<path d='M6 2.5h12'/>"},
      {"square.3.layers.3d.down.right", "<rect x='3' y='3' width='11' height='11' rx='2'/><path d='M17 6.5V17H6.5M20.5 10v10.5H10'/>"},
      {"square.stack", kStackOutline},
      {"square.stack.3d.up", kLayersUp},
      {"square.stack.3d.down.right", kLayersDownRight},
      {"rectangle.stack", "<rect x='3' y='9' width='18' height='12' rx='2.5'/><path d='M5.5 6h13M8 3h8'/>"},
      {"square.3.layers.3d", "<path d='M12 2.5l8.5 4.2-8.5 4.3-8.5-4.3z'/><path d='M3.5 11.5l8.5 4.3 8.5-4.3M3.5 16.3l8.5 4.2 8.5-4.2'/>"},
  };
  return t;
}

const std::map<std::string, const std::string*>& index() {
  static const std::map<std::string, const std::string*> byName = [] {
    std::map<std::string, const std::string*> m;
    for (const auto& [name, body] : table()) m.emplace(name, &body);
    return m;
  }();
  return byName;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const auto& entry : table()) out.push_back(entry.first);
    for (const auto& [name, drawing] : IconSet::drawings()) {
      (void)drawing;
      if (index().count(std::string(name)) == 0) out.emplace_back(name);
    }
    return out;
  }();
  return all;
}

Source source(const std::string& name) {
  if (IconSet::drawing(name)) return Source::iconSet;
  if (index().count(name) != 0) return Source::ownDrawing;
  return Source::missing;
}

bool known(const std::string& name) { return source(name) != Source::missing; }

std::optional<std::string> svg(const std::string& name, const QColor& ink, const QColor& knockout) {
  const std::string inkHex = ink.name(QColor::HexRgb).toStdString();
  if (const auto set = IconSet::drawing(name)) {
    // The set draws in "currentColor", which the renderer is not relied on to resolve.
    std::string out(*set);
    replaceAll(out, "currentColor", inkHex);
    return out;
  }
  const auto it = index().find(name);
  if (it == index().end()) return std::nullopt;
  std::string out =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><g fill='none' stroke='#C#' stroke-width='1.8' "
      "stroke-linecap='round' stroke-linejoin='round'>" + *it->second + "</g></svg>";
  replaceAll(out, "#C#", inkHex);
  replaceAll(out, "#K#", knockout.name(QColor::HexRgb).toStdString());
  return out;
}

std::string missingSvg(const QColor& ink) {
  std::string out =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><g fill='none' stroke='#C#' stroke-width='1.6' "
      "stroke-linecap='round' stroke-linejoin='round'><rect x='3.5' y='3.5' width='17' height='17' rx='3.5' "
      "stroke-dasharray='2.6 2.4'/><path d='M9.6 9.4a2.5 2.5 0 1 1 3.4 2.3c-.6.3-1 .8-1 1.5v.6'/>"
      "<path d='M12 16.6v.01'/></g></svg>";
  replaceAll(out, "#C#", ink.name(QColor::HexRgb).toStdString());
  return out;
}

namespace {

// Parsing an SVG costs far more than drawing a small picture: each drawing is rendered
// once per name, colours, size and pixel ratio and kept (GUI thread only, bounded).
const QPixmap& rendered(const std::string& name, const std::string& text, double side, double dpr) {
  static std::map<std::string, QPixmap> cache;
  std::string key = text;
  key += '|' + std::to_string(static_cast<int>(side * 4)) + '|' + std::to_string(static_cast<int>(dpr * 4));
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() >= 1024) cache.clear();
  const int px = std::max(1, static_cast<int>(std::ceil(side * dpr)));
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer renderer(QByteArray::fromStdString(text));
  if (renderer.isValid()) {
    renderer.render(&p, QRectF(0, 0, px, px));
  } else {
    // A drawing that does not parse shows as missing rather than as nothing.
    QSvgRenderer fallback(QByteArray::fromStdString(missingSvg(Qt::gray)));
    fallback.render(&p, QRectF(0, 0, px, px));
  }
  p.end();
  out.setDevicePixelRatio(dpr);
  (void)name;
  return cache.emplace(std::move(key), std::move(out)).first->second;
}

}  // namespace

void paint(QPainter& painter, const QRectF& box, const std::string& name, const QColor& ink, const QColor& knockout) {
  QColor opaque = ink;
  opaque.setAlpha(255);
  const std::string text = svg(name, opaque, knockout).value_or(missingSvg(opaque));
  const double side = std::min(box.width(), box.height());
  if (side <= 0) return;
  const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  painter.save();
  painter.setOpacity(painter.opacity() * ink.alphaF());
  painter.drawPixmap(square, rendered(name, text, side, dpr), QRectF());
  painter.restore();
}

QPixmap pixmap(const std::string& name, double points, const QColor& ink, const QColor& knockout, double devicePixelRatio) {
  const int px = std::max(1, static_cast<int>(points * devicePixelRatio + 0.5));
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  out.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(0, 0, points, points), name, ink, knockout);
  return out;
}

}  // namespace quorvan::widgets::SymbolIcons
