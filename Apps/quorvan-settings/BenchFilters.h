// FiltersBenchRoot: the "Filters Bench" window's whole content: fourteen candidate
// filter-bar designs in four families (facet, flag, identifier, empty), each under its
// code, title and caption, over the filters bench's sample facets. Every candidate owns
// its selections; none shares state with another, and nothing is read or sent.
#pragma once

#include "BenchPage.h"

namespace quorvan::settings {

class FiltersBenchRoot : public bench::BenchPage {
 public:
  explicit FiltersBenchRoot(QWidget* parent = nullptr);
};

}  // namespace quorvan::settings
