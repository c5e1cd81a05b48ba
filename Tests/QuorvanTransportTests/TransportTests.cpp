// The gateway transport over real Unix-domain sockets: framing, ordering, large frames,
// descriptors, hostile peers and many clients.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <filesystem>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures/FullBacklogSocket.h"
#include "Fixtures/TempDir.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/Listener.h"
#include "QuorvanTransport/TransportError.h"
#include "QuorvanTransport/internal/FrameCodec.h"

using namespace quorvan::transport;
using namespace std::chrono_literals;

// How long each bind of this program is held once bound (0: not held).
std::atomic<std::chrono::milliseconds> heldBind{std::chrono::milliseconds(0)};

// The program's own bind: the system's, then held for heldBind.
extern "C" int bind(int fd, const sockaddr* address, socklen_t length) noexcept {
  using Real = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "bind"));
  const int rc = real(fd, address, length);
  if (const auto hold = heldBind.load(); hold.count() > 0) std::this_thread::sleep_for(hold);
  return rc;
}

namespace {

Message textMessage(const std::string& key, const std::string& value) {
  Message m;
  m.set(key, value);
  return m;
}

// A listener that answers every request with its "n" doubled, and records posts.
struct EchoServer {
  quorvan::testing::TempDir dir;
  std::string path = (dir.path() / "gw.sock").string();
  std::mutex lock;
  std::vector<std::int64_t> posted;
  std::atomic<int> refusedPeers{0};
  std::function<bool(const PeerCredentials&)> admit;
  Listener::Options options(std::size_t perProcess) {
    Listener::Options o{
      path,
      [this](const PeerCredentials& p) {
        if (admit && !admit(p)) {
          ++refusedPeers;
          return false;
        }
        return true;
      },
      [this](const std::shared_ptr<Connection>& c, Incoming in) {
        if (in.message.has("silent")) return;
        if (!in.wantsReply) {
          std::lock_guard<std::mutex> g(lock);
          posted.push_back(in.message.int64("n").value_or(-1));
          return;
        }
        Message out;
        if (auto n = in.message.int64("n")) out.set("n", *n * 2);
        if (auto b = in.message.bytes("blob")) out.set("size", static_cast<std::uint64_t>(b->size()));
        if (const FdArray* fds = in.message.fds("fds")) {
          std::string all;
          for (const auto& fd : *fds) {
            char buf[64];
            ssize_t k;
            while ((k = ::read(fd->get(), buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(k));
          }
          out.set("read", all);
        }
        c->reply(in.id, out);
      },
      {}};
    o.connectionsPerProcess = perProcess;
    if (perProcess != Listener::kConnectionsPerProcess) o.reservedForFew = 0;
    if (perProcess != Listener::kConnectionsPerProcess) o.reservedForFewPrograms = 0;
    if (perProcess != Listener::kConnectionsPerProcess) o.waitingPerProcess = std::min(perProcess, Listener::kAdmitQueue);
    return o;
  }
  Listener listener;
  explicit EchoServer(std::size_t perProcess = Listener::kConnectionsPerProcess) : listener(options(perProcess)) {
    listener.start();
  }
};

// Writes raw bytes on a fresh socket to the server, then closes it.
void rawSend(const std::string& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  char c;
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::read(fd, &c, 1), 0) << "the server should close a hostile connection";
  ::close(fd);
}

std::int64_t doubled(const std::shared_ptr<Connection>& c, std::int64_t n) {
  Message m;
  m.set("n", n);
  CallResult r = c->call(m, 5s);
  EXPECT_EQ(r.outcome, CallResult::Outcome::replied);
  return r.reply.int64("n").value_or(-1);
}

}  // namespace

TEST(FrameCodec, RoundTripsEveryKind) {
  Message m;
  m.set("text", std::string("héllo"));
  m.set("bytes", Bytes{std::string("\0\1\2", 3)});
  m.set("i", std::int64_t{-42});
  m.set("u", std::uint64_t{1} << 63);
  m.set("yes", true);
  m.set("empty", std::string());
  internal::Frame f{7, 3, true, m};
  auto encoded = internal::encodeFrame(f);
  std::deque<std::shared_ptr<OwnedFd>> fds;
  auto body = std::string_view(encoded.bytes).substr(4);
  ASSERT_EQ(internal::bodyLength(encoded.bytes.substr(0, 4)), body.size());
  internal::Frame back = internal::decodeBody(body, fds);
  EXPECT_EQ(back.id, 7u);
  EXPECT_EQ(back.replyTo, 3u);
  EXPECT_TRUE(back.wantsReply);
  EXPECT_EQ(back.message.text("text"), "héllo");
  EXPECT_EQ(back.message.bytes("bytes"), std::string("\0\1\2", 3));
  EXPECT_EQ(back.message.int64("i"), -42);
  EXPECT_EQ(back.message.uint64("u"), std::uint64_t{1} << 63);
  EXPECT_EQ(back.message.boolean("yes"), true);
  EXPECT_EQ(back.message.text("empty"), "");
  EXPECT_FALSE(back.message.text("i")) << "a typed read of another kind is absent";
}

TEST(FrameCodec, RefusesMalformedBodies) {
  auto good = internal::encodeFrame(internal::Frame{1, 0, false, textMessage("k", "v")}).bytes.substr(4);
  std::string repeated = good;
  repeated[17] = 2;  // entry count 2, with the one entry written twice
  repeated += good.substr(21);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"unknown flags", good.substr(0, 16) + "\x07" + good.substr(17)},
      {"unknown kind", good.substr(0, 24) + "\x09" + good.substr(25)},
      {"repeated key", repeated},
      {"descriptors that never came", std::string("\1\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0" "\1\0\0\0" "\1\0" "f" "\6" "\1\0\0\0", 27)},
  };
  for (const auto& c : cases) {
    std::deque<std::shared_ptr<OwnedFd>> fds;
    try {
      internal::decodeBody(c.body, fds);
      ADD_FAILURE() << c.name << " decoded";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportError::Kind::malformed) << c.name;
    }
  }
  EXPECT_THROW(internal::bodyLength(std::string("\xff\xff\xff\xff", 4)), TransportError);
}

