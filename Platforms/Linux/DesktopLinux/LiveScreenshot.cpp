#include "Platforms/Linux/DesktopLinux/LiveScreenshot.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvanEngine/CpuLedger.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::platform {
namespace {

constexpr double frameQuality = 0.15;

void warn(std::string text) {
  engine::Trace::log("capture", [&] { return "SCK: " + text; });
}

RgbImage fromBGRX(const std::uint8_t* src, std::uint16_t cw, std::uint16_t ch) {
  RgbImage image;
  image.width = cw;
  image.height = ch;
  image.pixels.resize(static_cast<std::size_t>(cw) * ch * 3);
  // Through plain pointers, so that the loop is not held to one byte at a time by the
  // vector's own stores possibly touching the source.
  std::uint8_t* __restrict dst = image.pixels.data();
  const std::uint8_t* __restrict from = src;
  for (std::size_t i = 0, n = static_cast<std::size_t>(cw) * ch; i < n; ++i) {
    dst[i * 3] = from[i * 4 + 2];
    dst[i * 3 + 1] = from[i * 4 + 1];
    dst[i * 3 + 2] = from[i * 4];
  }
  return image;
}

// A probe's pixels straight from the 32-bit source: each output pixel the integer mean
// of the source box it covers. A probe only feeds change tests, so it needs neither the
// full-size copy nor the weighted area average text recognition gets.
RgbImage boxFromBGRX(const std::uint8_t* src, std::uint16_t cw, std::uint16_t ch, std::int64_t w, std::int64_t h) {
  w = std::clamp<std::int64_t>(w, 1, cw);
  h = std::clamp<std::int64_t>(h, 1, ch);
  RgbImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(static_cast<std::size_t>(w * h * 3));
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(w * 3));
  std::vector<std::int64_t> xEdge(static_cast<std::size_t>(w + 1));
  for (std::int64_t x = 0; x <= w; ++x) xEdge[static_cast<std::size_t>(x)] = x * cw / w;
  for (std::int64_t oy = 0; oy < h; ++oy) {
    const std::int64_t y0 = oy * ch / h, y1 = std::max<std::int64_t>((oy + 1) * ch / h, y0 + 1);
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = src + static_cast<std::size_t>(y) * cw * 4;
      for (std::int64_t ox = 0; ox < w; ++ox) {
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::int64_t x = xEdge[static_cast<std::size_t>(ox)], end = xEdge[static_cast<std::size_t>(ox + 1)]; x < end; ++x) {
          r += row[x * 4 + 2];
          g += row[x * 4 + 1];
          b += row[x * 4];
        }
        sums[static_cast<std::size_t>(ox * 3)] += r;
        sums[static_cast<std::size_t>(ox * 3 + 1)] += g;
        sums[static_cast<std::size_t>(ox * 3 + 2)] += b;
      }
    }
    std::uint8_t* dst = image.pixels.data() + oy * w * 3;
    for (std::int64_t ox = 0; ox < w; ++ox) {
      const auto area = static_cast<std::uint32_t>(
          (xEdge[static_cast<std::size_t>(ox + 1)] - xEdge[static_cast<std::size_t>(ox)]) * (y1 - y0));
      for (int c = 0; c < 3; ++c)
        dst[ox * 3 + c] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(ox * 3 + c)] + area / 2) / std::max(area, 1u));
    }
  }
  return image;
}

// Turns the 32-bit pixels a grab read into the picture it returns.
using Convert = std::function<RgbImage(const std::uint8_t* bgrx, std::uint16_t cw, std::uint16_t ch)>;

// A raw frame of the pixels (see ImageCodec::encodeRaw): the pixels behind a header.
Bytes rawFrame(RgbImage image, double dpi) {
  Bytes out;
  const std::size_t at = ImageCodec::startRaw(out, image.width, image.height, dpi);
  std::memcpy(out.data() + at, image.pixels.data(), std::min(image.pixels.size(), out.size() - at));
  return out;
}

}  // namespace

