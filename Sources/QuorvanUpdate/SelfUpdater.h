// SelfUpdater: one update session from the feed to the swap. A check fetches the feed
// (bounded), verifies its signature with the build's update key and compares builds;
// a newer build is offered (the user asked, or has not opted in to automatic updates)
// or fetched silently. The archive is fetched (bounded), its length and SHA-256 must
// be the ones the signed entry names, and it is unpacked into its own build folder;
// the install (swapping `current`, then restarting the apps and the daemon through it)
// is handed to the install gate, which waits for a moment without a call. An offered
// update the user accepts installs right after its download. Any failure ends the
// session with nothing installed and the reason logged.
//
// Lives on its MainQueue; the fetches and the unpacking run on BlockingWork.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanUpdate/InstallRoot.h"
#include "QuorvanUpdate/UpdateFeed.h"
#include "QuorvanUpdate/UpdateInstallGate.h"
#include "QuorvanUpdate/UpdateMenuLine.h"

namespace quorvan::update {

class SelfUpdater {
 public:
  struct Seams {
    std::shared_ptr<kit::MainQueue> main;
    std::shared_ptr<kit::BlockingWork> work;
    UpdateSource source;
    std::string installedBuild;
    std::string installedVersion;
    std::string base;  // the install root holding builds/ and current
    std::shared_ptr<UpdateInstallGate> gate;
    // Blocking fetches: the feed's text, and the archive into a file; each answers its
    // failure. Empty: HttpFetch with the updater's bounds.
    std::function<std::optional<std::string>(const std::string& url, std::string& out)> fetchFeed;
    std::function<std::optional<std::string>(const std::string& url, const std::string& path, std::int64_t max)> download;
    // How unpacking writes (a test stands in a full disk); empty: write(2).
    InstallRoot::Write write;
    std::function<bool()> optedIn;
    // After `current` names the new build: start its apps and bounce the daemon.
    std::function<void(const std::string& build)> restart;
    std::function<void(const std::string&)> log;
    std::function<void(const UpdateMenuLine::AnyEvent&)> row;
    std::function<void(const UpdateMenuAnswer&)> answer;
  };
  enum class Phase { idle, checking, offered, fetching, held, installed, failed };

  explicit SelfUpdater(Seams seams);
  ~SelfUpdater();
  SelfUpdater(const SelfUpdater&) = delete;
  SelfUpdater& operator=(const SelfUpdater&) = delete;

  // Asks the feed; does nothing while a session runs.
  void check(bool userInitiated);
  // The user took the offered update.
  void accept();
  Phase phase() const { return phase_; }
  const std::optional<std::string>& failure() const { return failure_; }
  const std::optional<FeedEntry>& found() const { return found_; }
  bool bitsInFlight() const { return phase_ == Phase::fetching; }

 private:
  void fetch(bool installAtOnce);
  void install();
  void fail(const std::string& why);
  void say(const std::string& line) {
    if (seams_.log) seams_.log(line);
  }
  void row(const UpdateMenuLine::AnyEvent& e) {
    if (seams_.row) seams_.row(e);
  }
  void tell(const UpdateMenuAnswer& a) {
    if (userInitiated_ && seams_.answer) seams_.answer(a);
  }

  Seams seams_;
  std::shared_ptr<SelfUpdater*> self_;
  Phase phase_ = Phase::idle;
  bool userInitiated_ = false;
  std::optional<FeedEntry> found_;
  std::optional<std::string> failure_;
};

}  // namespace quorvan::update
