#include "QuorvanConnectors/Cursor/CursorVersion.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanConnectors/ConfigFile/JSONText.h"
#include "QuorvanConnectors/HookCommand.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors::CursorVersion {

namespace {

std::optional<std::string> execProgram(const std::string& desktop) {
  const FileRead r = ConfigRead::read(desktop, 1 << 20);
  if (!r.present()) return std::nullopt;
  std::size_t at = 0;
  while (at < r.bytes.size()) {
    std::size_t end = r.bytes.find('\n', at);
    if (end == std::string::npos) end = r.bytes.size();
    const std::string line = r.bytes.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Exec=", 0) != 0) continue;
    std::string rest = line.substr(5);
    // The program is the first word, possibly in double quotes.
    if (!rest.empty() && rest.front() == '"') {
      const auto close = rest.find('"', 1);
      if (close == std::string::npos) return std::nullopt;
      return rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(' '));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> installation(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    auto names = engine::FileSeam::current().listFolder(folder);
    if (!names) continue;
    std::sort(names->begin(), names->end());
    for (const auto& n : *names) {
      if (text::lower(n).find("cursor") == std::string::npos || n.size() < 8 ||
          n.compare(n.size() - 8, 8, ".desktop") != 0)
        continue;
      const auto program = execProgram(folder + "/" + n);
      if (!program || program->empty() || program->front() != '/') continue;
      if (text::lower(*program).find(".appimage") != std::string::npos) continue;  // no fixed folder to read
      char real[PATH_MAX];
      if (!::realpath(program->c_str(), real)) continue;
      const std::string dir = ConfigPath::folderOf(real);
      if (ConfigRead::read(dir + "/resources/app/package.json", 1 << 20).present()) return dir;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read(const std::optional<std::string>& installation) {
  if (!installation) return std::nullopt;
  const FileRead r = ConfigRead::read(*installation + "/resources/app/package.json", 4 << 20);
  if (!r.present()) return std::nullopt;
  try {
    const JSONNode root = JSONText::scan(r.bytes, JSONDialect::json);
    const JSONMember* v = root.isObject() ? root.member("version") : nullptr;
    if (!v || !v->value.isString() || text::trimmed(v->value.text).empty()) return std::nullopt;
    return v->value.text;
  } catch (const JSONTextError&) {
    return std::nullopt;
  }
}

}  // namespace quorvan::connectors::CursorVersion
