#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"

#include <libheif/heif.h>
#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace quorvan::platform {
namespace {

// libheif with its HEVC and AV1 codecs is the heaviest part of this library's
// start-up (a dozen shared objects to map and relocate), and most processes that link
// the image code never see a HEIC frame: the MCP server only re-encodes one when a
// frame is exported. So it is loaded on first use, once, and stays loaded. None when
// it is not installed: HEIC then neither decodes nor encodes, and frames fall back to
// PNG as they do without an HEVC encoder.
struct HeifLibrary {
  decltype(&::heif_context_add_generic_metadata) heif_context_add_generic_metadata = nullptr;
  decltype(&::heif_context_alloc) heif_context_alloc = nullptr;
  decltype(&::heif_context_encode_image) heif_context_encode_image = nullptr;
  decltype(&::heif_context_free) heif_context_free = nullptr;
  decltype(&::heif_context_get_encoder_for_format) heif_context_get_encoder_for_format = nullptr;
  decltype(&::heif_context_get_primary_image_handle) heif_context_get_primary_image_handle = nullptr;
  decltype(&::heif_context_read_from_memory_without_copy) heif_context_read_from_memory_without_copy = nullptr;
  decltype(&::heif_context_set_maximum_image_size_limit) heif_context_set_maximum_image_size_limit = nullptr;
  decltype(&::heif_context_write) heif_context_write = nullptr;
  decltype(&::heif_decode_image) heif_decode_image = nullptr;
  decltype(&::heif_encoder_release) heif_encoder_release = nullptr;
  decltype(&::heif_encoder_set_lossy_quality) heif_encoder_set_lossy_quality = nullptr;
  decltype(&::heif_encoder_set_parameter) heif_encoder_set_parameter = nullptr;
  decltype(&::heif_have_encoder_for_format) heif_have_encoder_for_format = nullptr;
  decltype(&::heif_image_add_plane) heif_image_add_plane = nullptr;
  decltype(&::heif_image_create) heif_image_create = nullptr;
  decltype(&::heif_image_get_height) heif_image_get_height = nullptr;
  decltype(&::heif_image_get_plane) heif_image_get_plane = nullptr;
  decltype(&::heif_image_get_plane_readonly) heif_image_get_plane_readonly = nullptr;
  decltype(&::heif_image_get_width) heif_image_get_width = nullptr;
  decltype(&::heif_image_handle_get_list_of_metadata_block_IDs) heif_image_handle_get_list_of_metadata_block_IDs = nullptr;
  decltype(&::heif_image_handle_get_metadata) heif_image_handle_get_metadata = nullptr;
  decltype(&::heif_image_handle_get_metadata_content_type) heif_image_handle_get_metadata_content_type = nullptr;
  decltype(&::heif_image_handle_get_metadata_size) heif_image_handle_get_metadata_size = nullptr;
  decltype(&::heif_image_handle_release) heif_image_handle_release = nullptr;
  decltype(&::heif_image_release) heif_image_release = nullptr;

  static const HeifLibrary* get() {
    static const HeifLibrary* loaded = load();
    return loaded;
  }

