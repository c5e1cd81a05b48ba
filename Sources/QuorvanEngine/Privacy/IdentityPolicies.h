// The identity policies the daemon composes into its gate: the user's exclusion rules
// (ExclusionList, live-replaceable as SwappableRules), the adult-site floor, the
// browsers' own new-tab pages, browser windows whose site cannot be read, and the
// StrictestOf combinator. All are immutable values except SwappableRules, whose lock
// is held only to copy or replace the list (never while a rule is evaluated).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

struct ExclusionRule {
  struct Match {
    enum class Case { app, site, urlPrefix };
    Case kind = Case::app;
    std::string value;  // app name in its normal form (appName), host in its normal form (Uri::normalHost), or URL prefix
    // The app as the rule names it: a desktop-file id, a window class or instance, an
    // executable name, in any case. Kept in its normal form (appName), and matched
    // against every name the window's app goes by (Surface::bundleID and appNames).
    static Match app(std::string v);
    // The host as the user typed it ("Bank.example", "bank.example."): kept normalised,
    // so it compares with the normal hosts of surfaces.
    static Match site(std::string v);
    static Match urlPrefix(std::string v) { return {Case::urlPrefix, std::move(v)}; }
    bool matches(const Surface& surface) const;
    friend bool operator==(const Match&, const Match&) = default;
  };
  Match match;
  Treatment level = Treatment::block;
  friend bool operator==(const ExclusionRule&, const ExclusionRule&) = default;
};

// An app's name in the form app rules compare: trimmed, case-folded, without a trailing
// ".desktop" (window classes are often capitalised where desktop-file ids are not:
// gimp.desktop's windows are of class "Gimp").
std::string appName(std::string_view name);

class ExclusionList final : public IdentityPolicy {
 public:
  ExclusionList() = default;
  explicit ExclusionList(std::vector<ExclusionRule> rules) : rules_(std::move(rules)) {}
  Treatment identityTreatment(const Surface& surface) const override;
  const std::vector<ExclusionRule>& rules() const { return rules_; }

 private:
  std::vector<ExclusionRule> rules_;
};

class SwappableRules final : public IdentityPolicy {
 public:
  explicit SwappableRules(ExclusionList list = {});
  Treatment identityTreatment(const Surface& surface) const override;
  void swap(ExclusionList list);

 private:
  mutable std::mutex lock_;  // guards list_ (the pointer, not the list it names)
  std::shared_ptr<const ExclusionList> list_;
};

// Surface hosts are in their normal form already; the floor's domains are normalised
// when the floor is made.
class AdultFloor final : public IdentityPolicy {
 public:
  // The process-wide bundled list (see bundled()).
  AdultFloor();
  explicit AdultFloor(const std::unordered_set<std::string>& domains);
  Treatment identityTreatment(const Surface& surface) const override;

  // The built-in fallback list.
  static const std::unordered_set<std::string>& seed();
  // The list read once from "porn-domains.txt" in the engine's resource bundle (set by
  // useBundle before first use), or the seed with a "privacy" trace line when the file
  // is missing, unreadable or holds no domain.
  static const std::unordered_set<std::string>& bundled();
  // Where bundled() looks: the folder of the engine's resource bundle. Takes effect
  // only before the first bundled() call.
  static void useBundle(std::string bundleFolder);
  // The domains of a resource text; absent text means the file was missing.
  static std::unordered_set<std::string> parse(const std::optional<std::string>& text);

  const std::unordered_set<std::string>& domains() const { return *domains_; }

 private:
  std::shared_ptr<const std::unordered_set<std::string>> domains_;
};

class BrowserFurniture final : public IdentityPolicy {
 public:
  static const std::vector<std::string_view>& pages();
  Treatment identityTreatment(const Surface& surface) const override;
};

class UnreadableBrowser final : public IdentityPolicy {
 public:
  // `isBrowser` must be safe to call from several threads.
  explicit UnreadableBrowser(std::function<bool(const std::string&)> isBrowser) : isBrowser_(std::move(isBrowser)) {}
  Treatment identityTreatment(const Surface& surface) const override;

 private:
  std::function<bool(const std::string&)> isBrowser_;
};

class StrictestOf final : public IdentityPolicy {
 public:
  explicit StrictestOf(std::vector<std::shared_ptr<const IdentityPolicy>> policies) : policies_(std::move(policies)) {}
  Treatment identityTreatment(const Surface& surface) const override;

 private:
  std::vector<std::shared_ptr<const IdentityPolicy>> policies_;
};

}  // namespace quorvan::engine