// Attaches a fresh segment (to the daemon and to the server) for one grab, or keeps one
// for the next: a camera that reads a window every beat would otherwise map, fault in
// and zero megabytes of new pages each time, on both sides. One segment at most is
// kept, attached to one connection; the camera's one thread alone uses it.
struct LiveScreenshot::Segment {
  bool keep = false;
  int id = -1;
  void* memory = nullptr;
  std::size_t size = 0;
  std::weak_ptr<xcb_connection_t> attachedTo;  // the connection the server attached it on
  xcb_shm_seg_t seg = 0;

  // Kept segments are no larger than this (a 2560 x 1600 window): a larger grab takes a
  // segment of its own, which goes with it.
  static constexpr std::size_t keptBytes = std::size_t{16} << 20;

  ~Segment() { release(); }

  void release() {
    if (auto connection = attachedTo.lock()) {
      xcb_shm_detach(connection.get(), seg);
      xcb_flush(connection.get());
    }
    attachedTo.reset();
    // The segment was marked for removal when it was made: the last detach frees it.
    // Removing it by id here could remove another program's segment that took the id.
    if (memory) shmdt(memory);
    memory = nullptr;
    id = -1;
    size = 0;
  }

  static bool sameConnection(const std::weak_ptr<xcb_connection_t>& a, const std::shared_ptr<xcb_connection_t>& b) {
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
  }

  // At least `need` bytes the server can write on `link`'s connection; none when any
  // step fails.
  bool ready(const XDisplay::Link& link, std::size_t need) {
    const bool fits = memory && size >= need && need * 4 >= size;
    if (fits && link.owner && sameConnection(attachedTo, link.owner)) return true;
    if (!fits) {
      release();
      const std::size_t rounded = keep && need <= keptBytes ? ((need + (std::size_t{1} << 20) - 1) >> 20) << 20 : need;
      id = shmget(IPC_PRIVATE, rounded, IPC_CREAT | 0600);
      if (id < 0) return false;
      memory = shmat(id, nullptr, SHM_RDONLY);
      // Marked for removal at once, while attached: the kernel frees the segment when the
      // daemon and the server have both let go, however the daemon ends (a SIGKILL, a
      // crash), instead of keeping megabytes until a reboot. Linux still lets the server
      // attach a segment so marked.
      shmctl(id, IPC_RMID, nullptr);
      if (memory == reinterpret_cast<void*>(-1)) {
        memory = nullptr;
        release();
        return false;
      }
      size = rounded;
    } else if (auto old = attachedTo.lock()) {
      xcb_shm_detach(old.get(), seg);
      xcb_flush(old.get());
    }
    attachedTo.reset();
    seg = xcb_generate_id(link.connection);
    // Attached writable: the server writes the picture into the segment.
    xcb_generic_error_t* error =
        xcb_request_check(link.connection, xcb_shm_attach_checked(link.connection, seg, static_cast<std::uint32_t>(id), 0));
    if (error) {
      std::free(error);
      release();
      return false;
    }
    attachedTo = link.owner;
    return true;
  }

  // After a grab: a segment that is not kept (or too large to keep) goes now.
  void done() {
    if (!keep || size > keptBytes) release();
  }
};

namespace {

// Through a shared-memory segment, which spares the copy through the socket; none when
// the server has no MIT-SHM (a remote display) or any step fails.
std::optional<RgbImage> grabShared(const XDisplay::Link& link, xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                   std::uint16_t cw, std::uint16_t ch, const Convert& convert,
                                   LiveScreenshot::Segment& segment) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(link.connection, &xcb_shm_id);
  if (!ext || !ext->present) return std::nullopt;
  const std::size_t size = static_cast<std::size_t>(cw) * ch * 4;
  if (!segment.ready(link, size)) return std::nullopt;
  std::optional<RgbImage> out;
  auto* reply = xcb_shm_get_image_reply(
      link.connection,
      xcb_shm_get_image(link.connection, drawable, x, y, cw, ch, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, 0), nullptr);
  if (reply && (reply->depth == 24 || reply->depth == 32) && reply->size >= size)
    out = convert(static_cast<const std::uint8_t*>(segment.memory), cw, ch);
  std::free(reply);
  segment.done();
  return out;
}

