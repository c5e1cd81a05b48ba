#include "QuorvanEngine/Refs/Channel.h"

#include <vector>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Refs/SlackTitle.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view kSlackClientHost = "app.slack.com";
constexpr std::string_view kSlackDomain = "slack.com";

bool channelID(std::string_view id) { return !id.empty() && (id.front() == 'C' || id.front() == 'G'); }

std::string slug(std::string_view s) {
  std::string l = reftext::lower(s);
  std::string t(reftext::trimHorizontal(l));
  std::string out;
  for (const auto& sc : reftext::scalars(t)) {
    std::string_view ch = std::string_view(t).substr(sc.begin, sc.end - sc.begin);
    if (sc.cp == ' ')
      out += '-';
    else if (reftext::isLetterOrDigit(sc.cp) || sc.cp == '-' || sc.cp == '/' || sc.cp == '_')
      out += ch;
  }
  return out;
}

std::optional<std::string> key(std::string_view platform, std::string_view workspace, std::string_view channel) {
  std::string w = slug(workspace), c = slug(channel);
  if (w.empty() || c.empty() || reftext::characterCount(w) > 40 || reftext::characterCount(c) > 60)
    return std::nullopt;
  return "channel:" + std::string(platform) + ":" + w + "/" + c;
}

}  // namespace

namespace Channel {

std::optional<ChannelRef> fromURL(std::string_view url) {
  auto uri = Uri::parse(reftext::trim(url));
  if (!uri || !uri->scheme || !uri->host) return std::nullopt;
  std::string scheme = reftext::asciiLower(*uri->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string host = reftext::lower(*uri->host);
  auto s = reftext::split(uri->path, "/", true);
  if (host == kSlackClientHost) {
    if (s.size() < 3 || s[0] != "client" || !channelID(s[2])) return std::nullopt;
    return ChannelRef{s[2], s[1]};
  }
  std::string suffix = "." + std::string(kSlackDomain);
  if (reftext::endsWith(host, suffix) && host.size() > suffix.size()) {
    if (s.size() < 2 || s[0] != "archives" || !channelID(s[1])) return std::nullopt;
    return ChannelRef{s[1], host.substr(0, host.size() - suffix.size())};
  }
  return std::nullopt;
}

std::optional<std::string> fromChatText(std::string_view text, std::string_view bundleID) {
  std::string_view line;
  bool found = false;
  std::size_t start = 0;
  auto sc = reftext::scalars(text);
  for (std::size_t i = 0; i <= sc.size(); ++i) {
    bool end = i == sc.size() || reftext::isLineBreak(sc[i].cp);
    if (!end) continue;
    std::size_t stop = i == sc.size() ? text.size() : sc[i].begin;
    if (stop > start) {
      line = text.substr(start, stop - start);
      found = true;
      break;
    }
    if (i < sc.size()) start = sc[i].end;
  }
  if (!found) return std::nullopt;
  line = reftext::trimHorizontal(line);
  if (line.empty()) return std::nullopt;

  if (AppTable::canonical(bundleID) == "discord") {
    if (std::size_t bar = line.find('|'); bar != std::string_view::npos) {
      std::string_view left = reftext::trimHorizontal(line.substr(0, bar));
      std::string_view right = reftext::trimHorizontal(line.substr(bar + 1));
      if (!reftext::startsWith(left, "#")) return std::nullopt;
      return key("discord", right, left.substr(1));
    }
    if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view left = reftext::trimHorizontal(line.substr(0, colon));
      std::string_view right = reftext::trimHorizontal(line.substr(colon + 1));
      if (reftext::contains(reftext::lower(left), "direct message")) return std::nullopt;
      if (reftext::startsWith(right, "#")) right.remove_prefix(1);
      return key("discord", left, right);
    }
    return std::nullopt;
  }
  if (AppTable::canonical(bundleID) == "slack") {
    auto p = SlackTitle::parse(line);
    if (!p || p->kind != SlackTitle::Kind::channel) return std::nullopt;
    return key("slack", p->workspace, p->names.front());
  }
  return std::nullopt;
}

}  // namespace Channel

namespace ChannelResolver {

std::optional<ChannelEntity> resolve(const ChannelRef& ref) {
  if (!ref.workspace || ref.workspace->empty()) return std::nullopt;
  return ChannelEntity{"channel:slack:" + *ref.workspace + ":" + ref.id, "company:slack:" + *ref.workspace};
}

}  // namespace ChannelResolver

}  // namespace quorvan::engine
