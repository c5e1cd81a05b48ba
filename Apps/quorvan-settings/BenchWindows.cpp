#include "BenchWindows.h"

#include "BenchControls.h"
#include "BenchFilters.h"
#include "BenchRows.h"
#include "BenchSearch.h"
#include "BenchWorkbench.h"

namespace quorvan::settings {

const std::vector<BenchWindow>& benchWindows() {
  static const std::vector<BenchWindow> all = {
      {"Workbench", {1200, 680}, [] { return static_cast<QWidget*>(new WorkbenchRoot); }},
      {"Controls Bench", {780, 900}, [] { return static_cast<QWidget*>(new ControlsBenchRoot); }},
      {"Filters Bench", {820, 940}, [] { return static_cast<QWidget*>(new FiltersBenchRoot); }},
      {"Search Bench", {1080, 900}, [] { return static_cast<QWidget*>(new SearchBenchRoot); }},
      {"Rows Bench", {980, 940}, [] { return static_cast<QWidget*>(new RowsBenchRoot); }},
  };
  return all;
}

}  // namespace quorvan::settings
