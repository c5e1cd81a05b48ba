// quorvan-diarize: a meeting's joined far end in, anonymous speaker buckets out on
// standard output (the daemon's diarization runner reads them); see DiarizeTool.
#include "QuorvanSpeech/Diarize/DiarizeTool.h"

int main(int argc, char** argv) {
  quorvan::speech::DiarizeTool::run(std::vector<std::string>(argv + 1, argv + argc));
}
