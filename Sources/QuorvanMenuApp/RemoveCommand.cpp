#include "QuorvanMenuApp/RemoveCommand.h"

#include <istream>
#include <ostream>

#include "QuorvanFoundations/Text.h"

namespace quorvan::menu::RemoveCommand {

namespace {

void list(std::ostream& out, std::string_view head, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  out << head << "\n";
  for (const auto& l : lines) out << "  - " << l << "\n";
}

bool askYes(std::istream& in, std::ostream& out, std::string_view question) {
  out << question << " [y/N] " << std::flush;
  std::string line;
  if (!std::getline(in, line)) {
    out << "\n";
    return false;
  }
  const std::string a = text::lower(text::trimmed(line));
  return a == "y" || a == "yes";
}

}  // namespace

std::optional<Answers> parse(const std::vector<std::string>& arguments) {
  Answers a;
  for (const auto& arg : arguments) {
    if (arg == flag) continue;
    if (arg == "--yes")
      a.yes = true;
    else if (arg == "--with-memory")
      a.withMemory = true;
    else if (arg == "--keep-memory")
      a.withMemory = false;
    else
      return std::nullopt;
  }
  return a;
}

int run(const Answers& given, const std::function<removal::Plan()>& plan,
        const std::function<removal::Report(bool withMemory)>& carryOut, std::istream& in, std::ostream& out) {
  const auto p = plan();
  out << "Remove Quorvan from this computer.\n";
  list(out, "This removes:", p.goes);
  list(out, "Quorvan cannot remove:", p.cannot);
  list(out, "These files in ~/.quorvan, which Quorvan did not make, stay:", p.othersInAgentsFolder);
  if (!given.yes && !askYes(in, out, "Remove Quorvan?")) {
    out << "Nothing was removed.\n";
    return 0;
  }
  bool withMemory = false;
  if (given.withMemory) {
    withMemory = *given.withMemory;
  } else {
    list(out, "Your memory, unless you say so, stays (a later install serves it again):", p.memoryKept);
    withMemory = askYes(in, out, "Also remove your memory? It cannot be brought back.");
  }
  out << (withMemory ? "Removing Quorvan and your memory\u2026\n" : "Removing Quorvan; your memory stays\u2026\n")
      << std::flush;
  const auto report = carryOut(withMemory);
  list(out, "Removed:", report.removed);
  list(out, "Could not be removed:", report.notRemoved);
  list(out, "Kept, as Quorvan did not make them:", report.kept);
  out << (report.notRemoved.empty() ? "Quorvan was removed.\n" : "Quorvan was removed, except for what is listed above.\n");
  return report.notRemoved.empty() ? 0 : 1;
}

}  // namespace quorvan::menu::RemoveCommand
