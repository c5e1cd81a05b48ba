#include "Migrations/Checksum.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::migrations::Checksum {

namespace {
bool isHexCharacter(const std::string& g) {
  return g.size() == 1 && ((g[0] >= '0' && g[0] <= '9') || (g[0] >= 'a' && g[0] <= 'f'));
}
}  // namespace

std::string placeholder() { return std::string(hexWidth, '0'); }

std::string canonical(std::string_view text) {
  const auto chars = text::graphemes(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = chars.size();
  while (i < n) {
    bool run = i + hexWidth <= n;
    for (std::size_t k = 0; run && k < hexWidth; ++k) run = isHexCharacter(chars[i + k]);
    if (run) {
      out += placeholder();
      i += hexWidth;
    } else {
      out += chars[i];
      ++i;
    }
  }
  return out;
}

std::string sha256(std::string_view bytes) { return engine::Sha256::hex(bytes); }

std::string ofFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SystemError(errno ? errno : ENOENT, "cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  if (!text::isValidUtf8(bytes)) throw InvalidArgument(path + " is not UTF-8 text");
  return sha256(canonical(bytes));
}

}  // namespace quorvan::migrations::Checksum
