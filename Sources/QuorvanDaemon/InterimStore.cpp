#include "QuorvanDaemon/InterimStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "QuorvanDaemon/RecordFields.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::daemon {

namespace {

std::string readRecordText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0 || out.size() > 16384) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string madeAtWords(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "?";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return "?";
  return text;
}

bool replaceWhole(const std::string& record, const std::string& text) {
  try {
    engine::PrivateFiles::writeAtomically(record, text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string InterimStore::storeIdentity(const std::string& folder) {
  struct stat st {};
  if (::stat((folder + "/data.db").c_str(), &st) != 0) return {};
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::optional<InterimStore> InterimStore::read(const std::string& record, const std::string& root) {
  const std::string text = readRecordText(record);
  if (text.empty() || text.size() > 16384 || text.back() != '\n') return std::nullopt;
  InterimStore out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "store") {
      out.store = value;
    } else if (key == "lost") {
      out.lost = value;
    } else if (key == "root") {
      out.root = value;
    } else if (key == "since") {
      const auto n = RecordFields::number(value);
      if (!n) return std::nullopt;
      out.since = *n;
    } else if (key == "held") {
      const auto gap = value.find(' ');
      const auto memories = RecordFields::number(value.substr(0, gap));
      const auto moments = gap == std::string::npos ? std::nullopt : RecordFields::number(value.substr(gap + 1));
      if (!memories || !moments) return std::nullopt;
      out.memories = memories;
      out.moments = moments;
    }  // a line of a later version is left alone
  }
  if (out.store.empty() || out.root.empty() || RecordFields::folder(out.root) != RecordFields::folder(root))
    return std::nullopt;
  return out;
}

bool InterimStore::write(const std::string& record) const {
  if (store.empty() || root.empty() || root.find('\n') != std::string::npos) return false;
  std::string text = "store " + store + "\nlost " + lost + "\nroot " + RecordFields::folder(root) + "\nsince " +
                     std::to_string(since) + "\n";
  if (memories && moments) text += "held " + std::to_string(*memories) + " " + std::to_string(*moments) + "\n";
  return replaceWhole(record, text);
}

bool InterimStore::noteCounts(const std::string& record, const std::string& root, const std::string& served,
                              std::int64_t memories, std::int64_t moments) {
  auto kept = read(record, root);
  if (!kept || served.empty() || kept->store != served) return false;
  kept->memories = memories;
  kept->moments = moments;
  return kept->write(record);
}

std::optional<std::string> InterimStore::findBeside(const std::string& root, const std::string& identity) {
  if (identity.empty()) return std::nullopt;
  const std::string data = RecordFields::folder(root);
  const auto slash = data.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string parent = slash == 0 ? "/" : data.substr(0, slash);
  for (const std::string& folder : {parent, data}) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    int looked = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (++looked > maxEntries) break;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
      const std::string path = (folder == "/" ? "" : folder) + "/" + name;
      if (path == data || !isRealFolder(path)) continue;
      if (storeIdentity(path) == identity) return path;
    }
  }
  return std::nullopt;
}

std::string InterimStore::lostCause(const std::string& root, const std::optional<std::string>& movedTo) {
  if (movedTo)
    return "data folder " + RecordFields::folder(root) + " was moved to " + *movedTo +
           " while it ran: the memory it holds is kept there and is served again once it is moved back, and Quorvan "
           "starts again over what is there now";
  return "data folder " + RecordFields::folder(root) +
         " was removed or replaced while it ran: the memory that folder held is gone, and Quorvan starts again over "
         "what is there now";
}

std::string InterimStore::notFiledWhileSetupUnfinished(const std::string& lost) {
  return "the store served now was made in the place of the one that went (" + lost +
         "); no memory is filed into it until setup is finished here (the menu's \u201CFinish setting up "
         "Quorvan\u2026\u201D), so that nothing is acknowledged into a store that is set aside once the old folder is "
         "back";
}

std::optional<InterimStore::Naming> InterimStore::named(const std::string& served, const std::string& record) const {
  if (served == store) return std::nullopt;
  // Nothing was acknowledged into it (what it held were the product's own defaults):
  // nothing is missing from the store served now, and nothing is to be put back.
  if (memories && *memories == 0) return std::nullopt;
  const std::string made = "the data folder made in the place of " + RecordFields::folder(root) + " at " +
                           madeAtWords(since) + ", while it was away";
  const auto place = findBeside(root, store);
  if (!place) {
    Naming out;
    out.log = made + ", is not beside it any more (moved elsewhere or removed): whatever was acknowledged into it "
                     "is not in the store served now. Once that is no longer wanted, remove " +
              record + " and it is not said again";
    return out;
  }
  const std::string held =
      memories && moments
          ? "it held " + std::to_string(*memories) + " memor" + (*memories == 1 ? "y" : "ies") + " (" +
                std::to_string(*moments) + " of them moments) when it was last served"
          : "how many memories it holds is not known (it was not let go of cleanly)";
  const std::string words = "memories acknowledged into " + made + ", are not in the store served now: that store is kept untouched at " + *place + "; " + held +
      ". Quorvan does not merge two stores: to go on with that memory instead, stop Quorvan and put " + *place +
      " in the place of " + RecordFields::folder(root) + "; once it is no longer wanted, remove " + record +
      " and it is not named again";
  return Naming{words, words};
}

}  // namespace quorvan::daemon
