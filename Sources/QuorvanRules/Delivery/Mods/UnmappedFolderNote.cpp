#include "QuorvanRules/Delivery/Mods/UnmappedFolderNote.h"

#include <array>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::rules::UnmappedFolderNote {

namespace {

using engine::MemoryPath;

constexpr std::array<std::string_view, 4> kLetters{"(a)", "(b)", "(c)", "(d)"};

std::string joined(const std::vector<std::string>& pieces, std::string_view glue) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += glue;
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::string displayFolder(const std::string& folder, const std::string& home) {
  const std::string canon = MemoryPath::canonicalFolder(folder);
  const std::string canonHome = MemoryPath::canonicalFolder(home);
  if (canonHome != MemoryPath::root && canon.starts_with(canonHome + "/")) {
    return "~" + canon.substr(canonHome.size());
  }
  return canon;
}

bool parentHasNothingToOffer(const std::vector<std::string>& parentSegments, const std::string& home) {
  if (parentSegments.empty()) return true;
  if ("/" + joined(parentSegments, "/") == MemoryPath::canonicalFolder(home)) return true;
  if (parentSegments.size() == 2) {
    const std::string first = text::lower(parentSegments[0]);
    if (first == "users" || first == "home") return true;
  }
  return false;
}

std::optional<Card> card(const std::string& folder, const std::string& home) {
  const std::string canon = MemoryPath::canonicalFolder(folder);
  const std::string shown = displayFolder(folder, home);
  const auto segments = MemoryPath::segments(canon);
  if (segments.empty()) return std::nullopt;

  std::vector<std::string> offers;
  const std::string first = MemoryPath::normalize("/" + segments.back()).path;
  if (first != MemoryPath::root) {
    offers.push_back(first);
    if (segments.size() >= 2) {
      const std::string second =
          MemoryPath::normalize("/" + segments[segments.size() - 2] + "/" + segments.back()).path;
      const std::vector<std::string> parent(segments.begin(), segments.end() - 1);
      if (!parentHasNothingToOffer(parent, home) && second != first) offers.push_back(second);
    }
  }

  Card out;
  out.lines.push_back("This folder is not mapped to a Quorvan scope: " + shown);
  std::size_t letter = 0;
  for (const auto& offer : offers) {
    out.lines.push_back(std::string(kLetters[letter++]) + " " + shown + " \u2192 " + offer);
  }
  if (offers.size() == 1) out.pickLetters = std::string(kLetters[0]);
  if (offers.size() == 2) out.pickLetters = std::string(kLetters[0]) + " or " + std::string(kLetters[1]);
  out.elseLetter = std::string(kLetters[letter++]);
  out.explainLetter = std::string(kLetters[letter]);
  out.lines.push_back(out.elseLetter + " Something else");
  out.lines.push_back(out.explainLetter + " Explain what a scope is");
  out.lines.push_back("Don't worry, you can change it later.");
  return out;
}

std::optional<std::string> sentence(const std::string& folder, const std::string& home) {
  auto made = card(folder, home);
  if (!made) return std::nullopt;
  const std::string canon = MemoryPath::canonicalFolder(folder);
  std::string out = "Show the user this card, every line exactly as written, never as bullets or a list:\n" +
                    joined(made->lines, "\n") + "\n";
  const std::string mapIt = "scope_map_folder with the scope on the line they picked and the folder written out in "
                            "full \u2014 " + canon + " \u2014 never a tilde, then scope_set_for_session with that same "
                            "scope, so the new mapping reaches this conversation. ";
  if (made->pickLetters) {
    out += "On " + *made->pickLetters + ", and only then: call " + mapIt;
    out += "On " + made->elseLetter + ": ask them in one line which scope they want, then map it the same way. ";
  } else {
    out += "On " + made->elseLetter +
           ": ask them in one line which scope they want, then call scope_map_folder with that scope and the folder "
           "written out in full \u2014 " + canon +
           " \u2014 never a tilde, then scope_set_for_session with that same scope, so the new mapping reaches this "
           "conversation. ";
  }
  out += "On " + made->explainLetter + ": follow " + wire::ClientInstance::runbooksRootExpanded() +
         "/scopes.md's \"What to say\" section, then show the same card again. ";
  out += "A letter answers the most recent lettered card you showed \u2014 the most recent lettered card wins.";
  return out;
}

}  // namespace quorvan::rules::UnmappedFolderNote
