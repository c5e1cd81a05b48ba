#include "QuorvanUpdate/InstallRoot.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "QuorvanFoundations/Sha256.h"

namespace quorvan::update {

namespace fs = std::filesystem;

namespace {

struct Sink {
  std::string* text = nullptr;
  int fd = -1;
  std::int64_t max = 0;
  std::int64_t got = 0;
  bool tooBig = false;
  bool writeFailed = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const auto bytes = size * n;
  if (sink->got + static_cast<std::int64_t>(bytes) > sink->max) {
    sink->tooBig = true;
    return 0;
  }
  sink->got += static_cast<std::int64_t>(bytes);
  if (sink->text) {
    sink->text->append(data, bytes);
    return bytes;
  }
  for (std::size_t done = 0; done < bytes;) {
    const auto w = ::write(sink->fd, data + done, bytes - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->writeFailed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  return bytes;
}

std::optional<std::string> get(const std::string& url, Sink& sink, std::chrono::seconds timeout) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return "the HTTP library would not start";
  CURL* curl = curl_easy_init();
  if (!curl) return "the HTTP library would not start";
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(timeout).count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const auto rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (sink.tooBig) return "more than " + std::to_string(sink.max) + " bytes came back";
  if (sink.writeFailed) return std::string("the download could not be written: ") + std::strerror(errno);
  if (rc != CURLE_OK) return std::string(error[0] ? error : curl_easy_strerror(rc));
  return std::nullopt;
}

// A relative path inside the archive: no root, no "..", nothing empty.
bool safeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

// Whether a link at `where` (relative to the build's folder) pointing at `target`
// stays inside the folder.
bool linkStaysInside(const std::string& where, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> parts;
  for (const auto& p : fs::path(where).parent_path()) {
    if (p != "." && !p.empty()) parts.push_back(p.string());
  }
  for (const auto& p : fs::path(target)) {
    const auto s = p.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(s);
    }
  }
  return true;
}

std::string normal(const std::string& name) {
  auto p = fs::path(name).lexically_normal().string();
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return p;
}

}  // namespace

std::optional<std::string> HttpFetch::text(const std::string& url, std::string& out, std::int64_t maxBytes,
                                           std::chrono::seconds timeout) {
  out.clear();
  Sink sink;
  sink.text = &out;
  sink.max = maxBytes;
  return get(url, sink, timeout);
}

std::optional<std::string> HttpFetch::file(const std::string& url, const std::string& path, std::int64_t maxBytes,
                                           std::chrono::seconds timeout) {
  ::unlink(path.c_str());
  Sink sink;
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (sink.fd < 0) return "the download could not be created at " + path + ": " + std::strerror(errno);
  sink.max = maxBytes;
  auto failure = get(url, sink, timeout);
  if (!failure && ::fsync(sink.fd) != 0) failure = std::string("the download could not be flushed: ") + std::strerror(errno);
  ::close(sink.fd);
  if (failure) ::unlink(path.c_str());
  return failure;
}

std::optional<InstallRoot> InstallRoot::around(const std::string& buildFolder) {
  const fs::path p = fs::path(buildFolder).lexically_normal();
  const auto parent = p.parent_path();
  if (parent.filename() != "builds") return std::nullopt;
  return InstallRoot(parent.parent_path().string());
}

std::optional<std::string> InstallRoot::current() const {
  std::error_code ec;
  const auto t = fs::read_symlink(base_ + "/current", ec);
  if (ec) return std::nullopt;
  return t.filename().string();
}

std::optional<std::string> InstallRoot::previous() const {
  std::error_code ec;
  const auto t = fs::read_symlink(base_ + "/previous", ec);
  if (ec) return std::nullopt;
  return t.filename().string();
}

std::optional<std::string> InstallRoot::digestOf(const std::string& path) {
  try {
    return engine::Sha256::fileHex(path);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> InstallRoot::stage(const std::string& archivePath, const std::string& build,
                                              const Write& write) {
  if (!safeName(build) || build.find('/') != std::string::npos || build.front() == '.') {
    return "the build name " + build + " cannot name a folder";
  }
  const std::string target = buildFolder(build);
  std::error_code ec;
  if (fs::exists(target, ec)) return "build " + build + " is already unpacked at " + target;
  fs::create_directories(base_ + "/builds", ec);
  const std::string staging = base_ + "/builds/." + build + ".unpacking";
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec)) return "could not make " + staging + ": " + ec.message();

  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  std::optional<std::string> failure;
  if (archive_read_open_filename(a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    failure = std::string("the archive could not be opened: ") + archive_error_string(a);
  }
  std::set<std::string> links;  // entries made as links: nothing may be written under one
  std::int64_t unpacked = 0;
  struct archive_entry* entry = nullptr;
  while (!failure) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      failure = std::string("the archive is unreadable: ") + archive_error_string(a);
      break;
    }
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    if (!safeName(name)) {
      failure = "the archive names " + name + ", which is absolute or climbs out with ..";
      break;
    }
    const std::string rel = normal(name);
    if (rel.empty() || rel == ".") continue;
    for (auto up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path()) {
      if (links.count(up.string())) {
        failure = "the archive writes " + rel + " through the link " + up.string();
        break;
      }
    }
    if (failure) break;
    const std::string out = staging + "/" + rel;
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry)) {
      failure = "the archive holds a hard link at " + rel;
      break;
    }
    if (type == AE_IFDIR) {
      fs::create_directories(out, ec);
      if (ec) failure = "could not make " + rel + ": " + ec.message();
      continue;
    }
    fs::create_directories(fs::path(out).parent_path(), ec);
    if (ec) {
      failure = "could not make the folder of " + rel + ": " + ec.message();
      break;
    }
    if (type == AE_IFLNK) {
      const char* t = archive_entry_symlink(entry);
      const std::string to = t ? t : "";
      if (!linkStaysInside(rel, to)) {
        failure = "the archive's link " + rel + " points at " + to + ", outside the build";
        break;
      }
      if (::symlink(to.c_str(), out.c_str()) != 0) {
        failure = "could not make the link " + rel + ": " + std::strerror(errno);
        break;
      }
      links.insert(rel);
      continue;
    }
    if (type != AE_IFREG) {
      failure = "the archive holds " + rel + ", which is neither a folder, a file nor a link";
      break;
    }
    const mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      failure = "could not write " + rel + ": " + std::strerror(errno);
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) {
        failure = std::string("the archive is unreadable at ") + rel + ": " + archive_error_string(a);
        break;
      }
      if (::lseek(fd, offset, SEEK_SET) < 0) {
        failure = "could not write " + rel + ": " + std::strerror(errno);
        break;
      }
      unpacked += static_cast<std::int64_t>(size);
      if (unpacked > maxUnpackedBytes) {
        failure = "the archive unpacks to more than " + std::to_string(maxUnpackedBytes) + " bytes";
        break;
      }
      const auto* bytes = static_cast<const char*>(block);
      for (size_t done = 0; done < size;) {
        const auto w = write ? write(fd, bytes + done, size - done) : ::write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          failure = "could not write " + rel + ": " + std::strerror(w < 0 ? errno : ENOSPC);
          break;
        }
        done += static_cast<size_t>(w);
      }
      if (failure) break;
    }
    if (!failure && ::fsync(fd) != 0) failure = "could not flush " + rel + ": " + std::strerror(errno);
    ::close(fd);
  }
  archive_read_free(a);
  if (!failure && !fs::is_regular_file(staging + "/share/quorvan/install.json")) {
    failure = "the archive holds no share/quorvan/install.json, so it is not a build";
  }
  if (!failure && ::rename(staging.c_str(), target.c_str()) != 0) {
    failure = "could not move the unpacked build into place: " + std::string(std::strerror(errno));
  }
  if (failure) fs::remove_all(staging, ec);
  return failure;
}