// A frame decoded in place: its first large bytes entry takes the frame's own storage,
// and every entry reads back as a plain decode reads it; a malformed frame, even one
// whose large entry was already found, is refused and left as it came.
TEST(FrameCodec, DecodingInPlaceKeepsEveryEntryAndRefusesWhatAPlainDecodeRefuses) {
  const std::string large(70000, 'L'), other(90000, 'o');
  auto make = [](std::vector<std::pair<std::string, Value>> entries) {
    Message m;
    for (auto& [key, value] : entries) m.set(key, value);
    return internal::encodeFrame(internal::Frame{9, 0, true, m}).bytes;
  };
  struct Case {
    const char* name;
    std::string frame;
    bool taken;
  } cases[] = {
      {"small entries only", make({{"a", Bytes{"x"}}, {"n", std::int64_t{5}}}), false},
      {"large text is copied", make({{"t", large}}), false},
      {"large bytes alone", make({{"b", Bytes{large}}}), true},
      {"large bytes between others", make({{"a", std::string("head")}, {"b", Bytes{large}}, {"c", std::uint64_t{7}}}), true},
      {"two large bytes entries", make({{"b", Bytes{large}}, {"c", Bytes{other}}}), true},
  };
  for (auto& c : cases) {
    std::deque<std::shared_ptr<OwnedFd>> plainFds, fds;
    internal::Frame plain = internal::decodeBody(std::string_view(c.frame).substr(4), plainFds);
    std::string whole = c.frame;
    const void* storage = whole.data();
    internal::Frame taken = internal::decodeTaking(whole, fds);
    EXPECT_EQ(taken.id, plain.id) << c.name;
    EXPECT_EQ(taken.wantsReply, plain.wantsReply) << c.name;
    EXPECT_EQ(taken.message.entries(), plain.message.entries()) << c.name;
    bool storageKept = false;
    for (const auto& [key, value] : taken.message.entries())
      if (const auto* bytes = std::get_if<Bytes>(&value)) storageKept |= bytes->data.data() == storage;
    EXPECT_EQ(storageKept, c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(whole, c.frame) << c.name;
    }
  }

  std::string repeated = make({{"b", Bytes{large}}});
  const std::string entry = repeated.substr(4 + 21);
  repeated[4 + 17] = 2;  // two entries, the large one written twice
  repeated += entry;
  const auto length = static_cast<std::uint32_t>(repeated.size() - 4);
  for (int i = 0; i < 4; ++i) repeated[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  std::string trailing = make({{"b", Bytes{large}}}) + "x";
  for (std::string* bad : {&repeated, &trailing}) {
    const std::string before = *bad;
    std::deque<std::shared_ptr<OwnedFd>> fds;
    EXPECT_THROW(internal::decodeTaking(*bad, fds), TransportError);
    EXPECT_EQ(*bad, before);
  }
}

TEST(Transport, RepliesMatchTheirCallsUnderConcurrencyAndPostsKeepTheirOrder) {
  EchoServer server;
  auto client = Connection::dial(server.path);
  client->start({});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::int64_t n = t * 1000 + i;
        if (doubled(client, n) != 2 * n) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);

  for (std::int64_t i = 0; i < 500; ++i) {
    Message m;
    m.set("n", i);
    ASSERT_TRUE(client->post(m));
  }
  doubled(client, 1);  // a round trip after the posts: they have all been handled
  std::lock_guard<std::mutex> g(server.lock);
  ASSERT_EQ(server.posted.size(), 500u);
  for (std::int64_t i = 0; i < 500; ++i) EXPECT_EQ(server.posted[static_cast<std::size_t>(i)], i);
}

TEST(Transport, CarriesLargeFramesAndDescriptors) {
  EchoServer server;
  auto client = Connection::dial(server.path);
  client->start({});
  Message big;
  big.set("blob", Bytes{std::string(12u << 20, 'q')});
  CallResult r = client->call(big, 10s);
  ASSERT_EQ(r.outcome, CallResult::Outcome::replied);
  EXPECT_EQ(r.reply.uint64("size"), 12u << 20);

  FdArray fds;
  for (const char* text : {"first leg", "second leg"}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ::close(p[1]);
    fds.push_back(std::make_shared<OwnedFd>(p[0]));
  }
  Message withFds;
  withFds.set("fds", fds);
  r = client->call(withFds, 5s);
  ASSERT_EQ(r.outcome, CallResult::Outcome::replied);
  EXPECT_EQ(r.reply.text("read"), "first legsecond leg");
}

