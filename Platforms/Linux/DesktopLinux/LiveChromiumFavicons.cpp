#include "Platforms/Linux/DesktopLinux/LiveChromiumFavicons.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

struct BrowserFolder {
  std::string_view id;
  std::string_view folder;
};

// In the order readAny tries them.
constexpr std::array<BrowserFolder, 5> folders{{
    {"google-chrome", "google-chrome"},
    {"chromium", "chromium"},
    {"brave-browser", "BraveSoftware/Brave-Browser"},
    {"microsoft-edge", "microsoft-edge"},
    {"vivaldi-stable", "vivaldi"},
}};

constexpr const char* query =
    "SELECT b.image_data\n"
    "FROM icon_mapping m\n"
    "JOIN favicon_bitmaps b ON b.icon_id = m.icon_id\n"
    "WHERE (m.page_url LIKE ? OR m.page_url LIKE ? OR m.page_url LIKE ? OR m.page_url LIKE ?\n"
    "       OR m.page_url LIKE ? OR m.page_url LIKE ?)\n"
    "  AND b.image_data IS NOT NULL AND length(b.image_data) > 0\n"
    "ORDER BY b.width DESC\n"
    "LIMIT 1";

// Removes the private copy whatever way the call leaves.
struct CopyFolder {
  std::string path;
  ~CopyFolder() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

LiveChromiumFavicons::LiveChromiumFavicons(std::string configHome, std::string temporaryFolder)
    : configHome_(std::move(configHome)), temporaryFolder_(std::move(temporaryFolder)) {
  if (configHome_.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg) configHome_ = xdg;
    else if (home && *home) configHome_ = std::string(home) + "/.config";
  }
}

std::optional<std::string> LiveChromiumFavicons::faviconsDB(const std::string& browser) const {
  if (configHome_.empty()) return std::nullopt;
  const std::string id = engine::AppTable::canonical(browser);
  for (const auto& f : folders)
    if (f.id == id) return configHome_ + "/" + std::string(f.folder) + "/Default/Favicons";
  return std::nullopt;
}

std::optional<Bytes> LiveChromiumFavicons::read(const std::string& host, const std::string& browser) {
  try {
    auto db = faviconsDB(browser);
    std::error_code ec;
    if (!db || !fs::is_regular_file(*db, ec)) return std::nullopt;
    std::string tmp = temporaryFolder_.empty() ? engine::UserFolders::current().temporaryFolder() : temporaryFolder_;
    fs::create_directories(tmp, ec);
    CopyFolder folder;
    const std::string dir = tmp + "/quorvan-favicons-" + engine::Uuid::make();
    // mkdir, not create_directories: an existing folder of that name is never reused.
    if (::mkdir(dir.c_str(), 0700) != 0) return std::nullopt;
    folder.path = dir;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string from = *db + suffix;
      if (!fs::exists(from, ec)) continue;
      std::error_code cec;
      fs::copy_file(from, dir + "/Favicons" + suffix, fs::copy_options::overwrite_existing, cec);
    }
    const std::string copy = dir + "/Favicons";
    if (!fs::exists(copy, ec)) return std::nullopt;
    sql::OpenFlags flags;
    flags.readOnly = true;
    auto conn = sql::Connection::open(copy, flags);
    auto row = conn->queryOne(query, {"https://" + host + "/%", "http://" + host + "/%", "https://" + host,
                                      "http://" + host, "https://%." + host + "/%", "http://%." + host + "/%"});
    if (!row || row->size() == 0 || row->isNull(0)) return std::nullopt;
    auto bytes = row->get<sql::Blob>(0);
    if (bytes.empty()) return std::nullopt;
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Bytes> LiveChromiumFavicons::readAny(const std::string& host) {
  for (const auto& f : folders)
    if (auto icon = read(host, std::string(f.id))) return icon;
  return std::nullopt;
}

}  // namespace quorvan::platform
