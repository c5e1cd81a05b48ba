#include "QuorvanUpdate/SelfUpdater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <variant>

namespace quorvan::update {

namespace {
constexpr std::chrono::seconds feedTimeout{30};
constexpr std::chrono::seconds archiveTimeout{1800};
}  // namespace

SelfUpdater::SelfUpdater(Seams seams) : seams_(std::move(seams)), self_(std::make_shared<SelfUpdater*>(this)) {
  if (!seams_.fetchFeed) {
    seams_.fetchFeed = [](const std::string& url, std::string& out) {
      return HttpFetch::text(url, out, UpdateFeed::maxFeedBytes, feedTimeout);
    };
  }
  if (!seams_.download) {
    seams_.download = [](const std::string& url, const std::string& path, std::int64_t max) {
      return HttpFetch::file(url, path, max, archiveTimeout);
    };
  }
}

SelfUpdater::~SelfUpdater() { *self_ = nullptr; }

void SelfUpdater::fail(const std::string& why) {
  failure_ = why;
  phase_ = Phase::failed;
  say("update failed, nothing was installed: " + why);
  tell({UpdateMenuAnswer::Failed{why}});
  row(UpdateMenuLine::Event::SessionEnded{});
}

void SelfUpdater::check(bool userInitiated) {
  if (phase_ == Phase::checking || phase_ == Phase::fetching || phase_ == Phase::held) return;
  phase_ = Phase::checking;
  userInitiated_ = userInitiated;
  failure_.reset();
  found_.reset();
  std::weak_ptr<SelfUpdater*> weak = self_;
  auto fetchFeed = seams_.fetchFeed;
  auto source = seams_.source;
  auto main = seams_.main;
  seams_.work->run([weak, fetchFeed, source, main] {
    std::string text;
    auto failed = fetchFeed(source.feed, text);
    std::variant<FeedEntry, UpdateFeed::Refused> verdict = UpdateFeed::Refused{failed.value_or("")};
    if (!failed) verdict = UpdateFeed::verify(text, source.publicKey, source.feed);
    else verdict = UpdateFeed::Refused{"the feed could not be fetched: " + *failed};
    main->post([weak, verdict] {
      auto self = weak.lock();
      if (!self || !*self) return;
      SelfUpdater& me = **self;
      if (const auto* refused = std::get_if<UpdateFeed::Refused>(&verdict)) {
        me.say("update check failed: " + refused->why);
        me.fail(refused->why);
        return;
      }
      const auto& entry = std::get<FeedEntry>(verdict);
      // A `previous` build newer than this one is a build the user went back from (its
      // migration was refused): it is not offered again, nor any older one, until the
      // feed names a build newer than it.
      const auto wentBackFrom = me.seams_.base.empty() ? std::nullopt : InstallRoot(me.seams_.base).previous();
      if (wentBackFrom && UpdateFeed::newer(*wentBackFrom, me.seams_.installedBuild) &&
          !UpdateFeed::newer(entry.build, *wentBackFrom)) {
        me.phase_ = Phase::idle;
        me.say("update build " + entry.build + " on the feed is not newer than build " + *wentBackFrom +
               ", which this installation went back from — not offered again until a newer build is on the feed");
        me.tell({UpdateMenuAnswer::UpToDate{me.seams_.installedVersion}});
        return;
      }
      if (!UpdateFeed::newer(entry.build, me.seams_.installedBuild)) {
        me.phase_ = Phase::idle;
        me.say("no update on the feed (asked from the menu: " + std::string(me.userInitiated_ ? "true" : "false") + ")");
        me.tell({UpdateMenuAnswer::UpToDate{me.seams_.installedVersion}});
        return;
      }
      me.found_ = entry;
      me.row(UpdateMenuLine::Event::Found{});
      const auto mood = UpdateMoods::decide(me.seams_.optedIn && me.seams_.optedIn(), me.userInitiated_);
      if (mood == UpdateMood::offer) {
        me.phase_ = Phase::offered;
        me.say("update " + entry.version + " (build " + entry.build + ") found — offered");
        me.tell({UpdateMenuAnswer::UpdateOffered{}});
        return;
      }
      me.say("update " + entry.version + " (build " + entry.build + ") found — installing silently, through the gate");
      me.fetch(false);
    });
  });
}

void SelfUpdater::accept() {
  if (phase_ != Phase::offered || !found_) return;
  fetch(true);
}

void SelfUpdater::fetch(bool installAtOnce) {
  phase_ = Phase::fetching;
  const FeedEntry entry = *found_;
  row(UpdateMenuLine::Event::DownloadStarted{entry.version});
  row(UpdateMenuLine::Event::ExpectedLength{static_cast<std::uint64_t>(entry.size)});
  std::weak_ptr<SelfUpdater*> weak = self_;
  auto download = seams_.download;
  auto write = seams_.write;
  auto main = seams_.main;
  const std::string base = seams_.base;
  seams_.work->run([weak, download, write, main, entry, base, installAtOnce] {
    InstallRoot root(base);
    const std::string downloads = base + "/downloads";
    ::mkdir(downloads.c_str(), 0700);
    const std::string archive = downloads + "/" + entry.build + ".tar.gz";
    std::optional<std::string> failed = download(entry.url, archive, entry.size);
    if (!failed) {
      struct stat st {};
      const auto digest = InstallRoot::digestOf(archive);
      if (::stat(archive.c_str(), &st) != 0 || st.st_size != entry.size) {
        failed = "the archive is not the " + std::to_string(entry.size) + " bytes the signed feed names";
      } else if (digest != entry.sha256) {
        failed = "the archive's SHA-256 is not the one the signed feed names";
      }
    } else {
      failed = "the archive could not be fetched: " + *failed;
    }
    bool unpacking = false;
    if (!failed) {
      unpacking = true;
      failed = root.stage(archive, entry.build, write);
    }
    ::unlink(archive.c_str());
    main->post([weak, failed, unpacking, entry, installAtOnce] {
      auto self = weak.lock();
      if (!self || !*self) return;
      SelfUpdater& me = **self;
      if (unpacking) me.row(UpdateMenuLine::Event::Unpacking{entry.version});
      if (failed) {
        me.fail(*failed);
        return;
      }
      me.say("update " + entry.version + " verified and unpacked into " + InstallRoot(me.seams_.base).buildFolder(entry.build));
      if (installAtOnce) {
        me.row(UpdateMenuLine::Event::HandedToUpdater{});
        me.install();
        return;
      }
      me.phase_ = Phase::held;
      std::weak_ptr<SelfUpdater*> again = me.self_;
      me.seams_.gate->hold(
          [again] {
            auto s = again.lock();
            if (s && *s) (*s)->install();
          },
          entry.version);
    });
  });
}

void SelfUpdater::install() {
  if (!found_) return;
  InstallRoot root(seams_.base);
  if (auto failed = root.swapTo(found_->build)) {
    fail(failed->c_str());
    return;
  }
  phase_ = Phase::installed;
  say("update installed: current is now build " + found_->build + " (build " + seams_.installedBuild +
      " kept for one rollback)");
  row(UpdateMenuLine::Event::SessionEnded{});
  if (seams_.restart) seams_.restart(found_->build);
}

}  // namespace quorvan::update
