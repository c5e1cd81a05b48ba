// DataStoreError: the store contract's own error.
//  - noSuchMoment(id): slices given for a moment the store does not hold;
//  - thumbnailNotSmallerThanFrame(thumbnail, frame): byte counts of a refused thumbnail;
//  - noPenWorkDir: the store has no meeting-audio work folder.
// Every other failure of a store is the implementation's own error.
#pragma once

#include <cstdint>
#include <string>

#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

class DataStoreError : public Error {
 public:
  enum class Case { noSuchMoment, thumbnailNotSmallerThanFrame, noPenWorkDir };

  static DataStoreError noSuchMoment(std::int64_t id);
  static DataStoreError thumbnailNotSmallerThanFrame(std::int64_t thumbnail, std::int64_t frame);
  static DataStoreError noPenWorkDir();

  Case kind() const { return case_; }
  std::int64_t momentID() const { return a_; }         // noSuchMoment
  std::int64_t thumbnailBytes() const { return a_; }   // thumbnailNotSmallerThanFrame
  std::int64_t frameBytes() const { return b_; }       // thumbnailNotSmallerThanFrame

  friend bool operator==(const DataStoreError& x, const DataStoreError& y) {
    return x.case_ == y.case_ && x.a_ == y.a_ && x.b_ == y.b_;
  }

 private:
  DataStoreError(Case c, std::int64_t a, std::int64_t b, const std::string& description)
      : Error(description), case_(c), a_(a), b_(b) {}
  Case case_;
  std::int64_t a_;
  std::int64_t b_;
};

}  // namespace quorvan::engine
