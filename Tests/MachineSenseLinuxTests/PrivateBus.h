// PrivateBus: a private bus daemon with a permissive policy, standing in for the system
// bus in tests; killed and reaped when the object goes. `address` stays empty when it
// cannot start.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Fixtures/TempDir.h"

extern char** environ;

namespace quorvan::live {

class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = (dir_ / "bus.conf").string();
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>system</type><listen>unix:path="
                          << (dir_ / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    start();
  }
  ~PrivateBus() { stop(); }
  // The bus daemon ended and another started at the same address, as a system bus
  // restarted under its clients: every connection to the old one is broken.
  bool restart() {
    stop();
    const std::string was = address;
    address.clear();
    start();
    return !address.empty() && address.substr(0, address.find(',')) == was.substr(0, was.find(','));
  }
  std::string address;

 private:
  void start() {
    const std::string config = (dir_ / "bus.conf").string();
    std::string program = "/usr/bin/dbus-daemon", configArg = "--config-file=" + config;
    std::string noFork = "--nofork", print = "--print-address=1";
    char* argv[] = {program.data(), configArg.data(), noFork.data(), print.data(), nullptr};
    int out[2];
    if (::access(program.c_str(), X_OK) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (FILE* in = ::fdopen(out[0], "r")) {
      char line[512] = {};
      if (pid_ > 0 && std::fgets(line, sizeof line, in)) address = std::string(line).substr(0, std::strcspn(line, "\n"));
      std::fclose(in);
    } else {
      ::close(out[0]);
    }
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  quorvan::testing::TempDir dir_;
  pid_t pid_ = 0;
};

}  // namespace quorvan::live
