// UnmappedFolderNote: the lettered card an agent shows the user when it works in a
// folder no scope covers, offering one or two scopes made from the folder's name, a free
// choice and an explanation, and the instruction telling the agent what each letter
// means. Pure: works only on the two folder texts it is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::rules::UnmappedFolderNote {

struct Card {
  std::vector<std::string> lines;
  std::optional<std::string> pickLetters;  // "(a)" or "(a) or (b)"; none without offers
  std::string elseLetter;
  std::string explainLetter;
  friend bool operator==(const Card&, const Card&) = default;
};

// The folder as the user sees it: "~/..." below the home folder, else canonical.
std::string displayFolder(const std::string& folder, const std::string& home);
// Whether the parent folder's name would make a meaningless scope (no segments, the
// home folder itself, or another account's home folder).
bool parentHasNothingToOffer(const std::vector<std::string>& parentSegments, const std::string& home);
std::optional<Card> card(const std::string& folder, const std::string& home);
// The whole text for the agent, or none when no card applies.
std::optional<std::string> sentence(const std::string& folder, const std::string& home);

}  // namespace quorvan::rules::UnmappedFolderNote
