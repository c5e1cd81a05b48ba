#include "QuorvanDaemon/Gateway/Reads/ScreenReads.h"

#include <cmath>
#include <cstdio>

#include "QuorvanEngine/Capture/MeetingReel.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon::ScreenReads {

namespace {

std::optional<std::size_t> ownIndex(const std::vector<engine::Moment>& windows, std::int64_t id) {
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (windows[i].id == id) return i;
  return std::nullopt;
}

std::string handleOf(std::size_t index) { return "w" + std::to_string(index + 1); }

wire::ScreenImage noted(std::int64_t moment, std::string window, std::string note) {
  return wire::ScreenImage{moment, std::move(window), std::nullopt, std::move(note)};
}

}  // namespace

std::optional<std::size_t> windowIndex(const std::string& handle, std::size_t own, std::size_t count) {
  if (handle.empty()) return own;
  if (handle.size() < 2 || handle[0] != 'w') return std::nullopt;
  std::string_view digits(handle);
  digits.remove_prefix(1);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    k = k * 10 + (c - '0');
  }
  if (negative) k = -k;
  if (k < 1 || static_cast<std::uint64_t>(k) > count) return std::nullopt;
  return static_cast<std::size_t>(k - 1);
}

std::string noWindow(std::int64_t id, const std::string& handle) {
  return "moment " + std::to_string(id) + " has no window " + handle + "; moment_get " + std::to_string(id) +
         " lists its windows";
}

wire::ScreenImage screen(engine::DataReader& reader, std::int64_t asked, const engine::Moment& window,
                         const std::string& handle) {
  if (auto frame = reader.frame(window.id))
    return wire::ScreenImage{asked, handle, wire::Bytes(std::move(*frame)), std::nullopt};
  std::string reason = "no frame was banked";
  if (window.sequence && window.sequence->isMeeting()) {
    std::optional<std::string> keep;
    try {
      keep = reader.setting(std::string(engine::ReelKeep::settingsKey));
    } catch (const std::exception&) {
      keep.reset();
    }
    if (keep && *keep == "false") {
      reason = "meeting screenshots are off";
    } else if (auto reel = reader.reelFrame(window.sequence->description(), window.at, 2.0)) {
      char distance[32];
      std::snprintf(distance, sizeof distance, "%.1f", std::fabs(reel->at.seconds - window.at.seconds));
      return wire::ScreenImage{asked, handle, wire::Bytes(std::move(reel->image)),
                               "This is the meeting recording's whole display at " +
                                   engine::WallClock::hhmmss(reel->at) + ", " + distance +
                                   " s from this moment; the window handle does not apply."};
    }
  }
  if (engine::TranscriptIdentity::isTranscriptDerived(window.bundleID)) reason = "it is an AI transcript";
  return noted(asked, handle,
               "No picture for moment " + std::to_string(asked) + " (" + handle + "): " + reason +
                   ". Read its words with grab " + std::to_string(window.id) + ".");
}

wire::GatewayResponse getScreen(engine::DataReader& reader, std::int64_t id, const std::string& window) {
  auto windows = reader.windowsAt(id);
  auto own = ownIndex(windows, id);
  if (!own) return wire::GatewayResponse::failure("no moment " + std::to_string(id));
  auto index = windowIndex(window, *own, windows.size());
  if (!index) return wire::GatewayResponse::text(noWindow(id, window));
  auto image = screen(reader, id, windows[*index], handleOf(*index));
  if (!image.heic) return wire::GatewayResponse::text(image.note.value_or(""));
  if (image.note) return wire::reply::Images{std::vector<wire::ScreenImage>{std::move(image)}};
  return wire::GatewayResponse::heicImage(*image.heic);
}

wire::GatewayResponse openScreens(engine::DataReader& reader, const std::vector<wire::ScreenRef>& refs) {
  std::vector<wire::ScreenImage> images;
  for (const auto& ref : refs) {
    auto windows = reader.windowsAt(ref.moment);
    auto own = ownIndex(windows, ref.moment);
    if (!own) {
      images.push_back(noted(ref.moment, ref.window.value_or(""), "no moment " + std::to_string(ref.moment)));
      continue;
    }
    if (ref.window) {
      auto index = windowIndex(*ref.window, *own, windows.size());
      if (!index) {
        images.push_back(noted(ref.moment, *ref.window, noWindow(ref.moment, *ref.window)));
      } else {
        images.push_back(screen(reader, ref.moment, windows[*index], handleOf(*index)));
      }
      continue;
    }
    bool any = false;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (auto frame = reader.frame(windows[i].id)) {
        images.push_back(wire::ScreenImage{ref.moment, handleOf(i), wire::Bytes(std::move(*frame)), std::nullopt});
        any = true;
      }
    }
    if (!any) images.push_back(screen(reader, ref.moment, windows[*own], handleOf(*own)));
  }
  return wire::reply::Images{std::move(images)};
}

}  // namespace quorvan::daemon::ScreenReads
