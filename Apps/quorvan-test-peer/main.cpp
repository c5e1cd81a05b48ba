// quorvan-test-peer: a gateway client for the admission tests. Usage:
//   quorvan-test-peer <socket path>                  asks for the daemon's health once
//   quorvan-test-peer <socket path> --exec <program>  asks once, then replaces itself with
//                                                     `<program> --fd <n>`, which inherits
//                                                     the connection
//   quorvan-test-peer --fd <n>                        asks once on an inherited connection
//   quorvan-test-peer <socket path> --fork-exec <program> [--keep]
//                                                     dials, leaves the connection with a
//                                                     child and replaces itself with
//                                                     `<program> --reap` (with --keep, the
//                                                     program inherits a copy too); the
//                                                     child asks once after that exec
//   quorvan-test-peer --reap                          waits for a child, exits as it did
//   quorvan-test-peer --erase-line <meeting> <word>   deletes the first transcript line
//                                                     holding the word, as the editor's
//                                                     meetings face does (through the
//                                                     daemon found in the runtime folder)
//   quorvan-test-peer --mod-board                    prints the mod board as the settings
//                                                     app's mods face reads it: a line
//                                                     "<mod>/<behavior> <lane state>" per
//                                                     installed behavior ("idle" when it
//                                                     owes nothing), then "run <mod>/
//                                                     <behavior>" per run on the board,
//                                                     "rejected <mod> <reason>" per mod or
//                                                     behavior the compiler refused,
//                                                     then "outcome <mod>/<behavior>
//                                                     <outcome>" per run, in the board's
//                                                     words ("ok", "failed", ...)
//   quorvan-test-peer --pause-for <minutes>          pauses capture for that long, as the
//                                                     menu's Pause rows do
//   quorvan-test-peer --reveal-phrase                prints the twelve recovery words the
//                                                     daemon reveals, on one line, as the
//                                                     Recovery pane's Reveal gets them
//   quorvan-test-peer <socket path> --hidden-payload   copies a few bytes of code to an
//                                                     anonymous page it makes executable,
//                                                     as a preload that hid itself leaves
//                                                     behind, then asks once
//   quorvan-test-peer <socket path> --hand-off         asks once, then passes its only copy
//                                                     of the connection to a child over
//                                                     another socket and stays alive; the
//                                                     child asks once on it
// Prints the reply payload and exits 0 when answered; exits 3 when the daemon closed the
// connection unanswered, 4 when the call timed out, 5 when the socket could not be
// dialled, 6 when the exec failed, 64 on a bad command line. --erase-line prints the
// eraser's outcome ("erased", "unchanged", "changed", "stuck" or "failed: " and the
// store's words) and then the line it was given as "speaker: words"; it exits 0 with an
// outcome, 1 when the eraser failed, 2 when no line holds the word or the transcript
// could not be read, 4 when the daemon did not answer in time. --mod-board exits 0 with
// the board, 2 with the store's words when it could not be read, 4 on no answer in time.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditorFaces/EditorLineEraser.h"
#include "QuorvanEditorFaces/EditorModsModel.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/internal/FrameCodec.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"

