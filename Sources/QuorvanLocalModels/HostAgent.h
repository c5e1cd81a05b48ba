// HostAgent: the model host as a supervised user service. Its unit file (in the
// user's systemd folder, named after the host's label) runs "<runtime> serve" with the
// prompt-cache cap and, when given, the model store in its environment, restarts it
// whenever it ends (at most every 30 s) and appends its output to the host's log.
// Where no user systemd runs, the ServiceManager seam is the direct supervisor.
//
// The unit text is written by hand: every path is refused when it holds a control
// character (it could start a directive of its own) and written with "%" doubled and
// quotes escaped; reading a unit back undoes exactly that. Stateless; any thread; the
// blocking calls are bounded and look at the env's cancel token.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels::HostAgent {

inline constexpr const char* cacheCap = "256";
inline constexpr int restartSeconds = 30;

// Throws SetupError for a relative path or a control character.
std::string unitText(const std::string& binary, const std::string& log, const std::optional<std::string>& modelsDir);

// A unit file read back: its ExecStart words and its Environment assignments.
struct Unit {
  std::vector<std::string> exec;
  bool hasEnvironment = false;
  std::map<std::string, std::string> environment;
};
// None for text that is no service unit (no [Service] section).
std::optional<Unit> parse(const std::string& text);
// Splits one unit value into words: double- or single-quoted with backslash escapes,
// or bare; "%%" becomes "%", and on a command line "$$" becomes "$".
std::vector<std::string> words(const std::string& value, bool commandLine);

bool lacksCap(const std::optional<std::string>& text);
bool lacksModelsDir(const std::optional<std::string>& text);

// Writes the unit (owner-only, atomically) and hands it to the service manager.
void writeAgent(const SetupEnv& env, const std::string& binary, const std::optional<std::string>& modelsDir);
// Restarts the unit so the file on disk runs: three tries 0.5 s apart (one when
// cancelled); throws SetupError when the manager refuses.
void loadAgent(const SetupEnv& env);
// The store rule, the unit and the restart, for a runtime.
void superviseHost(const SetupEnv& env, const std::string& binary);
// GET /api/tags answered 200 within 2 s with the model server's list of models (a
// JSON object whose "models" is an array): a web page from another server is no host.
bool hostAnswers(const SetupEnv& env);
// Up to `seconds` probes a second apart; false at once when cancelled.
bool waitForHost(const SetupEnv& env, int seconds);
// Rewrites an uncapped unit with the cap, keeping its program and store; restores the
// old text when the write or the restart fails.
void capHostIfUncapped(const SetupEnv& env);
// Hands a unit left on disk to a service manager that does not know it (the direct
// supervisor forgets its units when the app ends); true when it did.
bool reviveHost(const SetupEnv& env);
// The running host's process id from the service manager, or none.
std::optional<int> agentPid(const SetupEnv& env);
// "MainPID=4242" or "4242" on the first non-empty line; 0, garbage or nothing is none.
std::optional<int> parseAgentPid(const std::string& text);
// A pause that a cancel does not shorten.
void pacedPause(double seconds);

}  // namespace quorvan::localmodels::HostAgent
