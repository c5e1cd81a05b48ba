#include "QuorvanRules/Delivery/Mods/ModReadPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::rules {

namespace {

bool under(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder == "/" || path[folder.size()] == '/';
}

std::deque<std::string> parts(const std::string& path) {
  std::deque<std::string> out;
  for (std::size_t from = 0; from <= path.size();) {
    auto to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    if (to > from) out.push_back(path.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

// A folder as the file system knows it, whatever path reaches it: a bind mount of the
// home, or a second mount of its file system, is the home all the same.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};
std::optional<Identity> identity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}
// `path` and each folder that holds it, nearest first ("/" last).
std::vector<std::string> selfAndHolders(const std::string& path) {
  std::vector<std::string> out;
  for (std::string at = path; !at.empty();) {
    out.push_back(at);
    if (at == "/") break;
    const auto slash = at.find_last_of('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  return out;
}

}  // namespace

std::string ModReadPaths::resolved(const std::string& written, const std::string& home) {
  std::string path = written;
  if (path == "~" || path.rfind("~/", 0) == 0) {
    if (home.empty() || home[0] != '/') return "";
    path = home + path.substr(1);
  }
  if (path.empty() || path[0] != '/') return "";
  // Component by component, as the kernel walks it: a link's target takes its place
  // (from the root when absolute), ".." steps back from what is already resolved.
  auto todo = parts(path);
  std::string at;  // resolved so far; "" is the root
  int links = 0;
  bool gone = false;  // past a part that does not exist, the rest is read as written
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      at = at.substr(0, at.empty() ? 0 : at.find_last_of('/'));
      continue;
    }
    const std::string next = at + "/" + part;
    struct stat st {};
    if (gone || ::lstat(next.c_str(), &st) != 0) {
      gone = true;
      at = next;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > 40) return "";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    const std::string to(target, static_cast<std::size_t>(n));
    auto more = parts(to);
    for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_front(*it);
    if (to[0] == '/') at.clear();
  }
  return at.empty() ? "/" : at;
}

std::optional<std::string> ModReadPaths::refusal(const std::string& written, const ModReadPlaces& places) {
  const std::string p = resolved(written, places.home);
  if (p.empty())
    return "names no place a run can be given (write an absolute path, /srv/notes, or one under your home, "
           "~/projects/app)";
  const std::string named = p == written ? "" : " (" + p + ")";
  const std::string home = places.home.empty() ? "" : resolved(places.home, places.home);
  if (!home.empty() && (p == home || under(home, p) || p == "/"))
    return "names" + named + " your home itself or a folder that holds it, where your keys, credentials, keyrings "
           "and Quorvan's data lie \xE2\x80\x94 name the project folders its runs read instead (~/projects/app)";
  if (!home.empty() && under(p, home)) {
    const std::string first = p.substr(home.size() + 1, p.find('/', home.size() + 1) - home.size() - 1);
    if (!first.empty() && first[0] == '.')
      return "names" + named + " a place inside ~/" + first + ", a hidden place of your home, where programs keep "
             "keys, credentials, keyrings and sockets \xE2\x80\x94 a run is never given one";
  }
  // The places each run has of its own: the computer's /proc and /dev would show it every
  // other process of the user's (their command lines, their network) and other programs'
  // shared memory; the computer's /tmp and /var/tmp in place of its own, the sockets every
  // program makes there at any time. A folder inside /tmp is a place like any other.
  for (const char* own : {"/proc", "/dev"})
    if (const std::string r = resolved(own, places.home); !r.empty() && r != "/" && (p == r || under(p, r)))
      return "names" + named + " a place inside " + own + ", which each run has of its own: the computer's would "
             "show it your other programs' processes, devices and shared memory";
  for (const char* own : {"/tmp", "/var/tmp"})
    if (const std::string r = resolved(own, places.home); !r.empty() && r != "/" && p == r)
      return "names" + named + " " + own + " itself, which each run has of its own: the computer's holds the "
             "sockets your programs make there at any time \xE2\x80\x94 name the folder in it its runs read (" + own +
             "/project)";
  for (const auto& c : places.closed) {
    const std::string closed = resolved(c, places.home);
    if (closed.empty() || closed == "/") continue;
    if (p == closed || under(p, closed))
      return "names" + named + " a place inside " + closed + ", which no run is given (keys, credentials, "
             "keyrings, the runtime folder and Quorvan's own folders stay out of every run)";
    if (under(closed, p))
      return "names" + named + " a folder that holds " + closed + ", which no run is given (keys, credentials, "
             "keyrings, the runtime folder and Quorvan's own folders stay out of every run)";
  }
  // The same places reached by another path: judged by what each folder is, not only by
  // its name. A folder along the path that is the home: the home itself or a hidden place
  // of it is refused; one that is a closed place, or the path itself a folder that holds
  // the home or one, is refused too.
  const auto along = selfAndHolders(p);
  auto sameAs = [&](const std::string& place, std::size_t& at) {
    const auto id = identity(place);
    if (!id) return false;
    for (at = 0; at < along.size(); ++at)
      if (along[at] != place && identity(along[at]) == id) return true;
    return false;
  };
  std::size_t at = 0;
  if (!home.empty() && sameAs(home, at)) {
    if (at == 0)
      return "names" + named + " your home itself, reached by another path \xE2\x80\x94 name the project folders its "
             "runs read instead (~/projects/app)";
    const std::string& h = along[at];
    const std::string rest = p.substr(h == "/" ? 1 : h.size() + 1);
    if (rest[0] == '.')
      return "names" + named + " a place inside ~/" + rest.substr(0, rest.find('/')) + ", a hidden place of your home "
             "reached by another path, where programs keep keys, credentials, keyrings and sockets \xE2\x80\x94 a run "
             "is never given one";
  }
  const auto pid = identity(p);
  for (const auto& c : places.closed) {
    const std::string closed = resolved(c, places.home);
    if (closed.empty() || closed == "/") continue;
    if (sameAs(closed, at))
      return "names" + named + " a place inside " + closed + " reached by another path, which no run is given";
  }
  if (pid && p != "/")
    for (const auto& place : [&] {
           std::vector<std::string> all{home};
           for (const auto& c : places.closed) all.push_back(resolved(c, places.home));
           return all;
         }())
      for (const auto& holder : selfAndHolders(place))
        if (holder != "/" && holder != p && identity(holder) == pid)
          return "names" + named + " a folder that holds " + place + ", reached by another path, which no run is given";
  return std::nullopt;
}

ModReadPlaces ModReadPlaces::current() {
  const auto folders = engine::UserFolders::current();
  ModReadPlaces out;
  out.home = folders.home;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v && *v == '/' ? v : "");
  };
  const std::string config = env("XDG_CONFIG_HOME");
  const std::string cache = env("XDG_CACHE_HOME");
  for (const auto& p : {folders.dataHome, folders.stateHome, folders.runtimeDir,
                        config.empty() ? folders.home + "/.config" : config,
                        cache.empty() ? folders.home + "/.cache" : cache, env("SSH_AUTH_SOCK"), env("GNUPGHOME"),
                        std::string("/run/user"), wire::ClientInstance::dotRootExpanded()})
    if (!p.empty()) out.closed.push_back(p);
  return out;
}

}  // namespace quorvan::rules
