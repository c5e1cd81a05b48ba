// RefusedPeers: how many programs the gateway refused since the daemon started, by
// cause, for health ("refused 3 connection(s) since start: 2 started with the loader's
// variables set, 1 not in the signed install manifest") and for the daemon's log, which
// gets a line for the first refusal of each cause and for its 10th, 100th, 1000th, ...
// so that a client dialling in a loop cannot fill it. A refusal of a program that went
// as it connected (`passing`) is logged the same way and left out of health: nothing
// failed that anyone could mend, and a note for the daemon's life would say otherwise.
//
// Process-wide, like the store's lanes; one mutex guards the counts; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::daemon::RefusedPeers {

// Counts one refusal of `cause` of the program at `program` (its path; may be empty);
// `log` receives the log line when one is due (the daemon's standard error otherwise).
void note(const std::string& cause, const std::string& program, const std::string& told,
          const std::function<void(const std::string&)>& log = {}, bool passing = false);
// Empty while none was refused but in passing.
std::string sentence();
std::int64_t count(const std::string& cause);
// Forgets every count (a test's fresh start).
void reset();

}  // namespace quorvan::daemon::RefusedPeers
