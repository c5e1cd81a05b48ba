// quorvan-service: runs the daemon that sits beside it under the user's service
// manager for as long as this program runs, the way `make run` starts the product.
//
//   quorvan-service [--direct] [--daemon PATH]
//   quorvan-service --agree-terms | --terms-agreed
//
// --agree-terms records that the user agreed to the terms (the same receipt the setup
// window writes when its box is ticked; `make run` asks in its terminal where no window
// can be seen) and prints its path; --terms-agreed exits 0 when that receipt exists, 1
// when it does not. Neither starts anything.
//
// With a user systemd that answers (and without --direct), the daemon's unit is
// registered and started with `systemctl --user` (this session's DISPLAY and XAUTHORITY
// handed to the user's service manager first); otherwise a direct supervisor in this
// process keeps it running with the unit's restart rules (never giving up: past a burst
// of failures each restart waits longer; the log says so, and so does a small file
// beside the gateway's socket that the menu reads while the daemon is down, and the
// daemon started after the wait is told in its environment). A direct supervisor first
// ends a daemon of the same installation left running without one (its supervisor was
// killed), so its own daemon does not exit on the lock; one that another live
// quorvan-service supervises is left alone, and this one exits. The daemon it starts
// ends with it however it ends. Ctrl-C (or SIGTERM, SIGHUP) stops the daemon and removes
// what was registered. A daemon that stays down at start because the user quit
// Quorvan earlier is started again once the quit is lifted (the menu's launch lifts
// it), whichever of the two came first. Exits 0 after such a stop, 1 when supervision ended by itself
// (the daemon exited for good or could not be started) or another supervisor runs, 64
// for a bad command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"
#include "QuorvanKit/DirectSupervisor.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/RestartWait.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanKit/StopRecord.h"

namespace {

using namespace quorvan;

std::atomic<int> stopSignal{0};
// Who sent it, for a signal a process sent (0: the kernel did, e.g. a terminal's Ctrl-C).
std::atomic<pid_t> stopSender{0};
std::atomic<uid_t> stopSenderUid{0};

extern "C" void onStopSignal(int signal, siginfo_t* info, void*) {
  if (stopSignal.load() != 0) return;  // the first stop is the one that counts
  if (info != nullptr && info->si_code <= 0) {
    stopSender.store(info->si_pid);
    stopSenderUid.store(info->si_uid);
  }
  stopSignal.store(signal);
}

// A handler rather than a blocked mask: the supervised daemon inherits this process's
// signal mask, and it must still hear SIGTERM.
void trapStopSignals() {
  struct sigaction action {};
  action.sa_sigaction = onStopSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    default: return "signal " + std::to_string(signal);
  }
}

// The words for the stop signal this supervisor got, and from whom.
std::string stopWords() {
  const int signal = stopSignal.load();
  const pid_t sender = stopSender.load();
  const std::string name = signalName(signal);
  if (sender <= 0) {
    if (signal == SIGINT) return name + " (Ctrl-C in its terminal)";
    if (signal == SIGHUP) return name + " (its terminal was closed or its login session ended)";
    return name + " from the kernel";
  }
  std::string comm;
  std::ifstream in("/proc/" + std::to_string(sender) + "/comm");
  std::getline(in, comm);
  std::string out = name + " from pid " + std::to_string(sender) + " (";
  if (!comm.empty()) out += comm + ", ";
  return out + "uid " + std::to_string(stopSenderUid.load()) + ")";
}

void say(const std::string& line) {
  std::printf("quorvan-service: %s\n", line.c_str());
  std::fflush(stdout);
}