// A rectangle of a drawable `limitW` x `limitH` pixels large, clipped to it, as 32-bit
// pixels.
std::optional<RgbImage> grabFrom(const XDisplay::Link& link, xcb_drawable_t drawable, std::int64_t limitW,
                                 std::int64_t limitH, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                                 const Convert& convert, LiveScreenshot::Segment& segment) {
  std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  std::int64_t x1 = std::min<std::int64_t>(x + w, limitW), y1 = std::min<std::int64_t>(y + h, limitH);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  auto cw = static_cast<std::uint16_t>(x1 - x0), ch = static_cast<std::uint16_t>(y1 - y0);
  if (auto shared =
          grabShared(link, drawable, static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), cw, ch, convert, segment))
    return shared;
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      link.connection,
      xcb_get_image(link.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x0),
                    static_cast<std::int16_t>(y0), cw, ch, ~0u),
      &error);
  std::free(error);
  if (!reply) return std::nullopt;
  std::optional<RgbImage> out;
  const std::size_t need = static_cast<std::size_t>(cw) * ch * 4;
  if ((reply->depth == 24 || reply->depth == 32) && static_cast<std::size_t>(xcb_get_image_data_length(reply)) >= need) {
    out = convert(xcb_get_image_data(reply), cw, ch);
  }
  std::free(reply);
  return out;
}

// The rectangle of the root window, in root coordinates: what the screen shows.
std::optional<RgbImage> grab(const XDisplay::Link& link, std::int64_t x, std::int64_t y, std::int64_t w,
                             std::int64_t h, const Convert& convert, LiveScreenshot::Segment& segment) {
  return grabFrom(link, link.root, link.screenWidth, link.screenHeight, x, y, w, h, convert, segment);
}

bool hasComposite(const XDisplay::Link& link) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(link.connection, &xcb_composite_id);
  return ext && ext->present;
}

// The top-level window (a child of the root: the window manager's frame) holding `w`.
std::optional<xcb_window_t> topLevelOf(const XDisplay::Link& link, xcb_window_t w) {
  for (int step = 0; step < 32; ++step) {
    auto* tree = xcb_query_tree_reply(link.connection, xcb_query_tree(link.connection, w), nullptr);
    if (!tree) return std::nullopt;
    xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == link.root) return w;
    if (parent == XCB_NONE) return std::nullopt;
    w = parent;
  }
  return std::nullopt;
}

// The window's own pixels, covered parts included, from the off-screen copy the
// server keeps of its redirected top-level window: the `width` x `height` part of it
// that begins `left` and `upper` pixels into the window. None without Composite or when
// the window is not viewable.
std::optional<RgbImage> grabWindow(const XDisplay::Link& link, xcb_window_t w, std::int64_t left, std::int64_t upper,
                                   std::int64_t width, std::int64_t height, const Convert& convert,
                                   LiveScreenshot::Segment& segment) {
  if (!hasComposite(link)) return std::nullopt;
  auto top = topLevelOf(link, w);
  if (!top) return std::nullopt;
  auto* offset = xcb_translate_coordinates_reply(link.connection, xcb_translate_coordinates(link.connection, w, *top, 0, 0),
                                                 nullptr);
  auto* topGeometry = xcb_get_geometry_reply(link.connection, xcb_get_geometry(link.connection, *top), nullptr);
  std::optional<RgbImage> out;
  if (offset && topGeometry) {
    xcb_pixmap_t pixmap = xcb_generate_id(link.connection);
    xcb_generic_error_t* error =
        xcb_request_check(link.connection, xcb_composite_name_window_pixmap_checked(link.connection, *top, pixmap));
    if (!error) {
      const std::int64_t bw = topGeometry->border_width;
      out = grabFrom(link, pixmap, topGeometry->width + 2 * bw, topGeometry->height + 2 * bw, offset->dst_x + bw + left,
                     offset->dst_y + bw + upper, width, height, convert, segment);
      xcb_free_pixmap(link.connection, pixmap);
      xcb_flush(link.connection);
    }
    std::free(error);
  }
  std::free(offset);
  std::free(topGeometry);
  return out;
}

}  // namespace

