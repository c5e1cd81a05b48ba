// Linked into the test programs that run linear algebra in their own process and start
// the speech tools as children: their BLAS runs on one thread, as the diarize tool runs
// its own. A second BLAS thread only spins between the small products these tests make,
// and on a two-core machine it takes a core from the test program running beside it.
// The tools a test starts inherit the same setting; what they compute does not depend
// on it.
#include <cstdlib>

#include "QuorvanSpeech/Diarize/LinAlg.h"

namespace {

[[maybe_unused]] const bool blasOnOneThreadForThisProgram = [] {
  ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
  quorvan::speech::LinAlg::singleThreaded();
  return true;
}();

}  // namespace