// Said in the daemon's own log too, where its output goes to a file: the log the menu
// points at then names the cause of every kill and restart beside the daemon's lines.
void sayInDaemonLog(const std::string& line) {
  say(line);
  const char* toHome = std::getenv("QUORVAN_LOG_TO_HOME");
  if (toHome == nullptr || std::string_view(toHome) != "1") return;
  try {
    const std::string path =
        engine::UserFolders::current().logsDir() + "/" + std::string(engine::Instance::daemonLogName);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // the daemon makes it, owner-only
    if (fd < 0) return;
    const std::string text = "quorvan-service: " + line + "\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
  } catch (...) {
  }
}

std::string howItEnded(const kit::ChildExit& exit) {
  if (exit.signal) return "was killed by " + signalName(*exit.signal) + " (signal " + std::to_string(*exit.signal) + ")";
  if (exit.status) return "exited with status " + std::to_string(*exit.status);
  return "ended";
}

std::string describe(const kit::DirectSupervisor::Outcome& outcome) {
  std::string how;
  if (outcome.lastExit && outcome.lastExit->signal) how = "killed by signal " + std::to_string(*outcome.lastExit->signal);
  if (outcome.lastExit && outcome.lastExit->status) how = "exited with status " + std::to_string(*outcome.lastExit->status);
  if (outcome.launchFailed) return "the daemon could not be started";
  switch (outcome.decision) {
    case kit::RestartPolicy::Decision::finished:
      return "the daemon " + how + " and stays down";
    case kit::RestartPolicy::Decision::notRestarted:
      // Another supervisor's daemon came first: it serves, and this one is not needed.
      if (outcome.lastExit && !outcome.lastExit->signal && outcome.lastExit->status == kit::AgentUnit::anotherInstanceStatus)
        return "another instance of the daemon already runs (it holds the daemon's lock); this supervisor leaves it "
               "be and stops";
      return "the daemon " + how + ", which a restart cannot mend (see its log)";
    case kit::RestartPolicy::Decision::givenUp:
      return "the daemon could not be started";
    case kit::RestartPolicy::Decision::restart:
      break;
  }
  return "supervision ended";
}

bool stopRequested() { return stopSignal.load() != 0; }

std::optional<std::string> exeOf(pid_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return path.string();
}

std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // pid (comm) state ppid …: the name may hold spaces and parentheses, so read after the last ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return static_cast<pid_t>(parent);
}

// The daemons of this installation (`daemon` run by this user) running now.
std::vector<pid_t> runningDaemons(const std::string& daemon) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    if (exeOf(pid) == daemon) out.push_back(pid);
  }
  return out;
}

// Ends each daemon of this installation that no live quorvan-service supervises (its
// supervisor was killed): asked to stop, then killed if it has not within 20 s. False
// when another supervisor's daemon runs: this one must not start a second.
bool endStrayDaemons(const std::string& daemon) {
  const auto self = exeOf(::getpid());
  for (pid_t pid : runningDaemons(daemon)) {
    const auto parent = parentOf(pid);
    if (parent && *parent > 1 && exeOf(*parent) == self) {
      say("another quorvan-service (pid " + std::to_string(*parent) + ") already supervises " + daemon + " (pid " +
          std::to_string(pid) + "); leaving it be");
      return false;
    }
    say("ending " + daemon + " (pid " + std::to_string(pid) + "), left running without its supervisor");
    ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exeOf(pid) == daemon && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (exeOf(pid) == daemon) ::kill(pid, SIGKILL);
  }
  return true;
}

