#include "QuorvanRules/Runtime/BootSeeds.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanWire/SelfNames.h"

namespace quorvan::rules {

namespace {

void trace(const std::string& line) {
  engine::Trace::log("control", [&] { return line; });
}

std::vector<engine::RuleRow> group(const char* format, const char* kind, const char* tier,
                                   const std::vector<std::string>& values) {
  std::vector<engine::RuleRow> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    char n[24];
    std::snprintf(n, sizeof n, "%02zu", i + 1);
    std::string id = format;
    id.replace(id.find("%02d"), 4, n);
    id.replace(id.find("%@"), 2, values[i]);
    out.push_back(engine::RuleRow{id, values[i], kind, tier, "shipped", true});
  }
  return out;
}

}  // namespace

const std::vector<engine::RuleRow>& RuleSeed::shipped() {
  static const std::vector<engine::RuleRow> rows = [] {
    std::vector<engine::RuleRow> out;
    auto add = [&](std::vector<engine::RuleRow> g) { out.insert(out.end(), g.begin(), g.end()); };
    add(group("shipped-usage-app-%02d-%@", "app", "usageOnly", engine::AppTable::ids(engine::AppRole::media)));
    add(group("shipped-usage-site-%02d-%@", "site", "usageOnly",
              {"youtube.com", "netflix.com", "twitch.tv", "primevideo.com"}));
    add(group("shipped-never-site-%02d-%@", "site", "never", {"chase.com", "bankofamerica.com"}));
    add(group("shipped-never-app-%02d-%@", "app", "never", engine::AppTable::ids(engine::AppRole::vault)));
    return out;
  }();
  return rows;
}

std::vector<std::string> RuleSeed::dataDirs() {
  std::vector<std::string> out;
  const auto home = engine::UserFolders::current().home;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  out.push_back(dataHome && *dataHome ? dataHome : home + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(home + "/.local/share/flatpak/exports/share");
  out.push_back("/var/lib/flatpak/exports/share");
  out.push_back("/var/lib/snapd/desktop");
  return out;
}

bool RuleSeed::desktopAppInstalled(const std::string& id, const std::vector<std::string>& dataDirs) {
  std::vector<std::string> names{id};
  if (const auto* app = engine::AppTable::find(id))
    for (const auto& a : app->aliases) names.push_back(a);
  for (const auto& dir : dataDirs)
    for (const auto& n : names) {
      struct stat st {};
      if (::stat((dir + "/applications/" + n + ".desktop").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
  return false;
}

void RuleSeed::seedOnce(engine::DataStore& store, const std::function<bool(const std::string&)>& installed) {
  try {
    if (store.setting(std::string(marker)) == std::optional<std::string>("true")) return;
  } catch (...) {
    // Unreadable counts as not seeded.
  }
  std::vector<const engine::RuleRow*> wanted;
  std::string lastError;
  for (const auto& row : shipped()) {
    if (row.kind == "app" && !(installed && installed(row.value))) continue;
    wanted.push_back(&row);
    try {
      store.putRule(row);
    } catch (const std::exception& e) {
      lastError = e.what();
    } catch (...) {
      lastError = "unknown error";
    }
  }
  // What was written is read back: a store that refused the writes (or dropped them)
  // is never said seeded, and the marker waits for a boot that writes every rule.
  std::set<std::string> held;
  try {
    for (const auto& r : store.rules()) held.insert(r.id);
  } catch (const std::exception& e) {
    lastError = std::string("the rules could not be read back: ") + e.what();
  } catch (...) {
    lastError = "the rules could not be read back";
  }
  std::string missing;
  std::size_t absent = 0;
  for (const auto* row : wanted)
    if (!held.count(row->id)) {
      ++absent;
      if (absent <= 3) missing += (missing.empty() ? "" : ", ") + row->value;
    }
  if (absent > 3) missing += ", …";
  if (absent > 0) {
    const std::string why = std::to_string(absent) + " of " + std::to_string(wanted.size()) +
                            " shipped rules were not written (" + missing + ")" +
                            (lastError.empty() ? std::string() : ": " + lastError) +
                            "; they are written again at the next start";
    engine::StoreLanes::failed(std::string(lane), why);
    trace("NOT seeded: " + why);
    return;
  }
  try {
    store.putSetting(std::string(marker), "true");
  } catch (...) {
    // Every rule is there: a boot that seeds again writes the same rows.
  }
  engine::StoreLanes::succeeded(std::string(lane));
  trace("seeded " + std::to_string(wanted.size()) + " shipped rules (first boot of this store)");
}

std::string SelfNameSeed::gecosFullName(const std::string& gecos) {
  return std::string(text::trimmed(gecos.substr(0, gecos.find(','))));
}

std::string SelfNameSeed::accountFullName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_gecos) return "";
  return gecosFullName(found->pw_gecos);
}

void SelfNameSeed::seedOnce(engine::DataStore& store, const std::function<std::string()>& fullName) {
  std::vector<std::string> names;
  try {
    names = store.selfNames();
  } catch (...) {
    trace("self names: the store could not be read, nothing seeded");
    return;
  }
  if (!names.empty()) {
    trace("self names: the store holds " + std::to_string(names.size()));
    return;
  }
  const auto list = wire::SelfNames::tidy({fullName ? fullName() : std::string()});
  if (list.empty()) {
    trace("self names: empty, and this computer's account has no full name");
    return;
  }
  try {
    store.setSelfNames(list);
    trace("self name seeded from this computer's account (edit the list in Settings, General)");
  } catch (...) {
    trace("self names: empty, and the seed write failed");
  }
}

}  // namespace quorvan::rules
