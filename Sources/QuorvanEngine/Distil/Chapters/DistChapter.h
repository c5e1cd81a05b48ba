// DistChapter: a chapter as the store keeps it ("ch:<n>", members, kind, span, sealed
// flag, title state, sorted links, attended dwell), with its title state and kind.
// Plain values; the JSON forms are what the store and the gateway exchange.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

enum class ChapterKind { work, meeting };

struct TitleState {
  struct Pending {
    static constexpr std::string_view caseName = "pending";
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Titled {
    static constexpr std::string_view caseName = "titled";
    std::string title;
    friend bool operator==(const Titled&, const Titled&) = default;
  };
  std::variant<Pending, Titled> value;

  static TitleState pending() { return {Pending{}}; }
  static TitleState titled(std::string t) { return {Titled{std::move(t)}}; }
  const std::string* title() const {
    auto* t = std::get_if<Titled>(&value);
    return t ? &t->title : nullptr;
  }
  friend bool operator==(const TitleState&, const TitleState&) = default;
};

struct DistChapter {
  std::string id;
  std::vector<std::int64_t> momentIDs;
  ChapterKind kind = ChapterKind::work;
  Instant start;
  Instant end;
  bool sealed = false;
  TitleState titleState;
  std::vector<std::string> links;
  std::int64_t dwell = 0;
  friend bool operator==(const DistChapter&, const DistChapter&) = default;
};

// JSON: TitleState is a one-key union ({"pending": {}} or {"titled": {"_0": title}});
// a DistChapter is an object of all nine fields, every key required when reading.
void toJson(Json& out, const TitleState::Pending& v);
void fromJson(const JsonIn& in, TitleState::Pending& v);
void toJson(Json& out, const TitleState::Titled& v);
void fromJson(const JsonIn& in, TitleState::Titled& v);
void toJson(Json& out, const TitleState& v);
void fromJson(const JsonIn& in, TitleState& v);
void toJson(Json& out, const DistChapter& v);
void fromJson(const JsonIn& in, DistChapter& v);

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::ChapterKind> {
  using E = quorvan::engine::ChapterKind;
  static constexpr std::string_view typeName = "ChapterKind";
  static constexpr std::array<std::pair<E, std::string_view>, 2> table{{{E::work, "work"}, {E::meeting, "meeting"}}};
};
