// RemoveCommand: `quorvan-menu --remove`, Remove Quorvan from a terminal. It prints what
// goes and what cannot be removed, asks whether to go on and then whether the memory
// goes too (each a yes or no; anything but yes, or no answer at all, is no), carries the
// removal out and prints what went and what could not. `--yes` answers the first
// question and `--with-memory` / `--keep-memory` the second, for a script. The exit
// status is 0 when everything asked for went (or nothing was asked), 1 when something
// could not be removed, 64 for arguments it does not know. Blocking; any thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanRemoval/Removal.h"

namespace quorvan::menu::RemoveCommand {

inline constexpr std::string_view flag = "--remove";

struct Answers {
  bool yes = false;                       // --yes
  std::optional<bool> withMemory;         // --with-memory / --keep-memory
};
// The answers given on the command line after --remove; none for an argument unknown here.
std::optional<Answers> parse(const std::vector<std::string>& arguments);

int run(const Answers& given, const std::function<removal::Plan()>& plan,
        const std::function<removal::Report(bool withMemory)>& carryOut, std::istream& in, std::ostream& out);

}  // namespace quorvan::menu::RemoveCommand