void LiveScreenshot::redirect(const XDisplay::Link& link) {
  std::lock_guard guard(redirectLock_);
  if (redirectedFor_ == link.connection || !hasComposite(link)) return;
  // Automatic redirection: the server still draws every window on screen, and also keeps
  // each top-level window's full picture, so a covered window can be read.
  auto* version = xcb_composite_query_version_reply(link.connection, xcb_composite_query_version(link.connection, 0, 4),
                                                    nullptr);
  std::free(version);
  xcb_composite_redirect_subwindows(link.connection, link.root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(link.connection);
  redirectedFor_ = link.connection;
}

namespace {

struct Geometry {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometryOf(const XDisplay::Link& link, std::int64_t number) {
  if (number <= 0 || number > 0xffffffffLL) return std::nullopt;
  auto w = static_cast<xcb_window_t>(number);
  auto* g = xcb_get_geometry_reply(link.connection, xcb_get_geometry(link.connection, w), nullptr);
  auto* t = xcb_translate_coordinates_reply(link.connection, xcb_translate_coordinates(link.connection, w, link.root, 0, 0),
                                            nullptr);
  std::optional<Geometry> out;
  if (g && t) out = Geometry{t->dst_x, t->dst_y, g->width, g->height};
  std::free(g);
  std::free(t);
  return out;
}

// The part of the window's box that lies on a screen of `screenWidth` x `screenHeight`,
// in root coordinates; none when no part does.
std::optional<Geometry> onScreen(const Geometry& window, std::int64_t screenWidth, std::int64_t screenHeight) {
  const std::int64_t x0 = std::max<std::int64_t>(window.x, 0), y0 = std::max<std::int64_t>(window.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(window.x + window.width, screenWidth);
  const std::int64_t y1 = std::min<std::int64_t>(window.y + window.height, screenHeight);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Geometry{x0, y0, x1 - x0, y1 - y0};
}

std::size_t clientCount(const XDisplay::Link& link) {
  auto list = XDisplay::cardinals(link.connection, link.root, link.atoms->clientListStacking, XCB_ATOM_WINDOW);
  return list ? list->size() : 0;
}

}  // namespace

LiveScreenshot::LiveScreenshot(std::shared_ptr<XDisplay> display, double settleSeconds, double deadlineSeconds,
                               bool keepLastPixels, bool rawFrames)
    : display_(std::move(display)),
      last_(keepLastPixels && !rawFrames ? std::make_shared<LastFrame>() : nullptr),
      rawFrames_(rawFrames),
      segment_(std::make_shared<Segment>()),
      settleSeconds_(settleSeconds),
      deadlineSeconds_(deadlineSeconds) {
  segment_->keep = rawFrames;
  if (auto link = display_ ? display_->link() : std::nullopt) redirect(*link);
}

namespace {

// A row of one colour, near enough: no glyph crosses it. Toolbars and pages are flat
// where no text or icon is; anti-aliased ink is not. The row's colour is the one at its
// middle; a window's frame may draw a few columns of its own colour at either edge
// (Chromium's light border), which are left out: up to 8 pixels a side, a sixteenth of
// a narrow window.
bool plainRow(const RgbImage& image, std::int64_t y) {
  constexpr int tolerance = 8;
  const std::uint8_t* row = image.pixels.data() + y * image.width * 3;
  const std::uint8_t* ref = row + (image.width / 2) * 3;
  const auto near = [&](std::int64_t x) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(row[x * 3 + k]) - int(ref[k])) > tolerance) return false;
    return true;
  };
  const std::int64_t edge = std::min<std::int64_t>(8, image.width / 16);
  std::int64_t left = 0, right = image.width - 1;
  while (left < edge && !near(left)) ++left;
  while (image.width - 1 - right < edge && !near(right)) --right;
  for (std::int64_t x = left; x <= right; ++x)
    if (!near(x)) return false;
  return true;
}

}  // namespace

