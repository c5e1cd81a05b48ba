// Npy: NumPy's NPY files for the diarization tool's developer modes. The reader takes
// versions 1 and 2, element types "<f4" and "<f8" (matrices) or "<i8" and "<i4"
// (integers), C order only; the writer always writes version 1.0 "<f4", its header
// padded so the data starts on a 64-byte boundary. Every problem throws NpyError;
// a payload shorter than its shape is refused rather than read past its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanSpeech/Diarize/Matrix.h"

namespace quorvan::speech {

class NpyError : public Error {
 public:
  using Error::Error;
};

namespace Npy {

struct Header {
  std::string descr = "<f4";
  bool fortranOrder = false;
  std::vector<std::int64_t> shape;
  std::int64_t dataOffset = 0;
};

Header parseHeader(const std::string& bytes);
Matrix loadMatrix(const std::string& path);
std::vector<std::int64_t> loadInts(const std::string& path);
void saveMatrix(const Matrix& m, const std::string& path);

}  // namespace Npy

}  // namespace quorvan::speech
