#include "QuorvanEditorFaces/EditorRulesModel.h"

#include <algorithm>
#include <charconv>

#include "QuorvanFoundations/Text.h"

namespace quorvan::editor {

namespace {

constexpr std::string_view kMarker = "\xC2\xB7m:";  // "·m:"
constexpr std::string_view kDot = "\xC2\xB7";       // "·"

}  // namespace

// ---- costs ----

std::int64_t EditorRulesCost::estimatedTokens(std::string_view t) {
  return static_cast<std::int64_t>((text::characterCount(t) + 3) / 4);
}

EditorRulesCost EditorRulesCost::inlineTier(const EditorRulesCard& card) {
  if (card.inlineLines.empty()) return {};
  std::string rendered;
  std::optional<std::string> last;
  for (const auto& line : card.inlineLines) {
    std::string heading = EditorRulesCard::inlineHeading(line.scope.value_or("/"));
    if (!last || *last != heading) {
      rendered += heading + "\n";
      last = heading;
    }
    rendered += "- " + line.text + "  " + std::string(kMarker) + line.id + std::string(kDot) + "\n";
  }
  return {static_cast<std::int64_t>(card.inlineLines.size()), estimatedTokens(rendered)};
}

EditorRulesCost EditorRulesCost::wholeCard(const EditorRulesCard& card) {
  return {static_cast<std::int64_t>(card.inlineLines.size()), estimatedTokens(card.raw)};
}


// ---- placements and the composer ----

namespace EditorPlacement {

std::string label(const EditorRulePlacement& p) { return p.file ? *p.file : std::string(RuleComposerRules::inlineLabel); }

bool isLegal(const EditorRulePlacement& p) { return !p.file || EditorRulesFiles::legalName(*p.file); }

std::map<std::string, std::string> filters(const EditorRulePlacement& p) {
  if (!p.file) return {};
  return {{std::string(EditorRulesFiles::rulesFileKey), *p.file}};
}

}  // namespace EditorPlacement

namespace RuleComposerRules {

bool canSave(std::string_view ruleText, std::string_view why, const std::optional<EditorRulePlacement>& pick) {
  if (text::trimmed(ruleText, text::Trim::spacesAndTabs).empty()) return false;
  if (text::trimmed(why, text::Trim::spacesAndTabs).empty()) return false;
  return pick && EditorPlacement::isLegal(*pick);
}

std::optional<EditorRulePlacement> afterInventedChange(const std::optional<EditorRulePlacement>& pick,
                                                       const std::vector<std::string>& known,
                                                       const std::string& invented) {
  bool follows = !pick || (pick->file && std::find(known.begin(), known.end(), *pick->file) == known.end());
  if (!follows) return pick;
  if (invented.empty()) return std::nullopt;
  return EditorPlacement::file(invented);
}

}  // namespace RuleComposerRules

// ---- the rules face's texts ----

namespace RulesFaceRules {

std::vector<std::string> pickable(const std::optional<EditorRulesCard>& card, std::string_view scope) {
  std::vector<std::string> out;
  if (!card) return out;
  bool pathShaped = card->isNewShape();
  for (const auto& f : card->files)
    if (!pathShaped || f.scope == scope) out.push_back(f.name);
  return out;
}

bool matches(const EditorRuleLine& line, std::string_view term) {
  if (term.empty()) return true;
  return text::lower(line.text).find(text::lower(term)) != std::string::npos;
}

bool nothingMatches(const std::vector<EditorRuleFileGroup>& groups, std::string_view term) {
  if (groups.empty() || term.empty()) return false;
  for (const auto& g : groups)
    for (const auto& r : g.rules)
      if (matches(r, term)) return false;
  return true;
}

std::string costLine(const EditorRulesCost& cost) {
  return std::to_string(cost.rules) + " " + (cost.rules == 1 ? "rule" : "rules") + " \xC2\xB7 ~" +
         std::to_string(cost.tokens) + " tokens riding every prompt";
}

std::string wholeCardNote(const EditorRulesCard& card) {
  return "The whole card \xE2\x80\x94 these lines plus the fetch index below \xE2\x80\x94 is ~" +
         std::to_string(EditorRulesCost::wholeCard(card).tokens) +
         " tokens. Token counts are estimated at four characters each, the same way the compiler estimates them.";
}

std::string stackLabel(std::size_t index, std::size_t count) {
  if (index == 0) return "injected first";
  if (index + 1 == count) return "nearest the prompt";
  return "";
}

std::string overflowNote(std::int64_t overflow) {
  return std::to_string(overflow) + " deeper " + (overflow == 1 ? "rule" : "rules") +
         " were dropped by the daemon\xE2\x80\x99s sanity ceiling \xE2\x80\x94 the shallow ones survive.";
}

std::string filedTitle(std::string_view scope) {
  return scope == "/" ? "Rules filed at every scope" : "Rules filed here";
}

std::optional<std::string> filedNote(const std::vector<EditorRuleFileGroup>& groups, std::string_view scope,
                                     std::string_view term) {
  if (groups.empty())
    return std::string(scope == "/" ? "No rules are filed anywhere yet." : "No rules are filed at this scope.");
  if (nothingMatches(groups, term))
    return "Nothing matches \xE2\x80\x9C" + std::string(term) + "\xE2\x80\x9D in the rules filed here.";
  return std::nullopt;
}

std::string tierNote(EditorRuleTier tier) {
  switch (tier) {
    case EditorRuleTier::inlineTier:
      return "no rules module \xE2\x80\x94 these ride every prompt, verbatim";
    case EditorRuleTier::undelivered:
      return "the tag says nothing Quorvan can read \xE2\x80\x94 these reach no session";
    case EditorRuleTier::legacy:
      return std::string(EditorRulesFiles::legacyNote);
    case EditorRuleTier::file:
      return "";
  }
  return "";
}

std::string modulesExplanation(const EditorRulesCard& card) {
  return "Compiled under " + card.root +
         ". A rules module is read when its sentence matches the work; the rev is the freshness signal \xE2\x80\x94 "
         "same rev, the cached read still stands. One rules module is one scope\xE2\x80\x99s rules, so a shallower "
         "one and a deeper one may share a name.";
}

}  // namespace RulesFaceRules

}  // namespace quorvan::editor