TEST(Transport, DeadlinesAndClosedConnectionsEndACall) {
  EchoServer server;
  auto client = Connection::dial(server.path);
  client->start({});
  Message silent;
  silent.set("silent", true);
  EXPECT_EQ(client->call(silent, 50ms).outcome, CallResult::Outcome::timedOut);
  EXPECT_EQ(doubled(client, 21), 42) << "a late reply must not be taken for the next call's";
  server.listener.stop();
  EXPECT_EQ(client->call(silent, 5s).outcome, CallResult::Outcome::closed);
  EXPECT_FALSE(client->isOpen());
  try {
    Connection::dial(server.path);
    ADD_FAILURE() << "dialled a stopped listener";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::noService);
  }
}

// A peer that sends its requests and then shuts its sending side (shutdown(SHUT_WR),
// as a one-shot client piping its request does) is still answered, however late the
// reply comes; once nothing is owed, the connection ends. A peer that asked for nothing
// is closed at its end of stream.
TEST(Transport, APeerThatShutsItsSendingSideIsStillAnswered) {
  struct Case {
    const char* name;
    bool wantsReply;
  };
  for (const Case c : {Case{"a request, then the end of stream", true}, Case{"a post, then the end of stream", false}}) {
    quorvan::testing::TempDir dir;
    std::mutex lock;
    std::vector<std::pair<std::shared_ptr<Connection>, std::uint64_t>> owed;
    Listener::Options o{(dir.path() / "gw.sock").string(), nullptr,
                        [&](const std::shared_ptr<Connection>& from, Incoming in) {
                          // Answered later, from another thread, as the gateway's workers do.
                          if (in.wantsReply) {
                            std::lock_guard<std::mutex> g(lock);
                            owed.emplace_back(from, in.id);
                          }
                        },
                        {}};
    Listener listener(o);
    listener.start();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, o.path.data(), o.path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << c.name;
    Message m;
    m.set("n", std::int64_t{21});
    const auto frame = internal::encodeFrame(internal::Frame{5, 0, c.wantsReply, m}).bytes;
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size())) << c.name;
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    if (c.wantsReply) {
      for (int i = 0; i < 500; ++i) {
        {
          std::lock_guard<std::mutex> g(lock);
          if (!owed.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
      }
      std::lock_guard<std::mutex> g(lock);
      ASSERT_EQ(owed.size(), 1u) << c.name;
      Message out;
      out.set("n", std::int64_t{42});
      owed[0].first->reply(owed[0].second, out);
    }
    // Everything the door sends, up to its end of stream.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0) << c.name << ": the door did not end the connection";
    if (c.wantsReply) {
      ASSERT_GE(got.size(), 4u) << c.name << ": no reply";
      std::deque<std::shared_ptr<OwnedFd>> fds;
      const auto reply = internal::decodeBody(std::string_view(got).substr(4, internal::bodyLength(got.substr(0, 4))), fds);
      EXPECT_EQ(reply.replyTo, 5u) << c.name;
      EXPECT_EQ(reply.message.int64("n"), 42) << c.name;
    } else {
      EXPECT_TRUE(got.empty()) << c.name;
    }
    ::close(fd);
    {
      std::lock_guard<std::mutex> g(lock);
      owed.clear();
    }
    listener.stop();
  }
}

// The end a peer holds is known whichever network namespace it dials from: one of the
// test's own, and one in a network namespace of its own (as a mod run's sandbox gives),
// whose accepted end lives in the dialler's namespace.
TEST(Transport, TheEndAPeerHoldsIsKnownFromANetworkNamespaceOfItsOwn) {
  for (const bool ownNetwork : {false, true}) {
    SCOPED_TRACE(ownNetwork ? "from a network namespace of its own" : "from the test's own");
    quorvan::testing::TempDir dir;
    std::mutex lock;
    std::vector<std::uint64_t> seen;
    Listener::Options o;
    o.path = (dir.path() / "gw.sock").string();
    o.accept = [&](const std::shared_ptr<Connection>& c) -> std::optional<Connection::MessageHandler> {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(c->peerSocketInode());
      return Connection::MessageHandler([](const std::shared_ptr<Connection>&, Incoming) {});
    };
    Listener listener(o);
    listener.start();
    int said[2], hold[2];
    ASSERT_EQ(::pipe(said), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(said[0]);
      ::close(hold[1]);
      std::uint64_t inode = 0;
      if (!ownNetwork || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, o.path.data(), o.path.size());
        struct stat st {};
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::fstat(fd, &st) == 0)
          inode = st.st_ino;
      }
      [[maybe_unused]] auto n = ::write(said[1], &inode, sizeof inode);
      char c;
      n = ::read(hold[0], &c, 1);  // the end stays held until the test has looked
      ::_exit(0);
    }
    ::close(said[1]);
    ::close(hold[0]);
    std::uint64_t inode = 0;
    ASSERT_EQ(::read(said[0], &inode, sizeof inode), static_cast<ssize_t>(sizeof inode));
    if (inode == 0) {
      ::close(hold[1]);
      ::waitpid(child, nullptr, 0);
      GTEST_SKIP() << "this computer lets no program make a network namespace of its own";
    }
    std::vector<std::uint64_t> got;
    for (int i = 0; i < 500 && got.empty(); ++i) {
      {
        std::lock_guard<std::mutex> g(lock);
        got = seen;
      }
      if (got.empty()) std::this_thread::sleep_for(10ms);
    }
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
    ::close(said[0]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], inode);
    listener.stop();
  }
}

