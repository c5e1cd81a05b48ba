// Matrix: the row-major matrix of 32-bit floats that every numeric stage of the
// diarization passes (embeddings, layouts, NPY files). A value: copies are deep.
// A data length other than rows × cols is refused with InvalidArgument.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::speech {

struct Matrix {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<float> data;

  Matrix() = default;
  Matrix(std::int64_t r, std::int64_t c, std::vector<float> d) : rows(r), cols(c), data(std::move(d)) {
    if (r < 0 || c < 0 || (c != 0 && r > INT64_MAX / c) || data.size() != std::size_t(r * c))
      throw InvalidArgument("matrix data does not match its shape");
  }
  Matrix(std::int64_t r, std::int64_t c, float value) : Matrix(r, c, std::vector<float>(std::size_t(r * c), value)) {}

  std::span<const float> row(std::int64_t i) const { return {data.data() + i * cols, std::size_t(cols)}; }
  float& operator()(std::int64_t r, std::int64_t c) { return data.at(std::size_t(r * cols + c)); }
  float operator()(std::int64_t r, std::int64_t c) const { return data.at(std::size_t(r * cols + c)); }
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

}  // namespace quorvan::speech
