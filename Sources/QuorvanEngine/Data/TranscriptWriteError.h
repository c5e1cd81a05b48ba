// TranscriptWriteError: transcript writes that break the stores' rules.
//  - invalidStream: a segment or line named a stream outside Transcript::streams();
//  - unbackfilledSidecar: an empty roll-up was written for a meeting whose
//    spoken-line table still holds lines; the meeting row is left as it was.
#pragma once

#include <string>

#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

class TranscriptWriteError : public Error {
 public:
  enum class Case { invalidStream, unbackfilledSidecar };

  static TranscriptWriteError invalidStream(std::string stream);
  static TranscriptWriteError unbackfilledSidecar(std::string meeting);

  Case kind() const { return case_; }
  // The stream name (invalidStream) or the meeting key (unbackfilledSidecar).
  const std::string& text() const { return text_; }

  friend bool operator==(const TranscriptWriteError& a, const TranscriptWriteError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_;
  }

 private:
  TranscriptWriteError(Case c, std::string text, const std::string& description)
      : Error(description), case_(c), text_(std::move(text)) {}
  Case case_;
  std::string text_;
};

}  // namespace quorvan::engine
