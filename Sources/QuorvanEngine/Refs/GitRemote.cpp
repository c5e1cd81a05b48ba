#include "QuorvanEngine/Refs/GitRemote.h"

#include <cctype>
#include <set>
#include <string>
#include <utility>

#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine::GitRemote {

namespace {

const std::set<std::string, std::less<>>& transports() {
  static const std::set<std::string, std::less<>> schemes{"ssh", "git", "http", "https"};
  return schemes;
}

std::optional<std::pair<std::string, std::string>> parseSCP(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view before = text.substr(0, colon);
  std::string_view path = text.substr(colon + 1);
  bool hadAt = before.find('@') != std::string_view::npos;
  std::string_view host = hadAt ? before.substr(before.rfind('@') + 1) : before;
  if (host.empty() || host.find('/') != std::string_view::npos || path.empty()) return std::nullopt;
  auto c = static_cast<unsigned char>(host[0]);
  if (host.size() == 1 && std::isalpha(c) && !hadAt && path.front() == '/') return std::nullopt;
  return std::make_pair(std::string(host), std::string(path));
}

std::optional<std::pair<std::string, std::string>> parseURL(std::string_view text) {
  auto uri = Uri::parse(text);
  if (!uri || !uri->scheme || !transports().count(reftext::asciiLower(*uri->scheme))) return std::nullopt;
  if (!uri->host || uri->host->empty()) return std::nullopt;
  return std::make_pair(*uri->host, reftext::percentDecode(uri->path));
}

}  // namespace

std::optional<RepoSlug> slug(std::string_view remote) {
  std::string_view text = reftext::trim(remote);
  if (text.empty()) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> parts;
  if (text.find("://") != std::string_view::npos) {
    parts = parseURL(text);
  } else {
    parts = parseSCP(text);
    if (!parts) parts = parseURL(text);
  }
  if (!parts) return std::nullopt;
  std::string_view path = parts->second;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (reftext::endsWith(path, ".git")) path.remove_suffix(4);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto segments = reftext::split(path, "/", true);
  if (segments.size() < 2) return std::nullopt;
  for (auto& s : segments) s = reftext::lower(s);
  return RepoSlug{reftext::lower(parts->first), segments.front(), segments.back(), text::joined(segments, "/")};
}

}  // namespace quorvan::engine::GitRemote
