#include "QuorvanTransport/Message.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorvan::transport {

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int OwnedFd::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool Message::has(std::string_view key) const { return entries_.find(key) != entries_.end(); }

void Message::set(std::string key, Value value) { entries_.insert_or_assign(std::move(key), std::move(value)); }

void Message::erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

const Value* Message::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {
template <class T>
std::optional<T> read(const Message& m, std::string_view key) {
  const Value* v = m.find(key);
  if (v == nullptr) return std::nullopt;
  if (const T* t = std::get_if<T>(v)) return *t;
  return std::nullopt;
}
}  // namespace

std::optional<std::string> Message::text(std::string_view key) const { return read<std::string>(*this, key); }

std::optional<std::string> Message::bytes(std::string_view key) const {
  auto b = read<Bytes>(*this, key);
  if (!b) return std::nullopt;
  return std::move(b->data);
}

std::optional<std::int64_t> Message::int64(std::string_view key) const { return read<std::int64_t>(*this, key); }
std::optional<std::uint64_t> Message::uint64(std::string_view key) const { return read<std::uint64_t>(*this, key); }
std::optional<bool> Message::boolean(std::string_view key) const { return read<bool>(*this, key); }

const FdArray* Message::fds(std::string_view key) const {
  const Value* v = find(key);
  return v == nullptr ? nullptr : std::get_if<FdArray>(v);
}

std::size_t Message::fdCount() const {
  std::size_t n = 0;
  for (const auto& [key, value] : entries_) {
    if (const auto* a = std::get_if<FdArray>(&value)) n += a->size();
  }
  return n;
}

std::shared_ptr<OwnedFd> duplicateFd(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return std::make_shared<OwnedFd>(copy);
}

}  // namespace quorvan::transport
