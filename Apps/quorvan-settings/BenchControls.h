// ControlsBenchRoot: the "Controls Bench" window's whole content: twenty-one live
// candidate designs for the editor's filter controls, numbered and captioned, over the
// controls bench's sample vocabulary. Each candidate keeps its own state from the
// moment the page is built; the page reads no store and sends nothing. The candidates
// are found by their object names (their type names) for tests and review.
#pragma once

#include "BenchPage.h"

namespace quorvan::settings {

class ControlsBenchRoot : public bench::BenchPage {
 public:
  explicit ControlsBenchRoot(QWidget* parent = nullptr);
};

}  // namespace quorvan::settings
