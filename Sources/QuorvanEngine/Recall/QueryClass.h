// QueryClass: the class of a recall question; it selects the signal weights.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvan::engine {

enum class QueryClass { a, b, c, d, e, f, balanced };

namespace QueryClasses {

inline constexpr std::array<QueryClass, 7> allCases{QueryClass::a, QueryClass::b, QueryClass::c, QueryClass::d,
                                                    QueryClass::e, QueryClass::f, QueryClass::balanced};
std::string_view rawValue(QueryClass c);
// Exactly the seven raw values, case-sensitive.
std::optional<QueryClass> fromRawValue(std::string_view raw);

}  // namespace QueryClasses

}  // namespace quorvan::engine
