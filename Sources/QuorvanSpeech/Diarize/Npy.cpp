#include "QuorvanSpeech/Diarize/Npy.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "QuorvanFoundations/Text.h"

namespace quorvan::speech::Npy {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw NpyError("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
T little(const std::string& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);  // this platform is little-endian, as the files are
  return v;
}

std::int64_t product(const std::vector<std::int64_t>& shape) {
  std::int64_t n = 1;
  for (auto d : shape) {
    if (d < 0 || (d != 0 && n > INT64_MAX / d)) throw NpyError("bad shape");
    n *= d;
  }
  return n;
}

}  // namespace

Header parseHeader(const std::string& b) {
  if (b.size() < 10 || static_cast<unsigned char>(b[0]) != 0x93) throw NpyError("not an NPY file");
  Header h;
  std::size_t len = 0, start = 0;
  if (b[6] == 1) {
    len = little<std::uint16_t>(b, 8);
    start = 10;
  } else {
    if (b.size() < 12) throw NpyError("not an NPY file");
    len = little<std::uint32_t>(b, 8);
    start = 12;
  }
  if (start + len > b.size()) throw NpyError("NPY header runs past the end of the file");
  const std::string text = b.substr(start, len);
  for (unsigned char c : text)
    if (c > 127) throw NpyError("NPY header is not ASCII");
  h.dataOffset = std::int64_t(start + len);
  if (const auto k = text.find("'descr':"); k != std::string::npos) {
    const auto q1 = text.find('\'', k + 8);
    const auto q2 = q1 == std::string::npos ? q1 : text.find('\'', q1 + 1);
    if (q2 != std::string::npos) h.descr = text.substr(q1 + 1, q2 - q1 - 1);
  }
  h.fortranOrder = text.find("'fortran_order': True") != std::string::npos;
  if (const auto k = text.find("'shape':"); k != std::string::npos) {
    const std::string rest = text.substr(k + 8);
    const auto open = rest.find('('), close = rest.find(')');
    if (open != std::string::npos && close != std::string::npos) {
      if (close < open) throw NpyError("malformed NPY shape");
      std::stringstream parts(rest.substr(open + 1, close - open - 1));
      std::string piece;
      while (std::getline(parts, piece, ',')) {
        const auto t = std::string(text::trimmed(piece));
        if (t.empty()) continue;
        try {
          std::size_t used = 0;
          const long long v = std::stoll(t, &used);
          if (used == t.size()) h.shape.push_back(v);
        } catch (const std::exception&) {
        }
      }
    }
  }
  return h;
}

Matrix loadMatrix(const std::string& path) {
  const std::string b = readAll(path);
  const Header h = parseHeader(b);
  if (h.fortranOrder) throw NpyError("Fortran-ordered NPY files are not read");
  const std::int64_t rows = h.shape.empty() ? 1 : h.shape[0];
  const std::int64_t cols = h.shape.size() >= 2 ? h.shape[1] : 1;
  const std::int64_t count = product({rows, cols});
  std::size_t width = 0;
  if (h.descr == "<f4") width = 4;
  else if (h.descr == "<f8") width = 8;
  else throw NpyError("unsupported descr " + h.descr);
  if (std::size_t(h.dataOffset) + std::size_t(count) * width > b.size()) throw NpyError("NPY payload is short");
  std::vector<float> data(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t(h.dataOffset) + std::size_t(i) * width;
    data[std::size_t(i)] = width == 4 ? little<float>(b, at) : static_cast<float>(little<double>(b, at));
  }
  return Matrix(rows, cols, std::move(data));
}

std::vector<std::int64_t> loadInts(const std::string& path) {
  const std::string b = readAll(path);
  const Header h = parseHeader(b);
  const std::int64_t count = product(h.shape);
  std::size_t width = 0;
  if (h.descr == "<i8") width = 8;
  else if (h.descr == "<i4") width = 4;
  else throw NpyError("unsupported int descr " + h.descr);
  if (std::size_t(h.dataOffset) + std::size_t(count) * width > b.size()) throw NpyError("NPY payload is short");
  std::vector<std::int64_t> out(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t(h.dataOffset) + std::size_t(i) * width;
    out[std::size_t(i)] = width == 8 ? little<std::int64_t>(b, at) : little<std::int32_t>(b, at);
  }
  return out;
}

void saveMatrix(const Matrix& m, const std::string& path) {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(m.rows) + ", " +
                       std::to_string(m.cols) + "), }";
  const std::size_t pad = (64 - (header.size() + 11) % 64) % 64;
  header.append(pad, ' ');
  header += '\n';
  if (header.size() > 65535) throw NpyError("NPY header too long");
  std::string out = "\x93NUMPY";
  out += char(1);
  out += char(0);
  out += char(header.size() & 0xff);
  out += char(header.size() >> 8);
  out += header;
  out.append(reinterpret_cast<const char*>(m.data.data()), m.data.size() * sizeof(float));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), std::streamsize(out.size()));
  if (!f) throw NpyError("cannot write " + path);
}

}  // namespace quorvan::speech::Npy
