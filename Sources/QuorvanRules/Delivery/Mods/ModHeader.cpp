#include "QuorvanRules/Delivery/Mods/ModHeader.h"

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::rules {
namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find('\n', start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string_view trimTabs(std::string_view s) { return text::trimmed(s, text::Trim::spacesAndTabs); }
bool blank(std::string_view line) { return trimTabs(line).empty(); }
bool isFence(std::string_view line) { return trimTabs(line) == ModHeader::fence; }

}  // namespace

const std::set<std::string>& ModHeader::knownFields() {
  static const std::set<std::string> known{"trigger", "tools", "max-mutations", "hint",
                                           "harness", "harness-args", "consent", "sandbox", "reads"};
  return known;
}

std::optional<std::string> ModHeader::key(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto k = text::lower(trimTabs(line.substr(0, colon)));
  if (!knownFields().count(k)) return std::nullopt;
  return k;
}

ModHeader ModHeader::parse(std::string_view textIn) {
  auto ls = lines(textIn);
  std::size_t headerEnd = 0;
  std::optional<std::size_t> fenceAt;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (isFence(ls[i])) {
      fenceAt = i;
      break;
    }
  }
  bool fenced = false;
  if (fenceAt) {
    fenced = true;
    for (std::size_t i = 0; i < *fenceAt; ++i) {
      if (!blank(ls[i]) && !key(ls[i])) {
        fenced = false;
        break;
      }
    }
  }
  if (fenced) {
    headerEnd = *fenceAt;
  } else {
    while (headerEnd < ls.size() && !blank(ls[headerEnd]) && key(ls[headerEnd])) ++headerEnd;
  }
  ModHeader h;
  for (std::size_t i = 0; i < headerEnd; ++i) {
    if (blank(ls[i])) continue;
    auto k = *key(ls[i]);
    auto value = std::string(trimTabs(ls[i].substr(ls[i].find(':') + 1)));
    if (h.fields.count(k)) {
      h.duplicated.insert(k);
    } else {
      h.fields.emplace(k, std::move(value));
    }
  }
  std::size_t bodyStart = headerEnd;
  if (bodyStart < ls.size() && isFence(ls[bodyStart])) ++bodyStart;
  while (bodyStart < ls.size() && blank(ls[bodyStart])) ++bodyStart;
  for (std::size_t i = bodyStart; i < ls.size(); ++i) {
    if (i > bodyStart) h.body += '\n';
    h.body += ls[i];
  }
  return h;
}

std::optional<std::string> ModHeader::field(const std::string& k) const {
  auto it = fields.find(k);
  if (it == fields.end()) return std::nullopt;
  auto v = trimTabs(it->second);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> ModHeader::list(const std::string& k) const {
  std::vector<std::string> out;
  auto v = field(k);
  if (!v) return out;
  std::string spaced = *v;
  for (auto& c : spaced)
    if (c == ',') c = ' ';
  for (auto w : text::words(spaced)) out.emplace_back(w);
  return out;
}

std::string ModHeader::uncommented(std::string_view value) {
  auto hash = value.find('#');
  if (hash != std::string_view::npos) value = value.substr(0, hash);
  return std::string(trimTabs(value));
}

std::string ModHeader::duplicatedRefusal(std::string_view k) {
  return std::string(k) +
         ": is written more than once in this header — the parser keeps the FIRST line and discards the rest, so "
         "two lines answering one question do not make a preference, they make a conflict. That resolution is safe "
         "but it is not readable: nothing in the file tells a reader (human or model) which of them was honoured. "
         "Delete the ones you did not mean, and leave the single line you did.";
}

std::optional<std::string> ModMemory::slug(std::string_view raw) { return engine::MemoryPath::legalKind(raw); }

namespace ModFileKinds {

std::string_view rawValue(ModFileKind kind) {
  switch (kind) {
    case ModFileKind::data: return "data";
    case ModFileKind::behavior: return "behavior";
    case ModFileKind::behaviour: return "behaviour";
    case ModFileKind::automation: return "automation";
  }
  return "data";
}

std::optional<ModFileKind> fromRaw(std::string_view raw) {
  for (auto k : {ModFileKind::data, ModFileKind::behavior, ModFileKind::behaviour, ModFileKind::automation})
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

std::optional<ModFileKind> of(std::string_view t) { return fromRaw(text::lower(text::trimmed(t))); }

bool isBehavior(ModFileKind kind) { return kind != ModFileKind::data; }

std::optional<std::string> compatBehaviorName(ModFileKind kind) {
  if (kind == ModFileKind::behaviour) return std::string("in-conversation");
  if (kind == ModFileKind::automation) return std::string("automation");
  return std::nullopt;
}

}  // namespace ModFileKinds

std::string oneLine(std::string_view t) {
  std::string out;
  for (auto w : text::words(t)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace quorvan::rules
