// Message: the small typed dictionary that travels over the gateway transport.
//
// A message maps text keys to one of six kinds of value: text, bytes, signed and unsigned
// 64-bit integers, a Boolean, or an array of open file descriptors. Descriptors are held
// by shared ownership so that a message can be copied; the last copy closes them.
// Plain value type; not synchronised.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvan::transport {

// An owned file descriptor, closed when the last reference goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const noexcept { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release() noexcept;

 private:
  int fd_;
};

struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

using FdArray = std::vector<std::shared_ptr<OwnedFd>>;

using Value = std::variant<std::string, Bytes, std::int64_t, std::uint64_t, bool, FdArray>;

class Message {
 public:
  bool has(std::string_view key) const;
  void set(std::string key, Value value);
  void erase(std::string_view key);
  const Value* find(std::string_view key) const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Typed reads: absent when the key is missing or holds another kind.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::string> bytes(std::string_view key) const;
  std::optional<std::int64_t> int64(std::string_view key) const;
  std::optional<std::uint64_t> uint64(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  const FdArray* fds(std::string_view key) const;

  const std::map<std::string, Value, std::less<>>& entries() const { return entries_; }
  // How many descriptors the message carries in all its fd arrays.
  std::size_t fdCount() const;

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

// Opens a descriptor-owning copy of `fd` (dup with close-on-exec); absent on failure.
std::shared_ptr<OwnedFd> duplicateFd(int fd);

}  // namespace quorvan::transport