RgbImage LiveScreenshot::cropToContent(const RgbImage& image) {
  if (image.empty()) return image;
  auto cut = static_cast<std::int64_t>(image.height * 0.12);
  if (cut >= image.height) cut = 0;
  // A cut through a line of text (the address field of a short window) would leave the
  // lower halves of its glyphs on the kept picture's first rows, which text recognition
  // reads as short made-up words ("ee DE ED"); a never-record rule for a short name then
  // drops the whole page. The cut goes down to the first plain row instead, taking that
  // line with the rest of the toolbar, or stays put when none comes within a quarter of
  // the window.
  const std::int64_t bound = std::min<std::int64_t>(image.height - 1, image.height / 4);
  if (cut > 0 && image.width > 0 && image.pixels.size() >= static_cast<std::size_t>(image.width * image.height * 3)) {
    std::int64_t y = cut;
    while (y <= bound && !plainRow(image, y)) ++y;
    if (y <= bound) cut = y;
  }
  std::int64_t kept = std::max<std::int64_t>(image.height - cut, 1);
  RgbImage out;
  out.width = image.width;
  out.height = kept;
  auto begin = image.pixels.begin() + cut * image.width * 3;
  out.pixels.assign(begin, begin + kept * image.width * 3);
  return out;
}

LiveScreenshot::~LiveScreenshot() = default;

std::optional<Bytes> LiveScreenshot::LastFrame::encode(RgbImage pixels, double atDpi) {
  {
    std::lock_guard guard(lock);
    if (image && dpi == atDpi && image->width == pixels.width && image->height == pixels.height &&
        image->pixels == pixels.pixels)
      return encoded;
  }
  auto frame = ImageCodec::encodeFrame(pixels, frameQuality, atDpi);
  auto held = std::make_shared<const RgbImage>(std::move(pixels));
  std::lock_guard guard(lock);
  if (frame) {
    encoded = *frame;
    image = std::move(held);
    dpi = atDpi;
  } else {
    encoded.clear();
    image.reset();
  }
  return frame;
}

std::optional<LiveScreenshot::Pixels> LiveScreenshot::pixelsOf(const Bytes& frame) const {
  if (!last_ || frame.empty()) return std::nullopt;
  std::lock_guard guard(last_->lock);
  if (!last_->image || last_->encoded != frame) return std::nullopt;
  return Pixels{last_->image, last_->dpi};
}

std::optional<Bytes> LiveScreenshot::handOff(std::function<std::optional<Bytes>()> work) {
  auto out = worker_.call(std::move(work), deadlineSeconds_);
  return out ? std::move(*out) : std::nullopt;
}

void LiveScreenshot::blankOut(RgbImage& image, const std::vector<engine::Rect>& blanked, double originX, double originY,
                              double scale) {
  if (image.empty() || !(scale > 0)) return;
  for (const auto& box : blanked) {
    const double left = (box.x - blankMargin - originX) / scale, top = (box.y - blankMargin - originY) / scale;
    const double right = (box.x + box.width + blankMargin - originX) / scale;
    const double bottom = (box.y + box.height + blankMargin - originY) / scale;
    if (!(right > left) || !(bottom > top)) continue;
    const auto x0 = static_cast<std::int64_t>(std::clamp(std::floor(left), 0.0, static_cast<double>(image.width)));
    const auto x1 = static_cast<std::int64_t>(std::clamp(std::ceil(right), 0.0, static_cast<double>(image.width)));
    const auto y0 = static_cast<std::int64_t>(std::clamp(std::floor(top), 0.0, static_cast<double>(image.height)));
    const auto y1 = static_cast<std::int64_t>(std::clamp(std::ceil(bottom), 0.0, static_cast<double>(image.height)));
    for (std::int64_t y = y0; y < y1; ++y) {
      auto* row = image.pixels.data() + static_cast<std::size_t>((y * image.width + x0) * 3);
      std::fill(row, row + static_cast<std::size_t>((x1 - x0) * 3), std::uint8_t{255});
    }
  }
}