TEST(Transport, HostilePeersAreClosedAndTheListenerServesOn) {
  EchoServer server;
  rawSend(server.path, std::string("\xff\xff\xff\xff", 4));             // a 4 GiB frame
  rawSend(server.path, std::string("\x05\0\0\0garbage", 11));           // garbage body
  // Only the head of a 2 MiB frame whose lead already shows it malformed: closed without
  // waiting for (and holding) the rest.
  const std::string lead("\1\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0", 16);
  rawSend(server.path, std::string("\0\0\x20\0", 4) + lead + std::string("\1\xff\xff\0\0", 5));  // 65,535 entries
  rawSend(server.path, std::string("\0\0\x20\0", 4) + lead + std::string("\x07\1\0\0\0", 5));  // unknown flags
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // vanishes in the middle of a frame
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, server.path.data(), server.path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, "\x40\0\0\0\1\2", 6), 6);
    ::close(fd);
  }
  auto client = Connection::dial(server.path);
  client->start({});
  EXPECT_EQ(doubled(client, 5), 10);
}

TEST(Transport, TwoHundredClientsAtOnce) {
  // Every client is in this one process here: its share is the whole table.
  EchoServer server(Listener::kMaxConnections);
  std::vector<std::thread> threads;
  std::atomic<int> served{0};
  for (int i = 0; i < 200; ++i) {
    threads.emplace_back([&, i] {
      auto c = Connection::dial(server.path);
      c->start({});
      if (doubled(c, i) == 2 * i) ++served;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served, 200);
}

// A listener whose backlog stays full: the dialler waits for room no longer than it
// was told to, and the path is still a live one that nobody else may take over.
// A dialler that closed its end having sent nothing (one that only looked whether the
// socket accepts) is told from one that sent its request and shut, or still holds on.
TEST(Transport, APeerThatHungUpSilentlyIsToldFromOneThatSpokeOrStays) {
  struct Case {
    const char* name;
    bool sends;   // the peer writes a byte first
    bool closes;  // then closes its end
    bool silent;  // hung up having said nothing
  };
  const Case cases[] = {
      {"looked and left", false, true, true},
      {"spoke, then left", true, true, false},
      {"still there", false, false, false},
      {"spoke and stays", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto served = Connection::adopt(ends[0]);
    if (c.sends) {
      ASSERT_EQ(::write(ends[1], "x", 1), 1);
    }
    if (c.closes) ::close(ends[1]);
    EXPECT_EQ(served->peerHungUpSilently(), c.silent);
    served->close();
    if (!c.closes) ::close(ends[1]);
  }
}

TEST(Transport, DiallingAFullBacklogEndsAtTheDeadline) {
  quorvan::testing::TempDir dir;
  quorvan::testing::FullBacklogSocket stalled((dir.path() / "full.sock").string());
  ASSERT_TRUE(stalled.full());
  for (auto within : {50ms, 300ms}) {
    const auto started = std::chrono::steady_clock::now();
    try {
      Connection::dial(stalled.path(), within);
      ADD_FAILURE() << "connected past a full backlog";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportError::Kind::timedOut) << e.what();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, within - 5ms);
    EXPECT_LT(took, within + 3s);
  }
  Listener second{Listener::Options{stalled.path(), {}, {}, {}}};
  try {
    second.start();
    ADD_FAILURE() << "a listener took over a path whose backlog is full";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::alreadyServed);
  }
}

// One process holding many connections gets its share of the table and no more: the
// rest are closed unread, and once it lets go it is served again.
TEST(Transport, OneProcessHoldsNoMoreThanItsShareOfConnections) {
  EchoServer server;
  std::vector<std::shared_ptr<Connection>> held;
  int served = 0;
  for (int i = 0; i < 40; ++i) {
    auto c = Connection::dial(server.path);
    c->start({});
    Message m;
    m.set("n", std::int64_t{i});
    if (c->call(m, 5s).outcome == CallResult::Outcome::replied) ++served;
    held.push_back(std::move(c));
  }
  EXPECT_EQ(served, static_cast<int>(Listener::kConnectionsPerProcess));
  held.clear();
  for (int i = 0; i < 6000 && server.listener.openConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
  auto again = Connection::dial(server.path);
  again->start({});
  EXPECT_EQ(doubled(again, 4), 8);
}

// A connection turned away for room is told why just before it is closed. A call whose
// send then finds the peer gone must return only once that last word has been handled,
// even when the reader is still busy with what came before it.
TEST(Transport, ACallToAPeerThatWentReturnsAfterItsLastWordsAreRead) {
  quorvan::testing::TempDir dir;
  Listener::Options o{(dir.path() / "gw.sock").string(), nullptr,
                      [](const std::shared_ptr<Connection>& c, Incoming in) {
                        if (in.wantsReply) c->reply(in.id, textMessage("ok", "yes"));
                      },
                      {}};
  o.connectionsPerProcess = 1;
  o.waitingPerProcess = 1;
  o.reservedForFew = 0;
  o.tooMany = [](Connection& c) {
    c.post(textMessage("word", "first"));
    c.post(textMessage("word", "last"));
  };
  Listener listener(o);
  listener.start();
  auto held = Connection::dial(o.path);
  held->start({});
  ASSERT_EQ(held->call(textMessage("q", "1"), 5s).outcome, CallResult::Outcome::replied);

  std::atomic<bool> heardLast{false};
  auto turnedAway = Connection::dial(o.path);
  turnedAway->start([&](const std::shared_ptr<Connection>&, Incoming in) {
    if (in.message.text("word") == "first") std::this_thread::sleep_for(300ms);  // a slow reader
    if (in.message.text("word") == "last") heardLast = true;
  });
  std::this_thread::sleep_for(100ms);  // the listener has refused it and closed its end
  EXPECT_EQ(turnedAway->call(textMessage("q", "2"), 5s).outcome, CallResult::Outcome::closed);
  EXPECT_TRUE(heardLast.load()) << "the call returned before the peer's last word was read";
  turnedAway->close();
  held->close();
}

// Connections an admission thread has taken off the queue and is still judging hold
// their slots: of their process, and of their program, however many connections the
// accepting thread takes meanwhile (each one taken tidies the table). Here the two
// admission threads are held on the first two connections of this process while the
// rest and then a probe arrive; the probe is turned away exactly when what the process
// (or program) holds, judged ones included, is at its bound.
TEST(Transport, ConnectionsStillBeingJudgedCountTowardTheirProcessAndProgram) {
  struct Case {
    const char* what;
    std::size_t perProcess, forFewPrograms;
    std::size_t held;
    bool turnedAway;
  };
  const Case cases[] = {
      {"the process at its share, both being judged", 2, 0, 2, true},
      {"the process under its share", 3, 0, 2, false},
      {"the program at the few it may hold, two being judged", Listener::kConnectionsPerProcess, Listener::kMaxConnections,
       Listener::kFewConnections, true},
      {"the program under them", Listener::kConnectionsPerProcess, Listener::kMaxConnections, Listener::kFewConnections - 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvan::testing::TempDir dir;
    std::mutex m;
    std::condition_variable cv;
    std::size_t entered = 0, toldTooMany = 0;
    bool open = false;
    Listener::Options o{(dir.path() / "gw.sock").string(),
                        [&](const PeerCredentials&) {
                          std::unique_lock<std::mutex> l(m);
                          if (++entered <= Listener::kAdmitters) {
                            cv.notify_all();
                            cv.wait(l, [&] { return open; });
                          }
                          return true;
                        },
                        [](const std::shared_ptr<Connection>& conn, Incoming in) {
                          if (in.wantsReply) conn->reply(in.id, textMessage("ok", "yes"));
                        },
                        {}};
    o.connectionsPerProcess = c.perProcess;
    o.reservedForFew = 0;
    o.reservedForFewPrograms = c.forFewPrograms;
    o.tooMany = [&](Connection&) {
      std::lock_guard<std::mutex> l(m);
      ++toldTooMany;
      cv.notify_all();
    };
    Listener listener(o);
    listener.start();
    std::vector<std::shared_ptr<Connection>> held;
    auto dial = [&] {
      auto conn = Connection::dial(o.path);
      conn->start({});
      return conn;
    };
    for (std::size_t i = 0; i < Listener::kAdmitters; ++i) held.push_back(dial());
    {
      std::unique_lock<std::mutex> l(m);
      ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return entered == Listener::kAdmitters; }));
    }
    while (held.size() < c.held) held.push_back(dial());
    auto probe = dial();
    if (c.turnedAway) {
      std::unique_lock<std::mutex> l(m);
      EXPECT_TRUE(cv.wait_for(l, 60s, [&] { return toldTooMany == 1; })) << "the probe was given a slot";
    }
    {
      std::lock_guard<std::mutex> l(m);
      open = true;
      cv.notify_all();
    }
    for (auto& conn : held) EXPECT_EQ(conn->call(textMessage("q", "1"), 60s).outcome, CallResult::Outcome::replied);
    EXPECT_EQ(probe->call(textMessage("q", "1"), 60s).outcome,
              c.turnedAway ? CallResult::Outcome::closed : CallResult::Outcome::replied);
    {
      std::lock_guard<std::mutex> l(m);
      EXPECT_EQ(toldTooMany, c.turnedAway ? 1u : 0u);
    }
    probe->close();
    for (auto& conn : held) conn->close();
    listener.stop();
  }
}

