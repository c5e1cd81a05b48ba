// The engine's favicon source: a site's icon from the favicon database a Chromium-family
// browser keeps in its profile ("~/.config/<browser>/Default/Favicons"). The browser's
// files are never opened by the SQL engine: the database, with its write-ahead log and
// shared-memory files, is copied into a private folder ("quorvan-favicons-<UUID>" in the
// per-user temporary folder), the copy is opened read-only through the project's SQL
// layer, the widest stored bitmap of the host or one of its subdomains is read, and the
// folder is removed whatever happens. The bytes are the browser's own image format.
// Never throws: a missing browser, database or row is no icon.
#pragma once

#include <optional>
#include <string>

#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::platform {

using engine::Bytes;

class LiveChromiumFavicons final : public engine::FaviconSource {
 public:
  // `configHome` holds the browsers' folders ($XDG_CONFIG_HOME or ~/.config when empty);
  // `temporaryFolder` receives the copies (the per-user temporary folder when empty).
  explicit LiveChromiumFavicons(std::string configHome = {}, std::string temporaryFolder = {});

  std::optional<Bytes> read(const std::string& host, const std::string& browser) override;
  std::optional<Bytes> readAny(const std::string& host) override;

  // The database of a browser (app-table id), none for a browser outside the table.
  std::optional<std::string> faviconsDB(const std::string& browser) const;

 private:
  std::string configHome_;
  std::string temporaryFolder_;
};

}  // namespace quorvan::platform