std::optional<Bytes> LiveScreenshot::capture(std::int64_t windowNumber, bool webContentOnly,
                                             std::optional<std::int64_t> probePixels, std::vector<engine::Rect> blanked) {
  if (auto link = display_ ? display_->link() : std::nullopt) redirect(*link);
  return handOff([display = display_, last = last_, raw = rawFrames_, segment = segment_, windowNumber, webContentOnly,
                  probePixels, blanked = std::move(blanked)]() -> std::optional<Bytes> {
    auto link = display ? display->link() : std::nullopt;
    if (!link) {
      warn("shareable content failed");
      return std::nullopt;
    }
    auto geometry = geometryOf(*link, windowNumber);
    if (!geometry) {
      warn("window #" + std::to_string(windowNumber) + " not among " + std::to_string(clientCount(*link)) +
           " shareable windows");
      return std::nullopt;
    }
    // A raw probe is scaled down as it is read; its size follows the part of the window
    // that was read, which is the whole window but where it runs off the screen.
    Convert convert = fromBGRX;
    double probeRatio = 1;
    if (probePixels && raw) {
      convert = [&probeRatio, probePixels](const std::uint8_t* bgrx, std::uint16_t cw, std::uint16_t ch) {
        probeRatio = static_cast<double>(*probePixels) / std::max<double>(cw, 1.0);
        auto w = std::max<std::int64_t>(static_cast<std::int64_t>(cw * probeRatio), 1);
        auto h = std::max<std::int64_t>(static_cast<std::int64_t>(ch * probeRatio), 1);
        return boxFromBGRX(bgrx, cw, ch, w, h);
      };
    }
    // Only what the screen shows of the window is read: a window larger than the screen,
    // or partly moved off it, has parts the user never saw. Covered parts are on the
    // screen, under another window, and are read.
    const auto shown = onScreen(*geometry, link->screenWidth, link->screenHeight);
    if (!shown) {
      warn("window #" + std::to_string(windowNumber) + " lies off the screen — frame skipped");
      return std::nullopt;
    }
    auto image = grabWindow(*link, static_cast<xcb_window_t>(windowNumber), shown->x - geometry->x,
                            shown->y - geometry->y, shown->width, shown->height, convert, *segment);
    if (!image) image = grab(*link, shown->x, shown->y, shown->width, shown->height, convert, *segment);
    if (!image) {
      warn("captureImage yielded no image (protected content?) — frame skipped");
      return std::nullopt;
    }
    // What the gate keeps out of the window is gone before anything reads the picture.
    if (!blanked.empty()) blankOut(*image, blanked, shown->x, shown->y, probePixels && raw ? 1.0 / probeRatio : 1.0);
    if (!probePixels) {
      if (webContentOnly) *image = cropToContent(*image);
      if (raw) return rawFrame(std::move(*image), 72.0);
      return last ? last->encode(std::move(*image), 72.0) : ImageCodec::encodeFrame(*image, frameQuality, 72.0);
    }
    double ratio = static_cast<double>(*probePixels) / std::max<double>(static_cast<double>(shown->width), 1.0);
    auto w = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(shown->width) * ratio), 1);
    auto h = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(shown->height) * ratio), 1);
    if (raw) return rawFrame(std::move(*image), 72.0 * probeRatio);
    return ImageCodec::encodeFrame(ImageCodec::downscale(*image, w, h), frameQuality, 72.0 * ratio);
  });
}

std::optional<Bytes> LiveScreenshot::shoot(const engine::FocusReading& reading) {
  return engine::CpuLedger::measure("shot", [&] {
    if (settleSeconds_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds_));
    return capture(reading.window.number, reading.kind == engine::Kind::browser && !reading.bare, std::nullopt, reading.blanked);
  });
}

std::optional<Bytes> LiveScreenshot::probe(const engine::FocusReading& reading) {
  return engine::CpuLedger::measure("probe", [&] { return capture(reading.window.number, false, 320, reading.blanked); });
}

std::optional<Bytes> LiveScreenshot::shootScreen() {
  return handOff([display = display_, last = last_, segment = segment_]() -> std::optional<Bytes> {
    auto link = display ? display->link() : std::nullopt;
    if (!link) {
      warn("no display to capture");
      return std::nullopt;
    }
    auto image = grab(*link, 0, 0, link->screenWidth, link->screenHeight, fromBGRX, *segment);
    if (!image) {
      warn("captureImage yielded no image (protected content?) — frame skipped");
      return std::nullopt;
    }
    return last ? last->encode(std::move(*image), 72.0) : ImageCodec::encodeFrame(*image, frameQuality, 72.0);
  });
}

}  // namespace quorvan::platform