 private:
  static const HeifLibrary* load() {
    void* handle = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static HeifLibrary lib;
    auto bind = [handle](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
      return slot != nullptr;
    };
  if (!bind(lib.heif_context_add_generic_metadata, "heif_context_add_generic_metadata")) return nullptr;
  if (!bind(lib.heif_context_alloc, "heif_context_alloc")) return nullptr;
  if (!bind(lib.heif_context_encode_image, "heif_context_encode_image")) return nullptr;
  if (!bind(lib.heif_context_free, "heif_context_free")) return nullptr;
  if (!bind(lib.heif_context_get_encoder_for_format, "heif_context_get_encoder_for_format")) return nullptr;
  if (!bind(lib.heif_context_get_primary_image_handle, "heif_context_get_primary_image_handle")) return nullptr;
  if (!bind(lib.heif_context_read_from_memory_without_copy, "heif_context_read_from_memory_without_copy")) return nullptr;
  if (!bind(lib.heif_context_set_maximum_image_size_limit, "heif_context_set_maximum_image_size_limit")) return nullptr;
  if (!bind(lib.heif_context_write, "heif_context_write")) return nullptr;
  if (!bind(lib.heif_decode_image, "heif_decode_image")) return nullptr;
  if (!bind(lib.heif_encoder_release, "heif_encoder_release")) return nullptr;
  if (!bind(lib.heif_encoder_set_lossy_quality, "heif_encoder_set_lossy_quality")) return nullptr;
  if (!bind(lib.heif_encoder_set_parameter, "heif_encoder_set_parameter")) return nullptr;
  if (!bind(lib.heif_have_encoder_for_format, "heif_have_encoder_for_format")) return nullptr;
  if (!bind(lib.heif_image_add_plane, "heif_image_add_plane")) return nullptr;
  if (!bind(lib.heif_image_create, "heif_image_create")) return nullptr;
  if (!bind(lib.heif_image_get_height, "heif_image_get_height")) return nullptr;
  if (!bind(lib.heif_image_get_plane, "heif_image_get_plane")) return nullptr;
  if (!bind(lib.heif_image_get_plane_readonly, "heif_image_get_plane_readonly")) return nullptr;
  if (!bind(lib.heif_image_get_width, "heif_image_get_width")) return nullptr;
  if (!bind(lib.heif_image_handle_get_list_of_metadata_block_IDs, "heif_image_handle_get_list_of_metadata_block_IDs")) return nullptr;
  if (!bind(lib.heif_image_handle_get_metadata, "heif_image_handle_get_metadata")) return nullptr;
  if (!bind(lib.heif_image_handle_get_metadata_content_type, "heif_image_handle_get_metadata_content_type")) return nullptr;
  if (!bind(lib.heif_image_handle_get_metadata_size, "heif_image_handle_get_metadata_size")) return nullptr;
  if (!bind(lib.heif_image_handle_release, "heif_image_handle_release")) return nullptr;
  if (!bind(lib.heif_image_release, "heif_image_release")) return nullptr;
    return &lib;
  }
};

constexpr double metresPerInch = 0.0254;
// Bounds on what a frame may claim to be, so that damaged bytes cannot ask for
// gigabytes: no side over 16384 pixels and no more than 8K x 8K in all.
constexpr std::uint32_t maxSide = 16384;
constexpr std::uint64_t maxPixels = 8192ull * 8192ull;

bool isPNG(const Bytes& b) { return b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0; }

// An ISO base-media file: "ftyp" at offset 4.
bool isHEIF(const Bytes& b) { return b.size() >= 12 && std::memcmp(b.data() + 4, "ftyp", 4) == 0; }

struct ReadCursor {
  const Bytes* bytes;
  std::size_t at = 0;
};

void readFromCursor(png_structp png, png_bytep out, png_size_t length) {
  auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
  if (cursor->bytes->size() - cursor->at < length) png_error(png, "truncated");
  std::memcpy(out, cursor->bytes->data() + cursor->at, length);
  cursor->at += length;
}

void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// libpng reports errors by longjmp; keep every C++ object with a destructor outside
// the frames it may jump over.
std::optional<ImageCodec::Decoded> decodePNG(const Bytes& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  if (image.width == 0 || image.height == 0 || image.width > maxSide || image.height > maxSide ||
      std::uint64_t(image.width) * image.height > maxPixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  ImageCodec::Decoded out;
  out.image.width = image.width;
  out.image.height = image.height;
  out.image.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.image.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The simplified reader does not expose pHYs; read it with the full reader.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  ReadCursor cursor{&bytes, 0};
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_set_read_fn(png, &cursor, readFromCursor);
    png_read_info(png, info);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0)
      out.dpi = resX * metresPerInch;
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  return out;
}

std::optional<ImageCodec::Decoded> decodeHEIF(const Bytes& bytes) {
  const HeifLibrary* heif = HeifLibrary::get();
  if (heif == nullptr) return std::nullopt;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif->heif_context_alloc(), heif->heif_context_free);
  if (!ctx) return std::nullopt;
  heif->heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(maxSide));
  if (heif->heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok)
    return std::nullopt;
  heif_image_handle* rawHandle = nullptr;
  if (heif->heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif->heif_image_handle_release);
  heif_image* rawImage = nullptr;
  if (heif->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
      heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif->heif_image_release);
  int stride = 0;
  const std::uint8_t* plane = heif->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  int w = heif->heif_image_get_width(image.get(), heif_channel_interleaved);
  int h = heif->heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > maxPixels) return std::nullopt;
  ImageCodec::Decoded out;
  out.image.width = w;
  out.image.height = h;
  out.image.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.image.pixels.data() + static_cast<std::size_t>(y) * w * 3, plane + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(w) * 3);
  // HEIF has no resolution field of its own; ours rides in an XMP-free "dpi" item
  // written by encodeHEIC (see there). Read it back when present.
  heif_item_id ids[4];
  int n = heif->heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", ids, 4);
  for (int i = 0; i < n; ++i) {
    const char* ct = heif->heif_image_handle_get_metadata_content_type(handle.get(), ids[i]);
    if (!ct || std::strcmp(ct, "application/x-quorvan-dpi") != 0) continue;
    std::size_t size = heif->heif_image_handle_get_metadata_size(handle.get(), ids[i]);
    if (size == 0 || size > 32) continue;
    char text[33] = {};
    if (heif->heif_image_handle_get_metadata(handle.get(), ids[i], text).code != heif_error_Ok) continue;
    double dpi = std::atof(text);
    if (dpi > 0) out.dpi = dpi;
  }
  return out;
}

