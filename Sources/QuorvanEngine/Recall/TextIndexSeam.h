// TextIndexSeam: the text index as the stores see it. A store holds one and tells it,
// on the writer's thread once a write is committed, which note, moment or meeting
// text changed, went away, or lost lines, or that everything went. Calls cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvan::engine {

struct TextKey {
  struct Memory {
    static constexpr std::string_view caseName = "memory";
    std::int64_t id = 0;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  struct MomentKey {
    static constexpr std::string_view caseName = "moment";
    std::int64_t id = 0;
    friend bool operator==(const MomentKey&, const MomentKey&) = default;
  };
  struct Meeting {
    static constexpr std::string_view caseName = "meeting";
    std::string key;
    friend bool operator==(const Meeting&, const Meeting&) = default;
  };
  std::variant<Memory, MomentKey, Meeting> value;

  static TextKey memory(std::int64_t id) { return {Memory{id}}; }
  static TextKey moment(std::int64_t id) { return {MomentKey{id}}; }
  static TextKey meeting(std::string key) { return {Meeting{std::move(key)}}; }
  friend bool operator==(const TextKey&, const TextKey&) = default;
};

class TextIndexSeam {
 public:
  virtual ~TextIndexSeam() = default;
  virtual void changed(const TextKey& key) = 0;
  // The record behind the key is gone ("delete" in the store's own words).
  virtual void deleteKey(const TextKey& key) = 0;
  virtual void erased(const TextKey& key) = 0;
  virtual void clear() = 0;
};

}  // namespace quorvan::engine
