// quorvan-transcribe: one WAV segment in, timed rows of text out on standard output
// (the daemon's transcription runner reads them); see TranscribeTool.
#include "QuorvanSpeech/Transcribe/TranscribeTool.h"

int main(int argc, char** argv) {
  quorvan::speech::TranscribeTool::run(std::vector<std::string>(argv + 1, argv + argc));
}
