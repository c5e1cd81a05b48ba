// FramedPages: a page framed by another (an iframe) is judged as a page of its own. A
// mail, a document or a video of a listed site is framed by other sites every day; the
// host page's address says nothing of what the frame shows.
//
// judged() answers a reading as the capture is to see it. A framed page with no address
// of its own (about:blank, about:srcdoc, a javascript: or data: address: a widget, an editor or a
// sandboxed mail body the host page writes there), one of no size (a tracker) and one
// the browser marks as off the screen show nothing of another site's: they belong to the
// host page, judged by its address and recorded with it. A box of a negative size is
// one the browser has not worked out yet (Firefox gives -1 for each of a frame's extents
// until it lays the frame out): it places nothing. A framed page at an address the identity policy keeps less than in full (a
// listed site), or one whose address cannot be read, is left blank on the screen where
// it lies (FocusReading::blanked), so neither the words read from the picture nor the
// picture kept hold anything of it, while the host page's own words are kept as ever.
// Such a framed page whose place is not known cannot be told apart from the host page:
// the whole window is then taken for that page (its address replaces the host's, or,
// with none, the window is kept out as one that cannot be read), so the gate keeps of it
// what that page allows, and the window is named in the trace and in health (keptOut)
// while it stays so. A framed page kept in full changes nothing.
//
// FramedPagesSource is the window source the capture beat reads: another source's
// readings, each judged. Both are stateless over a thread-safe policy: safe from any
// thread the inner source is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Capture/FocusReading.h"
#include "QuorvanEngine/Capture/UnreadableWindows.h"
#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

struct FramedPages {
  // `whyWhole`, when given, is set to why the whole window was taken for a framed page,
  // and cleared when it was not.
  static FocusReading judged(FocusReading reading, const IdentityPolicy& identity, std::string* whyWhole = nullptr);
  // Whether a framed page's address is one of its own: false for none of a site
  // (about:blank, about:srcdoc, javascript:, data:), whose page the host writes. A
  // blob: frame is of the site whose origin it names (see Uri::originAddress).
  static bool addressOfItsOwn(const std::string& url);
  // The browser windows kept out whole for a framed page (see above).
  static WindowsNotRecorded& keptOut();
};

class FramedPagesSource final : public WindowSource {
 public:
  FramedPagesSource(std::shared_ptr<WindowSource> inner, std::shared_ptr<const IdentityPolicy> identity);
  std::optional<FocusReading> focused() override;
  std::vector<FocusReading> all() override;

 private:
  FocusReading judged(FocusReading reading) const;
  std::shared_ptr<WindowSource> inner_;
  std::shared_ptr<const IdentityPolicy> identity_;
  mutable std::mutex saidLock_;  // guards said_
  mutable std::map<std::int64_t, std::string> said_;  // what the trace last said of each window's frames
};

}  // namespace quorvan::engine
