#include "QuorvanDaemon/Gateway/Service/KeyHandoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::daemon::KeyHandoff {

bool mayAsk(const PeerFacts& facts, const std::optional<std::string>& requiredTeamID) {
  if (!ClientAuth{requiredTeamID, static_cast<unsigned>(::geteuid())}.admits(facts)) return false;
  return *facts.identifier == wire::ClientInstance::menubarID;
}

std::vector<int> pipes(std::string_view text, std::int64_t legs) {
  std::vector<int> readEnds;
  for (std::int64_t i = 0; i < legs; ++i) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) break;
    ssize_t written;
    do {
      written = ::write(ends[1], text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    ::close(ends[1]);
    if (written != static_cast<ssize_t>(text.size())) {
      ::close(ends[0]);
      break;
    }
    readEnds.push_back(ends[0]);
  }
  return readEnds;
}

bool descriptors(const std::vector<int>& readEnds, transport::Message& onto) {
  transport::FdArray array;
  bool all = true;
  for (int fd : readEnds) {
    if (fd >= 0 && ::fcntl(fd, F_GETFD) != -1) {
      array.push_back(std::make_shared<transport::OwnedFd>(fd));  // takes our copy: closed with the array
    } else {
      all = false;
    }
  }
  if (!all) return false;  // the array closes what it took
  onto.set(std::string(wire::StoreKeyWire::descriptorsKey), std::move(array));
  return true;
}

}  // namespace quorvan::daemon::KeyHandoff
