#include "QuorvanRules/Runtime/ModRefusals.h"

#include <algorithm>

namespace quorvan::rules {

ModRefusals::Verdict ModRefusals::note(const std::string& host, bool refusal, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = hosts_.find(host);
  if (it == hosts_.end()) {
    if (hosts_.size() >= std::max<std::size_t>(limits_.hosts, 1)) {
      auto oldest = std::min_element(hosts_.begin(), hosts_.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      others_ += oldest->second.refused;
      hosts_.erase(oldest);
    }
    it = hosts_.emplace(host, Host{}).first;
    it->second.windowStart = now;
  }
  Host& h = it->second;
  h.last = now;
  if (refusal) ++h.refused;
  if (now - h.windowStart >= limits_.window) {
    h.windowStart = now;
    h.logged = 0;
  }
  if (!windowStarted_ || now - windowStart_ >= limits_.window) {
    windowStarted_ = true;
    windowStart_ = now;
    logged_ = 0;
  }
  Verdict v;
  if (h.logged < limits_.linesPerHost && logged_ < limits_.lines) {
    ++h.logged;
    ++logged_;
    v.log = true;
    v.heldBack = h.heldBack;
    h.heldBack = 0;
    v.heldBackAll = heldBackAll_;
    heldBackAll_ = 0;
  } else {
    ++h.heldBack;
    if (h.logged < limits_.linesPerHost) ++heldBackAll_;
  }
  return v;
}

std::vector<std::pair<std::string, std::size_t>> ModRefusals::counts() const {
  std::vector<std::pair<std::string, std::size_t>> out;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [host, h] : hosts_)
      if (h.refused > 0) out.emplace_back(host.empty() ? "requests it could not read" : host, h.refused);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string ModRefusals::shown(std::size_t most) const {
  const auto all = counts();
  std::size_t others;
  {
    std::lock_guard<std::mutex> hold(lock_);
    others = others_;
  }
  if (all.empty() && others == 0) return "";
  std::string out = "refused: ";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i == most) {
      std::size_t rest = others;
      for (std::size_t j = i; j < all.size(); ++j) rest += all[j].second;
      others = rest;
      break;
    }
    if (i) out += ", ";
    out += all[i].first + " \xC3\x97" + std::to_string(all[i].second);
  }
  if (others) out += std::string(all.empty() ? "" : ", ") + "other hosts \xC3\x97" + std::to_string(others);
  return out;
}

}  // namespace quorvan::rules