TEST(Transport, RefusedPeersReadNothingAndLiveSocketsAreNotTakenOver) {
  EchoServer server;
  server.admit = [](const PeerCredentials& p) { return p.uid != ::getuid(); };
  auto client = Connection::dial(server.path);
  client->start({});
  EXPECT_EQ(client->call(textMessage("k", "v"), 5s).outcome, CallResult::Outcome::closed);
  EXPECT_EQ(server.refusedPeers, 1);

  Listener second{Listener::Options{server.path, {}, {}, {}}};
  try {
    second.start();
    ADD_FAILURE() << "a second listener took over a served path";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::alreadyServed);
  }
}

// A process admission keeps refusing (a program dialling in a loop) is refused on the
// accepting thread, unjudged, for a while after its third refusal; one refused fewer
// times is judged every time, and once the while has passed it is judged again.
TEST(Transport, AProcessAdmissionKeepsRefusingIsRefusedUnjudgedForAWhile) {
  EchoServer server;
  std::atomic<bool> refuse{true};
  std::atomic<int> judged{0};
  server.admit = [&](const PeerCredentials&) {
    ++judged;
    return !refuse.load();
  };
  auto ask = [&] {
    auto c = Connection::dial(server.path);
    c->start({});
    return c->call(textMessage("k", "v"), 5s).outcome;
  };
  for (int i = 0; i < Listener::kRefusalsToCondemn; ++i) EXPECT_EQ(ask(), CallResult::Outcome::closed);
  EXPECT_EQ(judged.load(), Listener::kRefusalsToCondemn) << "each of the first refusals was judged";
  refuse = false;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ask(), CallResult::Outcome::closed);
  EXPECT_EQ(judged.load(), Listener::kRefusalsToCondemn) << "judged again while condemned";
  std::this_thread::sleep_for(Listener::kCondemnedFor + 100ms);
  EXPECT_EQ(ask(), CallResult::Outcome::replied);
  EXPECT_EQ(judged.load(), Listener::kRefusalsToCondemn + 1);
}