// Until a stop signal comes or `stillRunning` (asked every `every` steps of 200 ms)
// answers false.
void waitForStop(const std::function<bool()>& stillRunning, int every) {
  for (long step = 0; !stopRequested(); ++step) {
    if (step % every == 0 && !stillRunning()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Like the daemon: no other program of the user may read this one's memory or its
  // environment (the session's tokens and bus address) through /proc, nor trace it.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 2 && (std::string(argv[1]) == "--agree-terms" || std::string(argv[1]) == "--terms-agreed")) {
    const std::string receipt =
        quorvan::kit::TermsReceipt::path(quorvan::engine::UserFolders::fromEnvironment().supportParent());
    if (std::string(argv[1]) == "--terms-agreed") return quorvan::kit::TermsReceipt::isAgreed(receipt) ? 0 : 1;
    const auto failed = quorvan::kit::TermsReceipt::markAgreed(receipt);
    if (failed || !quorvan::kit::TermsReceipt::isAgreed(receipt)) {
      std::fprintf(stderr, "quorvan-service: could not record the agreement at %s (%s)\n", receipt.c_str(),
                   failed ? failed->c_str() : "it is not there after the write");
      return 1;
    }
    std::printf("%s\n", receipt.c_str());
    return 0;
  }
  bool direct = false;
  std::string daemon;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--direct") {
      direct = true;
    } else if (arg == "--daemon" && i + 1 < argc) {
      daemon = argv[++i];
    } else {
      std::fprintf(stderr, "usage: quorvan-service [--direct] [--daemon PATH] | --agree-terms | --terms-agreed\n");
      return 64;
    }
  }
  std::error_code ec;
  if (daemon.empty()) {
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
      std::fprintf(stderr, "quorvan-service: cannot tell where this program lies; give --daemon PATH\n");
      return 64;
    }
    daemon = (self.parent_path() / "quorvan").string();
  }
  daemon = std::filesystem::absolute(daemon, ec).lexically_normal().string();
  if (::access(daemon.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "quorvan-service: no daemon to run at %s\n", daemon.c_str());
    return 64;
  }
  trapStopSignals();
  // Tesseract parallelises each page with OpenMP, whose threads spin for the cores; on
  // a busy machine one screen then takes tens of seconds instead of one and every
  // recognition runs out of its deadline. One thread per page is plenty for the beat.
  // The runtime reads this once when it loads, so it must be in the daemon's
  // environment from the start; a value the user set is kept.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  const std::string unit = kit::LoginItems::daemonAgentUnitName();
  const char* home = std::getenv("HOME");

  if (!direct && home != nullptr && *home != '\0') {
    platform::LiveSystemdServiceManager systemd(home);
    if (systemd.available()) {
      const auto ensured = kit::ensureDaemonAgent(systemd, daemon, std::nullopt, systemd.registeredText(unit));
      // A unit left as it was may be stopped; a fresh registration has started it.
      const bool leftAsItWas = ensured.action == kit::AgentDefinitionAction::leaveEnabled;
      if (!ensured.ok || (leftAsItWas && !systemd.kickstart(unit))) {
        say("systemd could not register and start " + unit + "; try again with --direct");
        return 1;
      }
      say("started " + unit + " under the user's systemd (log: journalctl --user -u " + unit + "); Ctrl-C stops it");
      // The unit is gone once the manager says it is no longer loaded, or has given no
      // answer three times running (a manager that ended). One unanswered query (a busy
      // manager, a timeout) must not end supervision: that removes the unit and stops the
      // daemon with it.
      int unanswered = 0;
      waitForStop(
          [&] {
            const auto loaded = systemd.loadState(unit);
            unanswered = loaded ? 0 : unanswered + 1;
            return loaded.value_or(unanswered < 3);
          },
          25);
      const bool stopped = stopRequested();
      if (stopped) say("stopping " + unit + ": quorvan-service got " + stopWords());
      systemd.unregisterUnit(unit);
      say(stopped ? "stopped and removed " + unit : unit + " is gone; removed what was left of it");
      return stopped ? 0 : 1;
    }
  }

  if (!endStrayDaemons(daemon)) return 1;
  // A wait a killed supervisor left behind says nothing true any more.
  const std::string waitFile = kit::RestartWait::defaultPath();
  kit::RestartWait::remove(waitFile);
  kit::SupervisingServiceManager supervisor(
      [] { return std::make_shared<platform::LiveChildLauncher>(); },
      [&waitFile](int failures, std::chrono::seconds pause) {
        sayInDaemonLog("the daemon failed " + std::to_string(failures) + " times in a row; restarting it in " +
            std::to_string(pause.count()) + " s");
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        const auto wait = kit::RestartWait::by(static_cast<std::int32_t>(::getpid()),
                                               wire::RestartNotice{failures, static_cast<std::int64_t>(pause.count())},
                                               now + static_cast<double>(pause.count()));
        if (!wait.write(waitFile)) say("could not write " + waitFile + "; the menu cannot tell the wait");
      },
      [](std::chrono::milliseconds waited) {
        sayInDaemonLog("the daemon did not stop within " + std::to_string(waited.count() / 1000) +
            " s of SIGTERM; killed it (SIGKILL)");
      },
      [](const kit::ChildExit& exit, std::chrono::seconds pause) {
        sayInDaemonLog("the daemon " + howItEnded(exit) + "; restarting it " +
            (pause.count() > 0 ? "in " + std::to_string(pause.count()) + " s" : std::string("at once")));
      });
  const auto finish = [&](int status) {
    supervisor.unregisterUnit(unit);
    kit::RestartWait::remove(waitFile);
    return status;
  };
  // A quit the user made before this supervisor's daemon started: the daemon stays
  // down at its gate until the menu lifts it, which the menu may do before or after
  // that gate (a login starts both at once), so the daemon is started again once it is
  // lifted. A quit (or any stop) made while it ran leaves a stop record and ends
  // supervision, as ever.
  const kit::QuitSentinel quit(kit::QuitSentinel::defaultPath(engine::UserFolders::current().supportParent()));
  bool quitHeldAtStart = quit.isSet();
  double startedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!supervisor.registerUnit(kit::ServiceDefinition{unit, daemon, kit::AgentUnit::unitText(daemon)})) {
    say("the direct supervisor could not start " + daemon);
    return finish(1);
  }
  say("supervising " + daemon + " directly (no user systemd here); Ctrl-C stops it");
  for (;;) {
    waitForStop([&] { return !supervisor.outcome(unit).has_value(); }, 1);
    if (stopRequested()) break;
    const auto ended = supervisor.outcome(unit);
    const bool cleanExit = ended && ended->decision == kit::RestartPolicy::Decision::finished && ended->lastExit &&
                           ended->lastExit->status == 0;
    const auto record = kit::StopRecord::read(kit::StopRecord::defaultPath());
    const bool stoppedSinceStart = record && record->at >= startedAt - 1;
    if (!(quitHeldAtStart && cleanExit && !stoppedSinceStart)) break;
    if (quit.isSet()) {
      sayInDaemonLog("the daemon stays down while the user's quit holds (" + quit.path() +
                     "); it starts again once Quorvan is opened");
      waitForStop([&] { return quit.isSet(); }, 5);
      if (stopRequested()) break;
    }
    sayInDaemonLog("the user's quit was lifted (Quorvan was opened); starting the daemon again");
    quitHeldAtStart = quit.isSet();
    startedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!supervisor.registerUnit(kit::ServiceDefinition{unit, daemon, kit::AgentUnit::unitText(daemon)})) {
      say("the direct supervisor could not start " + daemon);
      return finish(1);
    }
  }
  if (stopRequested()) {
    const std::string why = stopWords();
    say("stopping the daemon: quorvan-service got " + why);
    finish(0);
    // The daemon's record names its supervisor as the sender; it is told here why the
    // supervisor stopped.
    const std::string recordPath = kit::StopRecord::defaultPath();
    if (auto record = kit::StopRecord::read(recordPath)) {
      record->cause += "; quorvan-service got " + why;
      record->write(recordPath);
    }
    say("stopped the daemon");
    return 0;
  }
  const auto outcome = supervisor.outcome(unit);
  sayInDaemonLog(outcome ? describe(*outcome) : std::string("supervision ended"));
  return finish(1);
}
