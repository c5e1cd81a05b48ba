#include "QuorvanConnectors/Codex/CodexTrust.h"

#include <charconv>

namespace quorvan::connectors {

namespace {

std::optional<std::int64_t> decimal(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t == "-") return std::nullopt;
  if (t.front() == '-' && (t.size() < 2 || t[1] < '0' || t[1] > '9')) return std::nullopt;
  if (t.front() != '-' && (t.front() < '0' || t.front() > '9')) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

bool trustEndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<CodexTrustSlot> CodexTrustSlot::parse(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = key.find(':', start);
    parts.push_back(key.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 4) return std::nullopt;
  const auto index = decimal(parts[parts.size() - 1]);
  const auto group = decimal(parts[parts.size() - 2]);
  if (!index || !group) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i + 3 < parts.size(); ++i) path += (i ? ":" : "") + parts[i];
  if (path.empty()) return std::nullopt;
  return CodexTrustSlot{key, path, parts[parts.size() - 3], *group, *index};
}

std::optional<std::string> CodexTrust::recordedHash(const TOMLDocument& doc, const std::string& slot) {
  const TOMLTable* t = doc.table(tableName(slot));
  if (!t) return std::nullopt;
  for (const auto& e : doc.entriesOf(*t))
    if (e.key == TOMLKey{"trusted_hash"}) return e.text;
  return std::nullopt;
}

bool CodexTrust::isSwitchedOff(const TOMLDocument& doc, const std::string& slot) {
  const TOMLTable* t = doc.table(tableName(slot));
  if (!t) return false;
  for (const auto& e : doc.entriesOf(*t))
    if (e.key == TOMLKey{"enabled"} && e.raw == "false") return true;
  return false;
}

BlockFinding CodexTrust::find(const TOMLDocument* doc, const std::optional<CodexHookSite>& site) const {
  if (!doc) return BlockFinding::fileAbsent();
  if (!site) return BlockFinding::absent();
  const auto identity = site->identity();
  if (!identity)
    return BlockFinding::drifted({"the timeout on the Quorvan hook entry in " + paths_.hooksFile +
                                  " is not a whole number, so the identity Codex hashes cannot be computed"});
  const std::string hash = identity->trustedHash();
  const std::string slot = paths_.slotKey(site->group, site->entry);
  const auto recorded = recordedHash(*doc, slot);
  if (!recorded)
    return BlockFinding::drifted({"no trusted hash is recorded here for the Quorvan hook entry in " + paths_.hooksFile});
  if (*recorded != hash)
    return BlockFinding::drifted({"the trusted hash recorded here is " + *recorded + " and the Quorvan hook entry in " +
                                  paths_.hooksFile + " hashes to " + hash});
  if (isSwitchedOff(*doc, slot))
    return BlockFinding::drifted({"the hook switch recorded here is off, so Codex does not call the Quorvan hook entry in " +
                                  paths_.hooksFile});
  return BlockFinding::connected();
}

CodexTrust::Installed CodexTrust::installed(const std::string& bytes, const TOMLDocument& doc, const std::string& slot,
                                            const std::string& hash) const {
  Installed out;
  if (const TOMLTable* t = doc.table(tableName(slot))) {
    if (recordedHash(doc, slot) == hash) {
      out.bytes = bytes;
      return out;
    }
    auto [b, nl] = TOMLEdit::setKey(bytes, *t, doc.entriesOf(*t), "trusted_hash", TOMLText::quote(hash));
    out.bytes = std::move(b);
    out.appendedTrailingNewline = nl;
    return out;
  }
  auto r = TOMLEdit::setTable(bytes, tableName(slot), {{"trusted_hash", TOMLText::quote(hash)}});
  out.bytes = std::move(r.bytes);
  out.created = {Created::codexTrustTable};
  out.appendedTrailingNewline = r.appendedTrailingNewline;
  return out;
}

std::string CodexTrust::removed(const std::string& input, const std::vector<std::string>& slots) const {
  std::string bytes = input;
  for (const auto& slot : slots) {
    const TOMLDocument doc = TOMLText::scan(bytes);
    const TOMLTable* t = doc.table(tableName(slot));
    if (!t) continue;
    const auto lines = doc.entriesOf(*t);
    bool onlyHash = true;
    for (const auto& e : lines) onlyHash = onlyHash && e.key == TOMLKey{"trusted_hash"};
    if (onlyHash) {
      bytes = TOMLEdit::removeTable(bytes, tableName(slot));
      continue;
    }
    for (const auto& e : lines)
      if (e.key == TOMLKey{"trusted_hash"}) {
        bytes = TOMLEdit::removeKey(bytes, e);
        break;
      }
  }
  return bytes;
}

std::vector<CodexTrustSlot> CodexTrust::slots(const TOMLDocument& doc) const {
  std::vector<CodexTrustSlot> out;
  for (const auto& t : doc.tables) {
    if (t.isArrayElement || t.name.size() != 3 || t.name[0] != "hooks" || t.name[1] != "state") continue;
    auto s = CodexTrustSlot::parse(t.name[2]);
    if (s && s->hooksPath == paths_.trustPathBytes() && s->event == "user_prompt_submit") out.push_back(*s);
  }
  return out;
}

std::set<std::string> CodexTrust::knownHashes(const CodexHookIdentity& current, const std::vector<CodexHookSite>& sites) {
  std::set<std::string> out{current.trustedHash()};
  for (const auto& s : sites) {
    if (auto id = s.identity()) out.insert(id->trustedHash());
    if (s.command.rfind("python3 ", 0) != 0) continue;
    const std::string script = s.command.substr(8);
    if (script.empty() || script.find(' ') != std::string::npos || script.front() != '/') continue;
    const std::string folder = script.substr(0, script.rfind('/'));
    if (!trustEndsWith(folder, "/plumewick/quorvan/Scripts")) continue;
    for (const auto& legacy : CodexHookIdentity::legacyIdentities(folder, 3)) out.insert(legacy.trustedHash());
  }
  return out;
}

CodexTrust::Judgement CodexTrust::judge(const TOMLDocument& doc, const std::optional<std::string>& occupied,
                                        const std::set<std::string>& receiptSlots, const std::set<std::string>& known,
                                        const LiveIndex& liveIndex) const {
  Judgement j;
  for (const auto& s : slots(doc)) {
    if (occupied && *occupied == s.key) continue;
    if (receiptSlots.count(s.key)) {
      j.removable.push_back(s.key);
      continue;
    }
    const auto recorded = recordedHash(doc, s.key);
    if (!recorded || !known.count(*recorded)) continue;
    (liveIndex(s.group, s.index) ? j.kept : j.removable).push_back(s.key);
  }
  std::erase_if(j.removable, [&](const std::string& k) { return doc.table(tableName(k)) == nullptr; });
  return j;
}

}  // namespace quorvan::connectors