std::optional<std::string> InstallRoot::link(const std::string& name, const std::string& build) {
  const std::string path = base_ + "/" + name;
  const std::string fresh = path + ".new." + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(("builds/" + build).c_str(), fresh.c_str()) != 0) {
    return "could not make the link " + fresh + ": " + std::strerror(errno);
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(fresh.c_str());
    return "could not swap " + path + ": " + why;
  }
  const int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::optional<std::string> InstallRoot::swapTo(const std::string& build) {
  std::error_code ec;
  if (!fs::is_directory(buildFolder(build), ec)) return "build " + build + " is not unpacked";
  const auto was = current();
  if (was == build) return std::nullopt;
  if (auto failure = link("current", build)) return failure;
  if (was) (void)link("previous", *was);
  // Only the running build and the one before it are kept.
  for (const auto& e : fs::directory_iterator(base_ + "/builds", ec)) {
    const auto n = e.path().filename().string();
    if (n == build || (was && n == *was) || n.front() == '.') continue;
    fs::remove_all(e.path(), ec);
  }
  return std::nullopt;
}

std::optional<std::string> InstallRoot::rollback() {
  const auto back = previous();
  const auto now = current();
  if (!back) return "there is no previous build to go back to";
  std::error_code ec;
  if (!fs::is_directory(buildFolder(*back), ec)) return "the previous build " + *back + " is gone";
  if (auto failure = link("current", *back)) return failure;
  if (now) (void)link("previous", *now);
  return std::nullopt;
}

}  // namespace quorvan::update
