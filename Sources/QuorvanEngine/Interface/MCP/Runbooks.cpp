#include "QuorvanEngine/Interface/MCP/Runbooks.h"

#include "QuorvanFoundations/FileSeam.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unicode/utf8.h>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {
namespace {

constexpr std::string_view kSeparator = " \xC2\xB7 ";  // space, middle dot, space

std::string trimmed(std::string_view s) { return text::wellFormed(text::trimmed(s, text::Trim::spacesAndTabs)); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

}  // namespace

std::string Runbooks::Fault::message() const {
  if (kind == Case::malformed) return "the runbook '" + file + "' is damaged in this build \xE2\x80\x94 its header does not parse";
  return "runbooks aren't installed in this build";
}

std::optional<std::string> Runbooks::directory(const std::optional<std::string>& bundle) {
  if (!bundle) return std::nullopt;
  return *bundle + "/" + std::string(directoryName);
}

std::optional<std::string> Runbooks::headerValue(std::string_view line, std::string_view key) {
  const std::string t = trimmed(line);
  if (!startsWith(t, "<!--") || !endsWith(t, "-->") || text::characterCount(t) <= 7) return std::nullopt;
  const std::string inner = trimmed(std::string_view(t).substr(4, t.size() - 7));
  if (inner.find("--") != std::string::npos) return std::nullopt;
  const std::string prefix = std::string(key) + ":";
  if (!startsWith(inner, prefix)) return std::nullopt;
  std::string value = trimmed(std::string_view(inner).substr(prefix.size()));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::pair<std::string, std::int64_t>> Runbooks::nameAndRev(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto at = value.find(kSeparator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(value.substr(start));
      break;
    }
    pieces.push_back(value.substr(start, at - start));
    start = at + kSeparator.size();
  }
  if (pieces.size() != 2) return std::nullopt;
  std::string name = trimmed(pieces[0]);
  if (name.empty()) return std::nullopt;
  const std::string second = trimmed(pieces[1]);
  if (!startsWith(second, "rev ")) return std::nullopt;
  auto rev = parseDecimalInt64(trimmed(std::string_view(second).substr(4)));
  if (!rev || *rev <= 0) return std::nullopt;
  return std::make_pair(std::move(name), *rev);
}

std::optional<Runbooks::Book> Runbooks::parse(std::string_view text, std::string_view stem) {
  const auto lines = splitLines(text);
  if (lines.size() < 2) return std::nullopt;
  auto header = headerValue(lines[0], "runbook");
  if (!header) return std::nullopt;
  auto nr = nameAndRev(*header);
  if (!nr || nr->first != stem) return std::nullopt;
  auto when = headerValue(lines[1], "when");
  if (!when) return std::nullopt;
  std::size_t i = 2;
  while (i < lines.size() && trimmed(lines[i]).empty()) ++i;
  std::string body;
  for (std::size_t k = i; k < lines.size(); ++k) {
    if (k > i) body += '\n';
    body += lines[k];
  }
  return Book{nr->first, nr->second, *when, body};
}

std::variant<std::vector<Runbooks::Book>, Runbooks::Fault> Runbooks::books(const std::string& folder) {
  namespace fs = std::filesystem;
  // A folder that cannot be listed, or fails part-way through, is not installed.
  auto listed = FileSeam::current().listFolder(folder);
  if (!listed) return Fault{Fault::Case::notInstalled, {}};
  std::vector<std::string> names;
  for (auto& name : *listed)
    if (fs::path(name).extension() == ".md") names.push_back(std::move(name));
  if (names.empty()) return Fault{Fault::Case::notInstalled, {}};
  std::sort(names.begin(), names.end());
  std::vector<Book> out;
  for (const auto& name : names) {
    const std::string stem = name.substr(0, name.size() - 3);
    std::ifstream in(fs::path(folder) / name, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // A file that is not UTF-8 text is as damaged as one whose header does not parse.
    auto book = in && text::isValidUtf8(text.str()) ? parse(text.str(), stem) : std::nullopt;
    if (!book) return Fault{Fault::Case::malformed, stem};
    out.push_back(std::move(*book));
  }
  return out;
}

std::string Runbooks::file(const Book& book) {
  return "<!-- runbook: " + book.name + std::string(kSeparator) + "rev " + std::to_string(book.rev) + " -->\n" +
         "<!-- when: " + book.when + " -->\n\n" + book.body;
}

}  // namespace quorvan::engine
