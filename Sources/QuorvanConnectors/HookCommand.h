// HookCommand: the product's command lines in an agent's settings, and how to tell
// them apart from everyone else's. A line is the installed quorvan-hook's path (one
// shell word: quoted when the path holds a space or another character the shell
// would split or expand), " --harness <name>" and, per slot, " --slot <slot>". The
// agents run these lines through the shell, so an install root with a space must be
// quoted; the unquoted spelling of older builds is still recognised as the product's
// (stale), so an install repairs it instead of adding a duplicate.
//
// `tier` sorts a found command into current (a line this build writes, in any
// accepted spelling), stale (the product's in a form this build no longer writes: a
// legacy script, or the quorvan-hook of another installation, which is a
// <root>/bin/quorvan-hook whose root holds share/quorvan/install.json or which is no
// longer on disk at all) or foreign
// (absent: someone else's, left alone). Pure text rules apart from the install.json
// and existence checks; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::connectors {

enum class HookOwnership { current, stale };
std::string toText(HookOwnership o);

namespace ShellWord {
// The text as one word for /bin/sh: unchanged when it holds only characters the shell
// leaves alone, else in single quotes (a quote inside written as '\'').
std::string quoted(const std::string& text);
// The inverse for one whole word in single or double quotes, or a bare word; absent
// when the text is not exactly one quoted word.
std::optional<std::string> unquoted(const std::string& word);
}  // namespace ShellWord

namespace BundleCommand {
std::string withoutSlot(const std::string& command);
std::optional<std::string> harness(const std::string& command);
// The executable's path (unquoted) of a command for that harness, or absent.
std::optional<std::string> hookExecutable(const std::string& command, const std::string& harness);
// Whether the path is <root>/bin/<binary> of an installation: its root holds
// share/quorvan/install.json, or nothing is at the path any more (an installation
// that was moved or deleted; its lines are the product's to replace or take out).
bool names(const std::string& path, const std::string& binary);
// Whether the path has that shape and nothing is at it.
bool vanished(const std::string& path, const std::string& binary);
}  // namespace BundleCommand

namespace HookCommand {
std::vector<std::string> spellings(const std::string& command);
std::optional<std::string> legacyScriptPath(const std::string& command);
// `currents`: every line the connector writes for this agent (all slots). A command
// naming the same executable as the currents with another slot or spelling is stale.
std::optional<HookOwnership> tier(const std::string& command, const std::vector<std::string>& currents);
}  // namespace HookCommand

namespace Drift {
// Why the found command is not the expected one (empty when it is and the executable
// exists). `binary` is this build's executable.
std::vector<std::string> reasons(const std::string& found, const std::string& expected, const std::string& binary);
}  // namespace Drift

namespace InstalledRoot {
// The install root of the running program (InstallLayout), or absent when it does not
// run from an installation.
std::optional<std::string> current();
}  // namespace InstalledRoot

}  // namespace quorvan::connectors
