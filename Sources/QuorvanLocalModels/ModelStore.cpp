#include "QuorvanLocalModels/ModelStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"

namespace quorvan::localmodels {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string blobFile(std::string digest) {
  std::replace(digest.begin(), digest.end(), ':', '-');
  return digest;
}

// Relative paths of the entries exactly four levels below a folder.
std::vector<std::string> fourLevels(const std::string& folder, bool filesOnly) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() != 3) continue;
    std::error_code typeError;
    if (filesOnly && it->is_directory(typeError)) continue;
    out.push_back(fs::relative(it->path(), folder, typeError).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void linkFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(from, ec))) return;
  if (::link(from.c_str(), to.c_str()) == 0) return;
  const int err = errno;
  if (err == EEXIST) return;
  if (err == EXDEV) {
    fs::remove(to, ec);
    fs::copy_file(from, to);
    if (ModelStore::digest(from) != ModelStore::digest(to)) {
      fs::remove(to, ec);
      throw ModelStoreError("a model layer did not copy whole");
    }
    return;
  }
  throw ModelStoreError("a model layer could not be linked (errno " + std::to_string(err) + ")");
}

}  // namespace

std::optional<std::string> ModelStore::manifestRelPath(const std::string& name, const std::string& registry) {
  if (name.empty()) return std::nullopt;
  const auto pieces = split(name, ':');
  std::string base = name, tag = "latest";
  if (pieces.size() >= 2) {
    base = pieces[0];
    tag = pieces[1];
  } else if (pieces.size() == 1) {
    base = pieces[0];
  }
  const auto parts = split(base, '/');
  if (parts.empty()) return std::nullopt;
  const std::string model = parts.back();
  const std::string ns = parts.size() == 1 ? "library" : parts[parts.size() - 2];
  return "manifests/" + registry + "/" + ns + "/" + model + "/" + tag;
}

std::vector<std::string> ModelStore::blobNames(const std::string& manifestPath) {
  auto text = engine::PrivateFiles::readRegular(manifestPath, 16u << 20);
  if (!text) return {};
  const Json json = Json::parse(*text, nullptr, false);
  if (!json.is_object()) return {};
  std::vector<std::string> out;
  if (auto c = json.find("config"); c != json.end() && c->is_object())
    if (auto d = c->find("digest"); d != c->end() && d->is_string()) out.push_back(blobFile(d->get<std::string>()));
  if (auto layers = json.find("layers"); layers != json.end() && layers->is_array())
    for (const auto& layer : *layers)
      if (layer.is_object())
        if (auto d = layer.find("digest"); d != layer.end() && d->is_string())
          out.push_back(blobFile(d->get<std::string>()));
  return out;
}

std::vector<std::string> ModelStore::manifestFiles(const std::string& store) {
  std::vector<std::string> out;
  for (const auto& rel : fourLevels(store + "/manifests", true)) out.push_back(store + "/manifests/" + rel);
  return out;
}

std::string ModelStore::digest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ModelStoreError("could not read " + fs::path(path).filename().string());
  engine::Sha256 hash;
  std::vector<char> buffer(4u << 20);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw SystemError(err, "reading " + path);
    }
    if (got == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return hash.finishHex();
}

void ModelStore::moveModel(const std::string& name, const std::string& fromRoot, const std::string& toModels) {
  const auto rel = manifestRelPath(name);
  if (!rel) throw ModelStoreError("a model with no name cannot be moved");
  const std::string store = fromRoot + "/models";
  const std::string source = store + "/" + *rel;
  std::error_code ec;
  if (!fs::exists(source, ec)) throw ModelStoreError("the host wrote no manifest for " + name);
  const auto blobs = blobNames(source);
  engine::PrivateFiles::createFolders(toModels + "/blobs");
  for (const auto& blob : blobs) linkFile(store + "/blobs/" + blob, toModels + "/blobs/" + blob);
  const std::string dest = toModels + "/" + *rel;
  engine::PrivateFiles::createFolders(fs::path(dest).parent_path().string());
  fs::remove(dest, ec);
  fs::copy_file(source, dest);
  fs::remove(source);
  std::set<std::string> kept;
  for (const auto& manifest : manifestFiles(store))
    for (const auto& blob : blobNames(manifest)) kept.insert(blob);
  for (const auto& blob : blobs)
    if (!kept.count(blob)) fs::remove(store + "/blobs/" + blob, ec);
}

std::int64_t ModelStore::deleteModel(const std::string& name, const std::string& in) {
  const auto rel = manifestRelPath(name);
  if (!rel) return 0;
  const std::string store = in + "/models";
  const std::string manifest = store + "/" + *rel;
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return 0;
  const auto own = blobNames(manifest);
  std::set<std::string> others;
  for (const auto& path : manifestFiles(store))
    if (path != manifest)
      for (const auto& blob : blobNames(path)) others.insert(blob);
  fs::remove(manifest);
  std::set<std::string> mine(own.begin(), own.end());
  std::int64_t freed = 0;
  for (const auto& blob : mine) {
    if (others.count(blob)) continue;
    const std::string path = store + "/blobs/" + blob;
    std::error_code sizeError, removeError;
    const auto size = fs::file_size(path, sizeError);
    if (fs::remove(path, removeError) && !removeError) freed += sizeError ? 0 : static_cast<std::int64_t>(size);
  }
  return freed;
}

std::vector<std::string> ModelStore::manifestModels(const std::string& manifestsFolder) {
  std::vector<std::string> out;
  for (const auto& rel : fourLevels(manifestsFolder, false)) {
    const auto parts = split(rel, '/');
    if (parts.size() != 4) continue;
    out.push_back(parts[1] == "library" ? parts[2] + ":" + parts[3] : parts[1] + "/" + parts[2] + ":" + parts[3]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ByteCount::label(std::int64_t n) {
  if (n < 0) return "0 B";
  if (n < 1000000) return std::to_string(n) + " B";
  if (n < 1000000000) return std::to_string(static_cast<std::int64_t>(std::llround(static_cast<double>(n) / 1e6))) + " MB";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(n) / 1e9);
  return text;
}

}  // namespace quorvan::localmodels
