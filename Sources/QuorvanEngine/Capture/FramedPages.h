// FramedPages: a page framed by another (an iframe) is judged as a page of its own. A
// mail, a document or a video of a listed site is framed by other sites every day; the
// host page's address says nothing of what the frame shows.
//
// judged() answers a reading as the capture is to see it: each framed page the identity
// policy keeps less than in full (a listed site, or one with no site to judge: no
// address, about:blank) is left blank on the screen where it lies
// (FocusReading::blanked), so neither the words read from the picture nor the picture
// kept hold anything of it, while the host page's own words are kept as ever. A framed page the policy keeps less than in full
// whose place is not known cannot be told apart from the host page: the whole window is
// then taken for that page (its address replaces the host's, or, with none, the window is
// kept out as one that cannot be read), so the gate keeps of it what that page allows.
// A framed page kept in full changes nothing.
//
// FramedPagesSource is the window source the capture beat reads: another source's
// readings, each judged. Both are stateless over a thread-safe policy: safe from any
// thread the inner source is.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Capture/FocusReading.h"
#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

struct FramedPages {
  static FocusReading judged(FocusReading reading, const IdentityPolicy& identity);
};

class FramedPagesSource final : public WindowSource {
 public:
  FramedPagesSource(std::shared_ptr<WindowSource> inner, std::shared_ptr<const IdentityPolicy> identity);
  std::optional<FocusReading> focused() override;
  std::vector<FocusReading> all() override;

 private:
  std::shared_ptr<WindowSource> inner_;
  std::shared_ptr<const IdentityPolicy> identity_;
};

}  // namespace quorvan::engine
