#include "QuorvanMenuApp/LaunchPasses.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace quorvan::menu {

namespace {

// A background step that throws must not take the process down with it; its failure
// becomes a line like any other outcome.
template <class F>
auto guarded(F&& body, std::string& failure) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if constexpr (!std::is_void_v<decltype(body())>) return {};
}

}  // namespace

LaunchPasses::LaunchPasses(Seams seams)
    : seams_(std::move(seams)), self_(std::make_shared<LaunchPasses*>(this)) {}

LaunchPasses::~LaunchPasses() { *self_ = nullptr; }

void LaunchPasses::say(const std::string& line) {
  if (seams_.log) seams_.log(line);
}

std::vector<std::string> LaunchPasses::convergeLines(const std::vector<connectors::Converge::Step>& steps) {
  std::vector<std::string> lines;
  for (const auto& [name, outcome] : steps) {
    if (outcome.result == connectors::ConnectorOutcome::Result::unchanged) continue;
    std::string line = "[quorvan-menu] converge (m:1474, m:1613): " + name + " — " + connectors::toText(outcome.result) + ": ";
    bool first = true;
    for (const auto& o : outcome.observations) {
      if (!first) line += "; ";
      first = false;
      line += o.subject + ": " + o.text;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void LaunchPasses::start() {
  if (started_) return;
  started_ = true;
  if (seams_.warm) {
    auto warm = seams_.warm;
    seams_.work->run([warm] {
      std::string failure;
      guarded([&] { warm(); }, failure);
    });
  }
  if (!seams_.converge) return;
  converging_ = true;
  auto self = self_;
  auto main = seams_.main;
  auto converge = seams_.converge;
  seams_.work->run([self, main, converge] {
    std::string failure;
    auto steps = guarded([&] { return converge(); }, failure);
    main->post([self, steps = std::move(steps), failure] {
      LaunchPasses* passes = *self;
      if (!passes) return;
      passes->converging_ = false;
      if (!failure.empty()) passes->say("[quorvan-menu] converge failed: " + failure);
      for (const auto& line : convergeLines(steps)) passes->say(line);
    });
  });
  const auto leash = seams_.leash;
  seams_.main->postAfter(leash, [self, leash] {
    LaunchPasses* passes = *self;
    if (!passes || !passes->converging_) return;
    passes->say("[quorvan-menu] converge still running after " + std::to_string(leash.count() / 1000) +
                "s — left to finish its writes; its outcome is logged when it ends");
  });
}

void LaunchPasses::menuOpened() {
  if (releasing_ || !seams_.quitHeld) return;
  releasing_ = true;
  auto self = self_;
  auto main = seams_.main;
  auto s = seams_;
  seams_.work->run([self, main, s] {
    std::vector<std::string> lines;
    std::string failure;
    guarded(
        [&] {
          if (!s.quitHeld()) return;
          s.clearQuit();
          lines.push_back("[quorvan-menu] quit released by a user gesture — kickstarting the daemon (m:505)");
          if (s.startDaemon && s.startDaemon()) return;
          lines.push_back("[quorvan-menu] kickstart after quit-release failed; running the full heal");
          s.clearQuit();
          if (s.heal) s.heal();
        },
        failure);
    if (!failure.empty()) lines.push_back("[quorvan-menu] quit release failed: " + failure);
    main->post([self, lines] {
      LaunchPasses* passes = *self;
      if (!passes) return;
      passes->releasing_ = false;
      for (const auto& line : lines) passes->say(line);
    });
  });
}

}  // namespace quorvan::menu
