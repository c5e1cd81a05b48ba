#include "QuorvanUpdate/UpdateMenuLine.h"

#include <limits>
#include <string>
#include <string_view>

namespace quorvan::update {

namespace UpdateMenuLine {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

const std::string& versionOf(const State& state) {
  return std::visit([](const auto& s) -> const std::string& { return s.version; }, state);
}

}  // namespace

std::optional<State> next(const std::optional<State>& state, const AnyEvent& event) {
  using R = std::optional<State>;
  const bool onQuit = state && std::holds_alternative<OnQuit>(*state);
  const bool afterCall = state && std::holds_alternative<AfterCall>(*state);
  return std::visit(
      Overload{
          [](const Event::DownloadStarted& e) -> R { return Downloading{e.version, 0, std::nullopt}; },
          [&](const Event::ExpectedLength& e) -> R {
            if (!state) return std::nullopt;
            if (auto d = std::get_if<Downloading>(&*state)) {
              Downloading next = *d;
              next.expected = e.bytes;
              return next;
            }
            return state;
          },
          [&](const Event::Received& e) -> R {
            if (!state) return std::nullopt;
            if (auto d = std::get_if<Downloading>(&*state)) {
              Downloading next = *d;
              const auto top = std::numeric_limits<std::uint64_t>::max();
              next.received = e.bytes > top - d->received ? top : d->received + e.bytes;
              return next;
            }
            return state;
          },
          [](const Event::Unpacking& e) -> R { return Unpacking{e.version}; },
          [](const Event::GateWaiting& e) -> R { return AfterCall{e.version}; },
          [](const Event::ChoseInstallOnQuit& e) -> R { return OnQuit{e.version}; },
          [&](const Event::GateDoorSilent&) -> R { return onQuit ? state : std::nullopt; },
          [](const Event::HandedToUpdater&) -> R { return std::nullopt; },
          [&](const Event::Found&) -> R { return onQuit ? std::nullopt : state; },
          [&](const Event::SessionEnded&) -> R { return onQuit || afterCall ? state : std::nullopt; },
          [&](const Event::Rebuilt&) -> R { return onQuit ? state : std::nullopt; },
      },
      event);
}

std::optional<Line> line(const std::optional<State>& state) {
  if (!state) return std::nullopt;
  if (trimmed(versionOf(*state)).empty()) return std::nullopt;
  return std::visit(
      Overload{
          [](const Downloading& d) -> Line {
            if (d.expected && *d.expected > 0) {
              std::uint64_t percent = 100;
              if (d.received <= std::numeric_limits<std::uint64_t>::max() / 100) {
                percent = std::min<std::uint64_t>(100, d.received * 100 / *d.expected);
              }
              return {"Downloading " + d.version + ", " + std::to_string(percent) + "%",
                      {Bar::Kind::fill, static_cast<double>(percent) / 100.0}, Click::none};
            }
            return {"Downloading " + d.version + "\u2026", {Bar::Kind::indeterminate, 0}, Click::none};
          },
          [](const Unpacking& u) -> Line { return {"Unpacking " + u.version + "\u2026", {}, Click::none}; },
          [](const AfterCall& a) -> Line { return {a.version + " ready, installs after your call", {}, Click::installNow}; },
          [](const OnQuit& q) -> Line { return {q.version + " ready, installs when you quit", {}, Click::installNow}; },
      },
      *state);
}

}  // namespace UpdateMenuLine

UpdateMood UpdateMoods::decide(bool optedIn, bool userInitiated) {
  return optedIn && !userInitiated ? UpdateMood::silent : UpdateMood::offer;
}

std::optional<std::string> UpdateMenuAnswer::sentence() const {
  // Each sentence is appended to one string rather than added up: g++ 12 at -O2 warns
  // falsely that moving a sum's temporary copies past its short buffer (-Warray-bounds).
  const auto joined = [](std::string head, const std::string& tail, std::string_view end = {}) {
    head += tail;
    head += end;
    return head;
  };
  if (auto up = std::get_if<UpToDate>(&value)) {
    const char* blanks = " \t\r\n\v\f";
    auto first = up->displayVersion.find_first_not_of(blanks);
    if (first == std::string::npos) return "You're up to date";
    auto shown = up->displayVersion.substr(first, up->displayVersion.find_last_not_of(blanks) - first + 1);
    return joined("You're up to date (v", shown, ")");
  }
  if (auto failed = std::get_if<Failed>(&value)) return joined("Quorvan couldn't check for updates: ", failed->reason);
  if (std::holds_alternative<UpdateOffered>(value)) return std::nullopt;
  return joined("Quorvan couldn't check for updates. Please download the latest version from ", std::string(downloadSite));
}

}  // namespace quorvan::update
