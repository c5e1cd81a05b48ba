#include "QuorvanEngineStore/MigrationLatch.h"

#include "QuorvanFoundations/ProcessStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::store {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string refusalText(const MigrationLatch::Refusal::Case& c) {
  return std::visit(
      Overload{
          [](const MigrationLatch::Refusal::HeldByALiveMigrator& h) {
            return "REFUSING: " + h.holder.store + " already carries a migration latch held by a LIVE process (pid " +
                   std::to_string(h.holder.pid) +
                   ").\n\nAnother Migrator is writing this store right now. Wait for it, or find out what it is.";
          },
          [](const MigrationLatch::Refusal::CouldNotWrite& w) {
            return "REFUSING, BEFORE THE FIRST WRITE: the migration latch at " + w.path + " could not be written (" +
                   w.why +
                   ").\n\nThe latch is what keeps the daemon out of this store while the Migrator is in it. "
                   "Writing\nwithout one means a daemon re-bootstrapped by the menu app's heal can open the file\n"
                   "mid-migration, and two writers on one store is the corruption this whole design exists to\n"
                   "avoid. Nothing has been written to the store.";
          },
      },
      c);
}

template <class T>
std::optional<T> signedDecimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool negative = false;
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    ++first;
  }
  if (first == last) return std::nullopt;
  // Parse the magnitude in a wider type so that "-2147483648" still fits.
  unsigned long long magnitude = 0;
  auto [p, ec] = std::from_chars(first, last, magnitude);
  if (ec != std::errc() || p != last) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max()) + 1ULL) return std::nullopt;
    return static_cast<T>(-static_cast<long long>(magnitude - 1) - 1);
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

std::string trimSpacesAndTabs(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= s.size() + (n == 0 ? 1 : 0) || (n > 0 && i + n > s.size() - 1)) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

MigrationLatch::Refusal::Refusal(Case c) : quorvan::Error(refusalText(c)), case_(std::move(c)) {}

std::optional<MigrationLatch::Holder> MigrationLatch::parse(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty()) {
      // Split at spaces at most once, ignoring empty pieces.
      auto keyStart = line.find_first_not_of(' ');
      if (keyStart != std::string::npos) {
        auto keyEnd = line.find(' ', keyStart);
        if (keyEnd != std::string::npos) {
          auto valueStart = line.find_first_not_of(' ', keyEnd);
          if (valueStart != std::string::npos) {
            values[line.substr(keyStart, keyEnd - keyStart)] = trimSpacesAndTabs(line.substr(valueStart));
          }
        }
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  auto pidText = values.find("pid");
  auto startText = values.find("started-at-us");
  if (pidText == values.end() || startText == values.end()) return std::nullopt;
  auto pid = signedDecimal<std::int32_t>(pidText->second);
  auto started = signedDecimal<std::int64_t>(startText->second);
  if (!pid || !started || *pid <= 0 || *started <= 0) return std::nullopt;
  Holder h;
  h.pid = *pid;
  h.startedAtMicros = *started;
  auto store = values.find("store");
  h.store = store == values.end() ? "(unnamed)" : store->second;
  return h;
}

std::optional<std::int64_t> MigrationLatch::liveStartTimeMicros(std::int32_t pid) {
  return engine::processStartEpochMicros(static_cast<pid_t>(pid));
}

MigrationLatch::Reading MigrationLatch::read(const StartTimeSource& startTimeOfPid) const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return Absent{};
    if (errno == ENOTDIR)
      return Unreadable{"there is no latch to read: the folder that should hold it is a file, not a folder"};
  }
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream bytes;
  if (!in || !(bytes << in.rdbuf())) {
    return Unreadable{"the file is there and could not be read: " + std::string(std::strerror(errno ? errno : EIO))};
  }
  const std::string text = bytes.str();
  if (!validUtf8(text))
    return Unreadable{"the file is there and could not be read: the content is not UTF-8 text"};
  auto holder = parse(text);
  if (!holder) return Unreadable{"the file is there and does not name a pid and a start time"};
  auto live = startTimeOfPid(holder->pid);
  if (!live) return Stale{*holder, "no process is running as pid " + std::to_string(holder->pid)};
  if (*live == holder->startedAtMicros) return Held{*holder};
  return Stale{*holder, "pid " + std::to_string(holder->pid) + " is alive but it started at a different instant " +
                            "(" + std::to_string(*live) + " vs the latch's " +
                            std::to_string(holder->startedAtMicros) + ") \u2014 the number has been reused"};
}

MigrationLatch::Holder MigrationLatch::raise(const Holder& holder, const StartTimeSource& startTimeOfPid,
                                             engine::Instant now) const {
  auto found = read(startTimeOfPid);
  if (auto held = std::get_if<Held>(&found)) throw Refusal(Refusal::HeldByALiveMigrator{held->holder});
  std::time_t t = static_cast<std::time_t>(std::floor(now.seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  const std::string text = "pid " + std::to_string(holder.pid) + "\nstarted-at-us " +
                           std::to_string(holder.startedAtMicros) + "\nstore " + holder.store + "\nraised-at " +
                           stamp + "\nnote " + noteText + "\n";
  try {
    engine::PrivateFiles::writePrivate(path_, text);
  } catch (const std::exception& e) {
    throw Refusal(Refusal::CouldNotWrite{path_, e.what()});
  }
  return holder;
}

MigrationLatch::Holder MigrationLatch::thisProcess(const std::string& store) {
  Holder h;
  h.pid = static_cast<std::int32_t>(::getpid());
  h.startedAtMicros = liveStartTimeMicros(h.pid).value_or(0);
  h.store = store;
  return h;
}

void MigrationLatch::lower() const {
  if (::unlink(path_.c_str()) != 0) throw SystemError(errno, "cannot remove " + path_);
}

}  // namespace quorvan::store
