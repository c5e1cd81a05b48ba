#include "QuorvanSpeech/Tool/ToolExit.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "QuorvanSpeech/Tool/Wire.h"

namespace quorvan::speech {

void die(const std::string& tool, int status, const std::string& message) {
  Wire::writeAll(2, tool + ": " + message + "\n");
  std::exit(status);
}

void contractSample(const std::string& report) {
  std::fputs("wire-canary: chatter through stdio, flushed at once\n", stdout);
  std::fflush(stdout);
  std::cout << "wire-canary: chatter through the print routine" << std::endl;
  Wire::send(report);
  std::fputs("wire-canary: chatter through stdio, flushed at exit\n", stdout);
  std::exit(0);
}

void orphanSelfTest() {
  // Said once the guard is armed, so a caller knows when killing the parent is a test
  // of the guard and not of a tool that had not started yet.
  Wire::writeAll(2, "orphan guard armed\n");
  struct timespec until {};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += 60;
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  std::exit(0);
}

}  // namespace quorvan::speech
