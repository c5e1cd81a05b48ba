#include "QuorvanEngine/Privacy/FrontVerdict.h"

#include <array>
#include <utility>

namespace quorvan::engine {

namespace {
constexpr std::array<std::pair<FrontVerdict, std::string_view>, 5> texts{{{FrontVerdict::full, "full"},
                                                                          {FrontVerdict::titleOnly, "titleOnly"},
                                                                          {FrontVerdict::blocked, "blocked"},
                                                                          {FrontVerdict::unknown, "unknown"},
                                                                          {FrontVerdict::none, "none"}}};
}

std::string_view rawValue(FrontVerdict verdict) {
  for (auto& [v, t] : texts)
    if (v == verdict) return t;
  return "none";
}

std::optional<FrontVerdict> frontVerdictFromRaw(std::string_view raw) {
  for (auto& [v, t] : texts)
    if (t == raw) return v;
  return std::nullopt;
}

void FrontVerdictBox::update(FrontVerdict verdict) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (verdict_ == verdict) return;
    verdict_ = verdict;
  }
  if (onChange_) onChange_(verdict);
}

FrontVerdict FrontVerdictBox::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return verdict_;
}

}  // namespace quorvan::engine