namespace {

using namespace quorvan;
namespace gw = transport::GatewayWire;

int dialRaw(const char* path) {
  sockaddr_un addr{};
  if (std::strlen(path) >= sizeof(addr.sun_path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

transport::Message healthRequest() {
  transport::Message message;
  gw::setData(message, gw::payloadKey, json::encodeText(wire::GatewayRequest(wire::ReadRequest::Health{})));
  gw::setWire(message, 1);
  return message;
}

int askHealth(const std::shared_ptr<transport::Connection>& connection, bool closeAfter) {
  const transport::Message message = healthRequest();
  auto result = connection->call(message, std::chrono::seconds(5));
  if (closeAfter) connection->close();
  switch (result.outcome) {
    case transport::CallResult::Outcome::replied:
      std::printf("%s\n", result.reply.bytes(gw::payloadKey).value_or("").c_str());
      std::fflush(stdout);
      return 0;
    case transport::CallResult::Outcome::closed:
      return 3;
    case transport::CallResult::Outcome::timedOut:
      return 4;
  }
  return 4;
}

}  // namespace

// Dials, forks a child that keeps the connection, and execs `program --reap`. The child
// waits for that exec (the pipe's write end closes with it) and then asks.
int forkThenExec(const char* path, const char* program, bool keep) {
  int fd = dialRaw(path);
  if (fd < 0) return 5;
  int execDone[2];
  if (::pipe2(execDone, O_CLOEXEC) != 0) return 6;
  pid_t child = ::fork();
  if (child < 0) return 6;
  if (child == 0) {
    ::close(execDone[1]);
    char byte;
    while (::read(execDone[0], &byte, 1) > 0) {
    }
    auto connection = transport::Connection::adopt(fd);
    connection->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
    ::_exit(askHealth(connection, true));
  }
  if (keep) [[maybe_unused]] int copy = ::dup(fd);  // no close-on-exec: the next program holds the connection too
  const char* next[] = {program, "--reap", nullptr};
  ::execv(next[0], const_cast<char* const*>(next));
  return 6;
}

// Asks once on a raw socket and reads one whole frame back, leaving the socket as it
// was (a Connection would shut it down for every holder when it closes).
bool askRaw(int fd) {
  const std::string frame =
      transport::internal::encodeFrame(transport::internal::Frame{1, 0, true, healthRequest()}).bytes;
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
  timeval patience{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string got;
  char chunk[4096];
  while (got.size() < transport::internal::kHeaderBytes ||
         got.size() < transport::internal::kHeaderBytes +
                          transport::internal::bodyLength(std::string_view(got).substr(0, transport::internal::kHeaderBytes))) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Dials and asks, then hands the connection to a child over a socket pair (SCM_RIGHTS),
// closes its own copy and waits for the child, which asks on what it received.
int handOff(const char* path) {
  int fd = dialRaw(path);
  if (fd < 0) return 5;
  if (!askRaw(fd)) return 3;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 6;
  pid_t child = ::fork();
  if (child < 0) return 6;
  if (child == 0) {
    ::close(pair[0]);
    ::close(fd);
    char byte = 0;
    iovec iov{&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(pair[1], &msg, MSG_CMSG_CLOEXEC) != 1) ::_exit(6);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) ::_exit(6);
    int received = -1;
    std::memcpy(&received, CMSG_DATA(c), sizeof received);
    auto connection = transport::Connection::adopt(received);
    connection->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
    ::_exit(askHealth(connection, true));
  }
  ::close(pair[1]);
  char byte = 0;
  iovec iov{&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  if (::sendmsg(pair[0], &msg, MSG_NOSIGNAL) != 1) return 6;
  ::close(fd);  // the child's copy is now the only one
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 7;
  return WEXITSTATUS(status);
}

int reapChild() {
  int status = 0;
  if (::wait(&status) < 0 || !WIFEXITED(status)) return 7;
  return WEXITSTATUS(status);
}

const char* outcomeWord(editor::EditorLineEraseResult::Case c) {
  using C = editor::EditorLineEraseResult::Case;
  switch (c) {
    case C::erased: return "erased";
    case C::unchanged: return "unchanged";
    case C::changed: return "changed";
    case C::stuck: return "stuck";
    case C::failed: return "failed";
  }
  return "failed";
}

// The editor's own store and line eraser over the installed daemon: the transcript is
// read as the meetings face reads it, and the line shown goes to the eraser.
int eraseLine(const std::string& meeting, const std::string& word) {
  using namespace editor;
  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID));
  kit::ManualMainQueue main;
  kit::ManualWork work;
  EditorLiveStore store(client, main, work, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                        [](const std::string&) {});
  std::optional<int> status;
  const std::string wanted = text::lower(word);
  store.transcript(meeting, [&](EditorTranscriptResult read) {
    const auto* words = std::get_if<EditorTranscriptWords>(&read);
    if (!words) {
      std::printf("failed: %s\n", std::get<EditorFailed>(read).message.c_str());
      status = 2;
      return;
    }
    const EditorTranscript::Line* shown = nullptr;
    for (const auto& l : words->transcript.lines)
      if (!shown && text::lower(l.text).find(wanted) != std::string::npos) shown = &l;
    if (!shown) {
      std::printf("no line holds \"%s\" among %zu\n", word.c_str(), words->transcript.lines.size());
      status = 2;
      return;
    }
    const auto line = *shown;
    EditorLineEraser::erase(line, meeting, store, [&status, line](EditorLineEraseResult r) {
      if (r.kind == EditorLineEraseResult::Case::failed) {
        std::printf("failed: %s\n", r.message.c_str());
      } else {
        std::printf("%s\n", outcomeWord(r.kind));
      }
      std::printf("%s: %s\n", line.speaker.c_str(), line.text.c_str());
      status = r.kind == EditorLineEraseResult::Case::failed ? 1 : 0;
    });
  });
  // Each leg is one blocking call on the work lane, its reply posted to the main queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!status && std::chrono::steady_clock::now() < deadline) {
    const bool ran = main.runReady() > 0;
    if (work.runNext() || ran) continue;
    if (main.pending() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  main.runReady();
  std::fflush(stdout);
  return status.value_or(4);
}

// Lane states and runs, read through the editor's own store as its mods face reads them.
int printModBoard() {
  using namespace editor;
  auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID));
  kit::ManualMainQueue main;
  kit::ManualWork work;
  EditorLiveStore store(client, main, work, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                        [](const std::string&) {});
  store.loadMods();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!store.modsLoaded() && !store.modsError() && std::chrono::steady_clock::now() < deadline) {
    const bool ran = main.runReady() > 0;
    if (work.runNext() || ran) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (const auto& error = store.modsError()) {
    std::printf("failed: %s\n", error->c_str());
    return 2;
  }
  if (!store.modsLoaded() || !store.modsBoard()) return 4;
  for (const auto& m : store.modsBoard()->mods)
    for (const auto& b : m.behaviors)
      std::printf("%s/%s %s\n", m.slug.c_str(), b.name.c_str(), b.laneState.value_or("idle").c_str());
  for (const auto& r : store.modsBoard()->runs) std::printf("run %s/%s\n", r.mod.c_str(), r.behavior.c_str());
  // What the compiler refused, each with its reason.
  for (const auto& r : store.modsBoard()->rejected) std::printf("rejected %s %s\n", r.slug.c_str(), r.reason.c_str());
  // Each run's outcome on a line of its own, in the board's words.
  for (const auto& r : store.modsBoard()->runs)
    std::printf("outcome %s/%s %s\n", r.mod.c_str(), r.behavior.c_str(), editor::EditorMods::words(r.outcome).c_str());
  // What the board says a run can reach, as the Mods window shows it.
  if (const auto line = editor::EditorMods::environmentLine(*store.modsBoard())) std::printf("reach %s\n", line->c_str());
  for (const auto& m : store.modsBoard()->mods)
    if (const auto line = editor::EditorMods::sandboxLine(*store.modsBoard(), m))
      std::printf("sandbox %s %s\n", m.slug.c_str(), line->c_str());
  std::fflush(stdout);
  return 0;
}

int revealPhrase() {
  kit::XPCClient client{std::string(wire::ClientInstance::gatewayID)};
  const auto r = client.send(wire::ControlRequest::RevealPhrase{});
  const auto* phrase = r.as<wire::reply::Phrase>();
  if (!phrase) return 2;
  std::printf("%s\n", text::joined(phrase->value, " ").c_str());
  std::fflush(stdout);
  return 0;
}

// The all-day screenshots switch, as the settings pane's switch sets it.
int setFrameKeep(bool on) {
  kit::XPCClient client{std::string(wire::ClientInstance::gatewayID)};
  const auto r = client.send(wire::ControlRequest::SetFrameKeep{on});
  if (const auto* f = r.as<wire::reply::Failure>()) {
    std::fprintf(stderr, "%s\n", f->message.c_str());
    return 2;
  }
  return 0;
}

// A timed pause, as the menu's Pause rows ask it, for as few minutes as the door takes.
int pauseFor(const char* minutes) {
  kit::XPCClient client{std::string(wire::ClientInstance::gatewayID)};
  const auto r = client.send(wire::ControlRequest::PauseFor{std::atoll(minutes)});
  if (const auto* f = r.as<wire::reply::Failure>()) {
    std::fprintf(stderr, "%s\n", f->message.c_str());
    return 2;
  }
  return r.as<wire::reply::Ok>() ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--mod-board") return printModBoard();
  if (argc == 3 && std::string(argv[1]) == "--pause-for") return pauseFor(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--frame-keep") return setFrameKeep(std::string(argv[2]) == "on");
  if (argc == 2 && std::string(argv[1]) == "--reveal-phrase") return revealPhrase();
  if (argc == 2 && std::string(argv[1]) == "--reap") return reapChild();
  if (argc == 4 && std::string(argv[1]) == "--erase-line") return eraseLine(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[2]) == "--hand-off") return handOff(argv[1]);
  if ((argc == 4 || argc == 5) && std::string(argv[2]) == "--fork-exec")
    return forkThenExec(argv[1], argv[3], argc == 5 && std::string(argv[4]) == "--keep");
  if (argc == 3 && std::string(argv[1]) == "--fd") {
    // The connection's other copy stays with nobody: this process is its only holder.
    auto connection = transport::Connection::adopt(std::atoi(argv[2]));
    connection->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
    return askHealth(connection, true);
  }
  const bool thenExec = argc == 4 && std::string(argv[2]) == "--exec";
  const bool hiddenPayload = argc == 3 && std::string(argv[2]) == "--hidden-payload";
  if (hiddenPayload) {
    // What such a preload leaves: its code on a page no file backs (a "ret" here), its
    // own file unmapped, its loader variable renamed in the environment block.
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 6;
    static_cast<unsigned char*>(page)[0] = 0xc3;
    if (::mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) return 6;
  }
  if (argc != 2 && !thenExec && !hiddenPayload) {
    std::fputs("usage: quorvan-test-peer <socket path> [--exec <program> | --fork-exec <program> [--keep] | --hand-off]"
               " | --fd <n> | --reap | --erase-line <meeting> <word> | --mod-board\n",
               stderr);
    return 64;
  }
  int fd = dialRaw(argv[1]);
  if (fd < 0) {
    std::fprintf(stderr, "dial failed: %s\n", std::strerror(errno));
    return 5;
  }
  int keep = thenExec ? ::dup(fd) : -1;  // a copy without close-on-exec for the next program
  auto connection = transport::Connection::adopt(fd);
  connection->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
  int status = askHealth(connection, !thenExec);
  if (!thenExec || status != 0) return status;
  const std::string fdText = std::to_string(keep);
  const char* next[] = {argv[3], "--fd", fdText.c_str(), nullptr};
  ::execv(next[0], const_cast<char* const*>(next));
  return 6;
}