TEST(Transport, AStaleSocketIsReplaced) {
  quorvan::testing::TempDir dir;
  std::string path = (dir.path() / "stale.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // bound, never listened: what a crashed daemon leaves behind
  Listener l{Listener::Options{path, {}, [](const std::shared_ptr<Connection>& c, Incoming in) {
                                 c->reply(in.id, in.message);
                               }, {}}};
  l.start();
  auto client = Connection::dial(path);
  client->start({});
  EXPECT_EQ(client->call(textMessage("k", "v"), 5s).reply.text("k"), "v");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

// A client that dials the moment the socket's name appears (as a program started
// beside the daemon does) is never refused: the name appears only once it listens, and
// goes before the socket stops listening. Each bind here is held a few milliseconds, as
// a loaded machine may hold a daemon between its bind and its listen. The folder keeps
// the socket alone, and a second listener at a served path still fails.
TEST(Transport, TheSocketsNameAppearsOnlyOnceItListens) {
  quorvan::testing::TempDir dir;
  const std::string path = (dir.path() / "gw.sock").string();
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, dialled{0};
  std::thread watcher([&] {
    while (!done.load()) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), path.size());
      const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // A name gone again (the listener stopped), or naming the next listener's socket by
      // now, is no refusal by the socket that was dialled.
      struct stat after {};
      if (rc != 0 && errno == ECONNREFUSED && ::lstat(path.c_str(), &after) == 0 && after.st_ino == st.st_ino)
        ++refused;
      if (rc == 0) ++dialled;
      ::close(fd);
    }
  });
  heldBind = 3ms;
  for (int i = 0; i < 30; ++i) {
    Listener l{Listener::Options{path, {}, [](const std::shared_ptr<Connection>&, Incoming) {}, {}}};
    l.start();
    std::this_thread::sleep_for(2ms);
    l.stop();
  }
  heldBind = 0ms;
  done = true;
  watcher.join();
  EXPECT_EQ(refused.load(), 0) << dialled.load() << " dials got through";
  EXPECT_GT(dialled.load(), 0);

  Listener served{Listener::Options{path, {}, [](const std::shared_ptr<Connection>& c, Incoming in) {
                                      c->reply(in.id, in.message);
                                    }, {}}};
  served.start();
  Listener second{Listener::Options{path, {}, [](const std::shared_ptr<Connection>&, Incoming) {}, {}}};
  try {
    second.start();
    ADD_FAILURE() << "a second listener took a served path";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::alreadyServed);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"gw.sock"});
  auto client = Connection::dial(path);
  client->start({});
  EXPECT_EQ(client->call(textMessage("k", "v"), 5s).reply.text("k"), "v");
}

