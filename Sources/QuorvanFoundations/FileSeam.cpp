#include "QuorvanFoundations/FileSeam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::engine {

std::atomic<FileSeam*> FileSeam::override_{nullptr};

int FileSeam::openForWriting(const std::string& path, int flags, mode_t mode) {
  return ::open(path.c_str(), flags, mode);
}
int FileSeam::makeTemporary(std::string& pathTemplate, int flags) { return ::mkostemp(pathTemplate.data(), flags); }
ssize_t FileSeam::write(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); }
int FileSeam::sync(int fd) { return ::fsync(fd); }
int FileSeam::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int FileSeam::link(const std::string& existing, const std::string& newName) {
  return ::link(existing.c_str(), newName.c_str());
}
int FileSeam::makeFolder(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }
int FileSeam::remove(const std::string& path) { return ::unlink(path.c_str()); }

std::optional<std::vector<std::string>> FileSeam::listFolder(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> out;
  while (auto* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

int FileSeam::inspect(const std::string& path, struct stat* out, bool followLinks) {
  return followLinks ? ::stat(path.c_str(), out) : ::lstat(path.c_str(), out);
}

FileSeam& FileSeam::current() {
  static FileSeam* live = new FileSeam();  // never destroyed: used until the process ends
  FileSeam* o = override_.load();
  return o ? *o : *live;
}

FileSeam::Override::Override(FileSeam& seam) : previous_(override_.exchange(&seam)) {}
FileSeam::Override::~Override() { override_.store(previous_); }

void FailingFileSeam::failFrom(int nth, int error) {
  error_ = error;
  countdown_ = nth;
  armed_ = true;
}

bool FailingFileSeam::fault() {
  if (!armed_.load() || countdown_.fetch_sub(1) > 1) return false;
  ++refused_;
  errno = error_.load();
  return true;
}

int FailingFileSeam::openForWriting(const std::string& path, int flags, mode_t mode) {
  return fault() ? -1 : FileSeam::openForWriting(path, flags, mode);
}
int FailingFileSeam::makeTemporary(std::string& pathTemplate, int flags) {
  return fault() ? -1 : FileSeam::makeTemporary(pathTemplate, flags);
}
ssize_t FailingFileSeam::write(int fd, const void* bytes, std::size_t count) {
  return fault() ? -1 : FileSeam::write(fd, bytes, count);
}
int FailingFileSeam::sync(int fd) { return fault() ? -1 : FileSeam::sync(fd); }
int FailingFileSeam::rename(const std::string& from, const std::string& to) {
  return fault() ? -1 : FileSeam::rename(from, to);
}
int FailingFileSeam::link(const std::string& existing, const std::string& newName) {
  return fault() ? -1 : FileSeam::link(existing, newName);
}
int FailingFileSeam::makeFolder(const std::string& path, mode_t mode) {
  return fault() ? -1 : FileSeam::makeFolder(path, mode);
}
int FailingFileSeam::remove(const std::string& path) { return fault() ? -1 : FileSeam::remove(path); }

}  // namespace quorvan::engine

namespace quorvan::engine {

std::optional<std::vector<std::string>> FailingFileSeam::listFolder(const std::string& path) {
  if (int e = readError_.load()) {
    errno = e;
    return std::nullopt;
  }
  return FileSeam::listFolder(path);
}

int FailingFileSeam::inspect(const std::string& path, struct stat* out, bool followLinks) {
  if (int e = readError_.load()) {
    errno = e;
    return -1;
  }
  return FileSeam::inspect(path, out, followLinks);
}

}  // namespace quorvan::engine
