// screen_get and screen_open: frames written as PNG files through the host's seams and
// reported in text; a failed write is a sentence, never error content.
#include "QuorvanMCP/MCPBridge.h"
#include "QuorvanWire/Bytes.h"

namespace quorvan::mcp {

namespace reply = wire::reply;

namespace {

const std::string readHint = "\nRead that path to see the window full size.";

std::string bytesOf(const wire::Bytes& b) { return std::string(b.data.begin(), b.data.end()); }

std::string writeFailed(std::int64_t moment, const std::exception& e) {
  return "the frame for moment " + std::to_string(moment) + " could not be written: " + e.what();
}

}  // namespace

std::filesystem::path MCPBridge::writeFrame(const std::string& heic, std::int64_t moment, const std::string& window) const {
  if (!frameToPNG_) throw std::runtime_error("this build cannot convert stored frames to PNG");
  return frameToPNG_(heic, moment, window);
}

Json MCPBridge::screenGet(const wire::GatewayResponse& r, std::int64_t moment, const std::string& window) const {
  if (const auto* t = std::get_if<reply::Text>(&r.value)) return textContent(t->value);
  if (const auto* images = std::get_if<reply::Images>(&r.value)) {
    if (images->value.empty()) return textContent("\xE2\x80\x94");
    std::string out;
    for (std::size_t i = 0; i < images->value.size(); ++i) {
      const auto& img = images->value[i];
      std::string entry;
      if (!img.heic) {
        entry = img.note.value_or("");
      } else {
        try {
          auto path = writeFrame(bytesOf(*img.heic), img.moment, img.window);
          entry = (img.note ? *img.note + "\n" : "") + "PNG: " + path.string() + readHint;
        } catch (const std::exception& e) {
          entry = writeFailed(img.moment, e);
        }
      }
      out += (i > 0 ? "\n\n" : "") + entry;
    }
    return textContent(out);
  }
  if (const auto* image = std::get_if<reply::Image>(&r.value)) {
    auto bytes = wire::base64Decode(image->base64).value_or(std::vector<std::uint8_t>{});
    try {
      auto path = writeFrame(std::string(bytes.begin(), bytes.end()), moment, window);
      return textContent("PNG: " + path.string() + readHint);
    } catch (const std::exception& e) {
      return textContent(writeFailed(moment, e));
    }
  }
  return fallback(r);
}

Json MCPBridge::screenOpen(const wire::GatewayResponse& r) const {
  const auto* images = std::get_if<reply::Images>(&r.value);
  if (images == nullptr) return screenGet(r, -1, "");
  if (images->value.empty()) return textContent("No screens were named to open.");
  std::vector<std::string> lines;
  std::vector<std::filesystem::path> written;
  for (const auto& img : images->value) {
    std::string label = "moment " + std::to_string(img.moment) + " " + img.window;
    if (!img.heic) {
      lines.push_back("- " + label + ": " + img.note.value_or("no picture"));
      continue;
    }
    try {
      auto path = writeFrame(bytesOf(*img.heic), img.moment, img.window);
      written.push_back(path);
      lines.push_back("- " + label + ": " + path.string() + (img.note ? " (" + *img.note + ")" : ""));
    } catch (const std::exception& e) {
      lines.push_back("- " + label + ": " + writeFailed(img.moment, e));
    }
  }
  std::string header = "Nothing was opened.";
  if (!written.empty()) {
    try {
      if (!openFiles_) throw std::runtime_error("this build cannot open files");
      openFiles_(written);
      header = "Opened " + std::to_string(written.size()) + " with `gio open`:";
    } catch (const std::exception& e) {
      header = "Wrote " + std::to_string(written.size()) + ", but opening them failed: " + e.what();
    }
  }
  std::string out = header;
  for (const auto& l : lines) out += "\n" + l;
  return textContent(out);
}

}  // namespace quorvan::mcp