namespace {

int rawDial(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` with `fds` attached to the first byte.
bool sendWithDescriptors(int socket, const std::string& bytes, const std::vector<int>& fds) {
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::string control(CMSG_SPACE(sizeof(int) * fds.size()), '\0');
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Whether every read end of the pipe is closed: its write end then reports an error.
bool readersGone(int writeEnd, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{writeEnd, POLLOUT, 0};
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLERR)) return true;
  }
  return false;
}

}  // namespace

TEST(FrameCodec, RefusesMoreEntriesThanTheCap) {
  std::string body("\1\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0", 17);
  const std::uint32_t count = internal::kMaxEntriesPerFrame + 1;
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((count >> (8 * i)) & 0xff));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key = std::to_string(i);
    body.push_back(static_cast<char>(key.size()));
    body.push_back('\0');
    body += key;
    body += std::string("\5\1", 2);
  }
  std::deque<std::shared_ptr<OwnedFd>> fds;
  EXPECT_THROW(internal::decodeBody(body, fds), TransportError);
  Message many;
  for (std::uint32_t i = 0; i < count; ++i) many.set(std::to_string(i), true);
  EXPECT_THROW(internal::encodeFrame(internal::Frame{1, 0, false, many}), TransportError);
}

TEST(Transport, DescriptorsNoFrameNamesAreClosedAtOnceAndAFloodIsDropped) {
  EchoServer server;
  int socket = rawDial(server.path);
  ASSERT_GE(socket, 0);
  // A frame that names no descriptor, with a pipe's read end attached.
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  Message m;
  m.set("n", std::int64_t{4});
  auto frame = internal::encodeFrame(internal::Frame{1, 0, true, m});
  ASSERT_TRUE(sendWithDescriptors(socket, frame.bytes, {pipeFds[0]}));
  ::close(pipeFds[0]);
  EXPECT_TRUE(readersGone(pipeFds[1], 5s)) << "the server still holds a descriptor no frame named";
  ::close(pipeFds[1]);

  // Descriptors sent ahead of a frame that never completes: more than one frame's worth
  // ends the connection, and with it every descriptor it held.
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  std::vector<int> many(internal::kMaxFdsPerFrame, pipeFds[0]);
  std::string partial = frame.bytes.substr(0, 6);
  ASSERT_TRUE(sendWithDescriptors(socket, partial.substr(0, 3), many));
  ASSERT_TRUE(sendWithDescriptors(socket, partial.substr(3), {pipeFds[0]}));
  ::close(pipeFds[0]);
  EXPECT_TRUE(readersGone(pipeFds[1], 5s));
  ::close(pipeFds[1]);
  ::close(socket);

  auto client = Connection::dial(server.path);
  client->start({});
  EXPECT_EQ(doubled(client, 5), 10);
}

TEST(Transport, AServerNeverBlocksOnAPeerThatDoesNotRead) {
  quorvan::testing::TempDir dir;
  const std::string path = (dir.path() / "gw.sock").string();
  std::atomic<long> slowestReplyMs{0};
  std::atomic<int> answered{0};
  const std::string big(64 * 1024, 'x');
  Listener listener{Listener::Options{path, {}, [&](const std::shared_ptr<Connection>& c, Incoming in) {
    Message out;
    if (in.message.has("flood")) out.set("blob", Bytes{big});
    out.set("n", in.message.int64("n").value_or(0) * 2);
    auto started = std::chrono::steady_clock::now();
    c->reply(in.id, out);
    ++answered;
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    long seen = slowestReplyMs.load();
    while (ms > seen && !slowestReplyMs.compare_exchange_weak(seen, ms)) {
    }
  }, {}}};
  listener.start();

  // A peer that asks for large replies and never reads one.
  int socket = rawDial(path);
  ASSERT_GE(socket, 0);
  Message flood;
  flood.set("flood", true);
  std::string frames;
  for (int i = 1; i <= 400; ++i) frames += internal::encodeFrame(internal::Frame{std::uint64_t(i), 0, true, flood}).bytes;
  ::fcntl(socket, F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  auto until = std::chrono::steady_clock::now() + 3s;
  while (sent < frames.size() && std::chrono::steady_clock::now() < until) {
    ssize_t n = ::send(socket, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else std::this_thread::sleep_for(5ms);
  }
  // The listener may not have taken the connection in yet: wait until it has answered
  // the peer at least once, or an empty count would pass before the peer was ever held.
  for (int i = 0; i < 6000 && answered.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(answered.load(), 0) << "the listener never answered the flooding peer";
  // Far more asked than the outbox holds: the peer is dropped, not buffered without end.
  auto dropBy = std::chrono::steady_clock::now() + Connection::kSendTimeout + 2s;
  while (listener.openConnections() > 0 && std::chrono::steady_clock::now() < dropBy) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listener.openConnections(), 0u) << "a peer that does not read is still held";

  auto client = Connection::dial(path);
  client->start({});
  EXPECT_EQ(doubled(client, 21), 42);
  EXPECT_LT(slowestReplyMs.load(), 1000) << "a reply waited on a peer that does not read";
  ::close(socket);
}

TEST(Transport, LargeFramesShareOneBudgetAndThoseItCannotHoldAreRefusedUnread) {
  quorvan::testing::TempDir dir;
  const std::string path = (dir.path() / "gw.sock").string();
  Listener::Options options{path, {}, [](const std::shared_ptr<Connection>& c, Incoming in) {
    Message out;
    if (in.overBudget) out.set("busy", true);
    if (auto b = in.message.bytes("blob")) out.set("size", static_cast<std::uint64_t>(b->size()));
    if (auto n = in.message.int64("n")) out.set("n", *n * 2);
    c->reply(in.id, out);
  }, {}};
  options.bufferedBytesCap = 1024 * 1024;
  Listener listener{options};
  listener.start();

  // One peer holds most of the budget with a large frame it has only begun to send.
  int slow = rawDial(path);
  ASSERT_GE(slow, 0);
  Message large;
  large.set("blob", Bytes{std::string(768 * 1024, 'a')});
  const std::string frame = internal::encodeFrame(internal::Frame{1, 0, true, large}).bytes;
  const std::size_t firstPart = 100 * 1024;
  ASSERT_EQ(::send(slow, frame.data(), firstPart, MSG_NOSIGNAL), static_cast<ssize_t>(firstPart));
  std::this_thread::sleep_for(200ms);

  // Another's large frame does not fit beside it: refused, unread, on a connection that stays.
  auto client = Connection::dial(path);
  client->start({});
  Message half;
  half.set("blob", Bytes{std::string(512 * 1024, 'b')});
  CallResult refused = client->call(half, 5s);
  ASSERT_EQ(refused.outcome, CallResult::Outcome::replied);
  EXPECT_EQ(refused.reply.boolean("busy"), true);
  EXPECT_FALSE(refused.reply.has("size"));
  EXPECT_EQ(doubled(client, 4), 8) << "small frames are never refused";

  // The first frame completes whole, and once served its bytes are given back.
  ASSERT_EQ(::send(slow, frame.data() + firstPart, frame.size() - firstPart, MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size() - firstPart));
  timeval tv{5, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char reply[256];
  EXPECT_GT(::recv(slow, reply, sizeof reply, 0), 0) << "the frame that fitted was not answered";
  // The hold goes as the handler returns, just after its reply left: sent again until served.
  CallResult served;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    served = client->call(half, 5s);
    if (served.outcome != CallResult::Outcome::replied || !served.reply.has("busy")) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(served.outcome, CallResult::Outcome::replied);
  EXPECT_EQ(served.reply.uint64("size"), 512u * 1024u);
  EXPECT_FALSE(served.reply.has("busy"));
  ::close(slow);
}

// Large frames a peer writes back to back, with a frame carrying descriptors right
// behind them: the server reads a counted frame no further than its end, and every
// frame after it still arrives whole, its descriptors with it.
TEST(Transport, FramesRightBehindALargeFrameArriveWholeWithTheirDescriptors) {
  EchoServer server;
  int socket = rawDial(server.path);
  ASSERT_GE(socket, 0);
  std::string stream;
  const std::size_t sizes[] = {300001, 1000003, 65537};
  std::uint64_t id = 1;
  for (std::size_t size : sizes) {
    Message large;
    large.set("blob", Bytes{std::string(size, 'z')});
    stream += internal::encodeFrame(internal::Frame{id++, 0, true, large}).bytes;
  }
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "leg", 3), 3);
  ::close(p[1]);
  Message withFds;
  withFds.set("fds", FdArray{std::make_shared<OwnedFd>(::dup(p[0]))});
  auto last = internal::encodeFrame(internal::Frame{id, 0, true, withFds});
  // Every byte written before the replies are read: the server is not waited on.
  std::thread writer([&] {
    EXPECT_EQ(::send(socket, stream.data(), stream.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stream.size()));
    EXPECT_TRUE(sendWithDescriptors(socket, last.bytes, {p[0]}));
  });
  timeval tv{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto readExactly = [&](std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t k = ::recv(socket, out.data() + got, n - got, 0);
      if (k <= 0) return std::string();
      got += static_cast<std::size_t>(k);
    }
    return out;
  };
  std::vector<internal::Frame> replies;
  for (int i = 0; i < 4; ++i) {
    std::string header = readExactly(internal::kHeaderBytes);
    ASSERT_EQ(header.size(), internal::kHeaderBytes) << "reply " << i << " never came";
    std::string body = readExactly(internal::bodyLength(header));
    std::deque<std::shared_ptr<OwnedFd>> none;
    replies.push_back(internal::decodeBody(body, none));
  }
  writer.join();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].replyTo, i + 1);
    EXPECT_EQ(replies[i].message.uint64("size"), sizes[i]);
  }
  EXPECT_EQ(replies[3].replyTo, 4u);
  EXPECT_EQ(replies[3].message.text("read"), "leg");
  ::close(p[0]);
  ::close(socket);
}

TEST(Transport, RepliesLeftUnreadCountInTheBudgetAndAPeerThatStillAsksIsDropped) {
  quorvan::testing::TempDir dir;
  const std::string path = (dir.path() / "gw.sock").string();
  constexpr std::size_t kCap = 1024 * 1024;
  std::mutex lock;
  std::shared_ptr<Connection> hog;  // guarded by lock
  std::atomic<int> holdSent{-1};
  Listener::Options options{path, {}, [&](const std::shared_ptr<Connection>& c, Incoming in) {
    Message out;
    if (in.message.has("hold")) {
      // Its bytes past the high water take the whole budget while its peer does not read.
      out.set("blob", Bytes{std::string(kCap + Connection::kOutboxHighWater, 'h')});
      Sent sent = c->reply(in.id, out);
      std::lock_guard<std::mutex> g(lock);
      hog = c;
      holdSent = static_cast<int>(sent);
      return;
    }
    if (in.message.has("large")) {
      out.set("blob", Bytes{std::string(512 * 1024, 'l')});
      if (c->reply(in.id, out) == Sent::overBudget) {
        Message busy;
        busy.set("busy", true);
        EXPECT_EQ(c->reply(in.id, busy), Sent::sent) << "a short answer to a reading peer was refused";
      }
      return;
    }
    if (in.message.has("poke")) {
      std::lock_guard<std::mutex> g(lock);
      out.set("posted", hog->post(textMessage("event", "small")));
      out.set("hogOpen", hog->isOpen());
    }
    if (auto n = in.message.int64("n")) out.set("n", *n * 2);
    c->reply(in.id, out);
  }, {}};
  options.bufferedBytesCap = kCap;
  Listener listener{options};
  listener.start();

  int silent = rawDial(path);
  ASSERT_GE(silent, 0);
  Message hold;
  hold.set("hold", true);
  const std::string frame = internal::encodeFrame(internal::Frame{1, 0, true, hold}).bytes;
  ASSERT_EQ(::send(silent, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  for (auto until = std::chrono::steady_clock::now() + 5s; holdSent < 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(holdSent.load(), static_cast<int>(Sent::sent));

  // A reading client's large reply does not fit beside it: it is told so, and its small
  // requests are served as ever.
  auto client = Connection::dial(path);
  client->start({});
  Message large;
  large.set("large", true);
  CallResult refused = client->call(large, 5s);
  ASSERT_EQ(refused.outcome, CallResult::Outcome::replied);
  EXPECT_EQ(refused.reply.boolean("busy"), true);
  EXPECT_FALSE(refused.reply.has("blob"));
  EXPECT_EQ(doubled(client, 4), 8);

  // The silent peer, sent one more short frame while the budget is full, is dropped.
  Message poke;
  poke.set("poke", true);
  CallResult poked = client->call(poke, 5s);
  ASSERT_EQ(poked.outcome, CallResult::Outcome::replied);
  EXPECT_EQ(poked.reply.boolean("posted"), false);
  EXPECT_EQ(poked.reply.boolean("hogOpen"), false);

  // Its outbox went with it, though the connection object is still referenced here.
  CallResult served;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    served = client->call(large, 5s);
    if (served.outcome != CallResult::Outcome::replied || !served.reply.has("busy")) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(served.outcome, CallResult::Outcome::replied);
  EXPECT_FALSE(served.reply.has("busy"));
  EXPECT_EQ(served.reply.bytes("blob").value_or("").size(), 512u * 1024u);
  {
    std::lock_guard<std::mutex> g(lock);
    hog.reset();
  }
  ::close(silent);
}
