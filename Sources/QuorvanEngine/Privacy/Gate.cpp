#include "QuorvanEngine/Privacy/Gate.h"

#include <string_view>
#include <utility>

#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanEngine/Refs/Uri.h"

namespace quorvan::engine {

namespace {

// Browsers report an address with its escapes and its host in punycode; a word is
// looked for in the address as the page's reader sees it.
bool blocksAddress(const ContentPolicy& content, std::string_view address) { return content.blocks(Uri::asRead(address)); }

}  // namespace

Gate::Gate(std::shared_ptr<const IdentityPolicy> identity, std::shared_ptr<const ContentPolicy> content)
    : identity_(identity ? std::move(identity) : std::make_shared<StrictestOf>(std::vector<std::shared_ptr<const IdentityPolicy>>{})),
      content_(content ? std::move(content) : std::make_shared<AllowAllContent>()) {}

std::optional<Kept> Gate::decide(const Surface& surface, const std::function<std::string()>& readText) const {
  if (surface.incognito) return std::nullopt;
  // The page's address is kept beside the title on both routes: a blocked word in it
  // drops the window as one in the title does.
  const auto blockedAddress = [&] { return surface.url && blocksAddress(*content_, *surface.url); };
  switch (identity_->identityTreatment(surface)) {
    case Treatment::block:
      return std::nullopt;
    case Treatment::titleOnly:
      if (content_->blocks(surface.title) || blockedAddress()) return std::nullopt;
      return Kept{Route::titleOnly, std::nullopt, false};
    case Treatment::full:
      break;
  }
  std::string text = readText ? readText() : std::string();
  if (content_->blocks(text) || content_->blocks(surface.title) || blockedAddress()) return std::nullopt;
  return Kept{Route::full, std::move(text), true};
}

bool Gate::blocksPlace(const std::optional<Sub>& sub) const {
  if (!sub) return false;
  if (const auto* u = std::get_if<Sub::Url>(&sub->value)) return blocksAddress(*content_, u->value);
  if (const auto* c = std::get_if<Sub::Cwd>(&sub->value)) return content_->blocks(c->value);
  if (const auto* f = std::get_if<Sub::File>(&sub->value)) return content_->blocks(f->project) || content_->blocks(f->path);
  return false;
}

std::vector<std::string> Gate::keptRefs(const std::vector<std::string>& refs) const {
  std::vector<std::string> out;
  // Every ref is its kind and a value ("cwd:/home/ana/work/IronpikeApp",
  // "project:IronpikeApp"): a value holding a blocked word drops the ref, whatever its kind.
  for (const auto& r : refs) {
    const std::string_view ref(r);
    const std::size_t colon = ref.find(':');
    const std::string_view value = colon == std::string_view::npos ? ref : ref.substr(colon + 1);
    if (Uri::hostOf(value) ? blocksAddress(*content_, value) : content_->blocks(value)) continue;
    out.push_back(r);
  }
  return out;
}

}  // namespace quorvan::engine