heif_error writeToBytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

namespace ImageCodec {

namespace {

// "QVRAWRGB", then width, height and the resolution in thousandths of a dot per inch,
// each four bytes little-endian.
constexpr std::uint8_t rawSignature[8] = {'Q', 'V', 'R', 'A', 'W', 'R', 'G', 'B'};
constexpr std::size_t rawHeader = 20;
constexpr std::uint64_t rawMaxPixels = 1ull << 28;

void putU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return v;
}

struct RawShape {
  std::int64_t width = 0, height = 0;
  double dpi = 72;
};

std::optional<RawShape> rawShape(const Bytes& bytes) {
  if (bytes.size() < rawHeader || std::memcmp(bytes.data(), rawSignature, sizeof rawSignature) != 0) return std::nullopt;
  RawShape shape{getU32(bytes.data() + 8), getU32(bytes.data() + 12), getU32(bytes.data() + 16) / 1000.0};
  const auto pixels = static_cast<std::uint64_t>(shape.width) * static_cast<std::uint64_t>(shape.height);
  if (shape.width <= 0 || shape.height <= 0 || pixels > rawMaxPixels) return std::nullopt;
  if (bytes.size() != rawHeader + pixels * 3) return std::nullopt;
  if (!(shape.dpi > 0)) shape.dpi = 72;
  return shape;
}

}  // namespace

std::optional<Decoded> decode(const Bytes& bytes) {
  if (isPNG(bytes)) return decodePNG(bytes);
  if (isHEIF(bytes)) return decodeHEIF(bytes);
  if (auto shape = rawShape(bytes)) {
    Decoded out;
    out.image.width = shape->width;
    out.image.height = shape->height;
    out.image.pixels.assign(bytes.begin() + rawHeader, bytes.end());
    out.dpi = shape->dpi;
    return out;
  }
  return std::nullopt;
}

