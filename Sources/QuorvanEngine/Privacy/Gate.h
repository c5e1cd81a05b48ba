// Gate: the privacy gate. Every writer of screen moments asks it, for one window,
// whether nothing, the title alone, or the title with its screen text may be kept.
// A private window is always dropped; otherwise the identity policy decides the route
// and a content-policy hit on the title, the page's address or the text drops the whole window (it never
// downgrades full to title-only). Immutable; share one value across queues.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

class Gate {
 public:
  Gate(std::shared_ptr<const IdentityPolicy> identity, std::shared_ptr<const ContentPolicy> content);

  // `readText` is called at most once, and only when the identity answer is full.
  std::optional<Kept> decide(const Surface& surface, const std::function<std::string()>& readText) const;

  // Whether a blocked word is in the place a moment names beside its window: a page's
  // address, a folder or a file's path. Writers drop such a moment as they drop a
  // blocked title.
  bool blocksPlace(const std::optional<Sub>& sub) const;
  // The refs without those whose value holds a blocked word: a folder's or a file's path
  // ("cwd:", "file:"), an address, a project, an artifact, a person.
  std::vector<std::string> keptRefs(const std::vector<std::string>& refs) const;

  const IdentityPolicy& identity() const { return *identity_; }
  const ContentPolicy& content() const { return *content_; }

 private:
  std::shared_ptr<const IdentityPolicy> identity_;
  std::shared_ptr<const ContentPolicy> content_;
};

}  // namespace quorvan::engine
