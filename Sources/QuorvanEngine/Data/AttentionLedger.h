// AttentionLedger: splits a span's time into three kinds of attention (AI tools, people
// and scrolling feeds) and counts the separate scrolling glances. Native apps are
// classified by bundle identifier or name, browsers by the host of the open page.
// The capture beat asks classify() about the focused window; the web ledger uses the
// browser test and the host extraction.
// The lists are constants built once on first use; everything is pure and safe from
// any thread.
#pragma once

#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"

namespace quorvan::engine {

enum class AttentionBucket { ai, humans, scrolling };

struct AttentionApp {
  std::string bundleID;
  std::vector<std::string> names;
  AttentionApp(std::string bundle, std::vector<std::string> names = {})
      : bundleID(std::move(bundle)), names(std::move(names)) {}
};

struct AttentionAppList {
  std::set<std::string> byBundle;  // exactly as listed
  std::set<std::string> byName;    // lower case
  explicit AttentionAppList(const std::vector<AttentionApp>& apps);
  // By exact bundle identifier, or by the lower-cased name.
  bool contains(const std::string& app, const std::optional<std::string>& bundleID) const;
};

struct DomainList {
  std::vector<std::string> domains;  // lower case, in order: the first match wins
  explicit DomainList(const std::vector<std::string>& domains);
  // The first entry the host equals or is a subdomain of.
  std::optional<std::string> match(const std::string& host) const;
  bool contains(const std::string& host) const { return match(host).has_value(); }
};

struct AttentionLists {
  static const AttentionAppList& aiApps();
  static const AttentionAppList& humansApps();
  static const DomainList& aiDomains();
  static const DomainList& humansDomains();
  static const DomainList& scrollingDomains();
};

struct BrowserApps {
  static const std::set<std::string>& names();
  static const std::vector<std::string>& bundlePrefixes();
  // `id` is the bundle identifier, empty when there is none.
  static bool isBrowser(const std::string& id, const std::string& name);
};

struct AttentionLedger {
  std::int64_t aiSeconds = 0;
  std::int64_t humansSeconds = 0;
  std::int64_t scrollingSeconds = 0;
  std::int64_t scrollingGlances = 0;
  friend bool operator==(const AttentionLedger&, const AttentionLedger&) = default;

  // Two visits to one feed at most this far apart are one glance.
  static constexpr double glanceGap = 180;

  static std::optional<AttentionBucket> classify(const std::string& app, const std::optional<std::string>& bundleID,
                                                 const std::optional<std::string>& url, bool aiProc);
  // `meetings` are the recorded meetings' spans, clipped to the day: time in a meeting
  // is time with humans whichever window had the focus, counted once where a meeting
  // app's own samples cover it too.
  static AttentionLedger compute(std::vector<AttentionSample> samples, Instant spanEnd,
                                 const std::vector<std::pair<Instant, Instant>>& meetings = {});
  // The page address's host, lower-cased, without leading "www." labels and one
  // trailing "."; absent for no address, one that does not parse, or an empty host.
  // An address without a scheme has no host.
  static std::optional<std::string> host(const std::optional<std::string>& url);
};

}  // namespace quorvan::engine