std::size_t startRaw(Bytes& out, std::int64_t width, std::int64_t height, double dpi) {
  width = std::clamp<std::int64_t>(width, 0, 0xffffffffLL);
  height = std::clamp<std::int64_t>(height, 0, 0xffffffffLL);
  out.resize(rawHeader + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::memcpy(out.data(), rawSignature, sizeof rawSignature);
  putU32(out.data() + 8, static_cast<std::uint32_t>(width));
  putU32(out.data() + 12, static_cast<std::uint32_t>(height));
  putU32(out.data() + 16, static_cast<std::uint32_t>(std::clamp(std::lround(dpi * 1000), 0L, 0xffffffffL)));
  return rawHeader;
}

Bytes encodeRaw(const RgbImage& image, double dpi) {
  Bytes out;
  const std::size_t at = startRaw(out, image.width, image.height, dpi);
  // An image with no pixels has no buffer: memcpy must never see its null pointer.
  const std::size_t bytes = std::min(image.pixels.size(), out.size() - at);
  if (bytes > 0) std::memcpy(out.data() + at, image.pixels.data(), bytes);
  return out;
}

bool isRaw(const Bytes& bytes) { return rawShape(bytes).has_value(); }

std::optional<Bytes> bankable(const Bytes& frame, double quality) {
  const bool signed_ = frame.size() >= sizeof rawSignature && std::memcmp(frame.data(), rawSignature, sizeof rawSignature) == 0;
  if (!signed_) return frame;
  // A raw frame that does not hold together is never stored as it is.
  if (!isRaw(frame)) return std::nullopt;
  auto decoded = decode(frame);
  if (!decoded || decoded->image.empty()) return std::nullopt;
  return encodeFrame(decoded->image, quality, decoded->dpi);
}

std::optional<Bytes> encodePNG(const RgbImage& image, double dpi) {
  if (image.empty()) return std::nullopt;
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // set after setjmp, read after a possible longjmp
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_set_write_fn(png, &out, appendToBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    auto perMetre = static_cast<png_uint_32>(std::lround(dpi / metresPerInch));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (std::int64_t y = 0; y < image.height; ++y)
      png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * image.width * 3));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<Bytes> encodeHEIC(const RgbImage& image, double quality, double dpi) {
  if (image.empty() || image.width > 16384 || image.height > 16384) return std::nullopt;
  const HeifLibrary* heif = HeifLibrary::get();
  if (heif == nullptr) return std::nullopt;
  if (!heif->heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif->heif_context_alloc(), heif->heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  if (heif->heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif->heif_encoder_release);
  heif->heif_encoder_set_lossy_quality(encoder.get(), static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
  heif->heif_encoder_set_parameter(encoder.get(), "preset", "ultrafast");
  // x265 builds a whole encoder for each picture: by default a worker pool of one
  // thread per core, several frame encoders and lookahead slices, each thread with its
  // own analysis buffers, all made and torn down again for one still frame. That setup
  // cost several times the encoding of a small frame (a 320-pixel probe, a meeting
  // window every two seconds). One worker, one frame encoder and an unsliced lookahead
  // give the same bitstream for a single picture at a fraction of the CPU. An encoder
  // other than x265 refuses these names, which leaves it as it was.
  heif->heif_encoder_set_parameter(encoder.get(), "x265:pools", "1");
  heif->heif_encoder_set_parameter(encoder.get(), "x265:frame-threads", "1");
  heif->heif_encoder_set_parameter(encoder.get(), "x265:lookahead-slices", "0");
  heif_image* rawImage = nullptr;
  auto w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  if (heif->heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code != heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> heifImage(rawImage, heif->heif_image_release);
  if (heif->heif_image_add_plane(heifImage.get(), heif_channel_interleaved, w, h, 8).code != heif_error_Ok)
    return std::nullopt;
  int stride = 0;
  std::uint8_t* plane = heif->heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y)
    std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, image.pixels.data() + static_cast<std::size_t>(y) * w * 3,
                static_cast<std::size_t>(w) * 3);
  heif_image_handle* rawHandle = nullptr;
  if (heif->heif_context_encode_image(ctx.get(), heifImage.get(), encoder.get(), nullptr, &rawHandle).code != heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif->heif_image_handle_release);
  // HEIF carries no DPI field; the capture scale travels as a small metadata item.
  char text[32];
  int len = std::snprintf(text, sizeof text, "%.4f", dpi);
  heif->heif_context_add_generic_metadata(ctx.get(), handle.get(), text, len, "mime", "application/x-quorvan-dpi");
  Bytes out;
  heif_writer writer{1, writeToBytes};
  if (heif->heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok || out.empty()) return std::nullopt;
  return out;
}

std::optional<Bytes> encodeFrame(const RgbImage& image, double quality, double dpi) {
  if (auto heic = encodeHEIC(image, quality, dpi)) return heic;
  return encodePNG(image, dpi);
}

RgbImage downscale(const RgbImage& image, std::int64_t width, std::int64_t height) {
  width = std::max<std::int64_t>(width, 1);
  height = std::max<std::int64_t>(height, 1);
  RgbImage out;
  if (image.empty()) return out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width * height * 3), 0);
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  // Per-axis spans: first source index, and the weight of each covered source index.
  struct Span {
    std::int64_t first = 0;
    std::vector<double> weights;
  };
  auto spans = [](std::int64_t outSize, std::int64_t inSize, double scale) {
    std::vector<Span> result(static_cast<std::size_t>(outSize));
    for (std::int64_t o = 0; o < outSize; ++o) {
      double a = o * scale, b = std::min<double>((o + 1) * scale, inSize);
      auto first = static_cast<std::int64_t>(std::floor(a));
      auto last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(b)), inSize);
      Span s;
      s.first = first;
      for (std::int64_t i = first; i < std::max(last, first + 1) && i < inSize; ++i) {
        double lo = std::max<double>(a, i), hi = std::min<double>(b, i + 1);
        s.weights.push_back(std::max(hi - lo, 0.0));
      }
      double total = 0;
      for (double wgt : s.weights) total += wgt;
      if (total <= 0) s.weights.assign(s.weights.size(), 1.0 / std::max<std::size_t>(s.weights.size(), 1));
      else for (double& wgt : s.weights) wgt /= total;
      result[static_cast<std::size_t>(o)] = std::move(s);
    }
    return result;
  };
  auto xs = spans(width, image.width, sx);
  auto ys = spans(height, image.height, sy);
  std::vector<double> row(static_cast<std::size_t>(width * 3));
  for (std::int64_t oy = 0; oy < height; ++oy) {
    std::fill(row.begin(), row.end(), 0.0);
    const auto& ySpan = ys[static_cast<std::size_t>(oy)];
    for (std::size_t k = 0; k < ySpan.weights.size(); ++k) {
      const std::uint8_t* src = image.pixels.data() + (ySpan.first + static_cast<std::int64_t>(k)) * image.width * 3;
      double wy = ySpan.weights[k];
      for (std::int64_t ox = 0; ox < width; ++ox) {
        const auto& xSpan = xs[static_cast<std::size_t>(ox)];
        double r = 0, g = 0, b = 0;
        for (std::size_t j = 0; j < xSpan.weights.size(); ++j) {
          const std::uint8_t* p = src + (xSpan.first + static_cast<std::int64_t>(j)) * 3;
          double wx = xSpan.weights[j];
          r += p[0] * wx;
          g += p[1] * wx;
          b += p[2] * wx;
        }
        row[static_cast<std::size_t>(ox * 3)] += r * wy;
        row[static_cast<std::size_t>(ox * 3 + 1)] += g * wy;
        row[static_cast<std::size_t>(ox * 3 + 2)] += b * wy;
      }
    }
    std::uint8_t* dst = out.pixels.data() + oy * width * 3;
    for (std::int64_t i = 0; i < width * 3; ++i)
      dst[i] = static_cast<std::uint8_t>(std::clamp(std::lround(row[static_cast<std::size_t>(i)]), 0L, 255L));
  }
  return out;
}

std::vector<std::uint8_t> grey(const RgbImage& image, std::int64_t grid) {
  RgbImage small = downscale(image, grid, grid);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(grid * grid));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* p = small.pixels.data() + i * 3;
    out[i] = static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
  return out;
}

}  // namespace ImageCodec
}  // namespace quorvan::platform
