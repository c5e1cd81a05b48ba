#include "QuorvanSpeech/Diarize/Embeddings.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "QuorvanSpeech/Diarize/LogMelStatsEmbedding.h"

namespace quorvan::speech {

Embeddings::Embeddings(const std::string& modelPath, std::int64_t featureDim) : featureDim_(featureDim) {
  std::ifstream in(modelPath);
  if (!in) throw Error("speaker-embedding model cannot be read: " + modelPath);
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  const auto backend = doc.is_object() ? doc.find("backend") : doc.end();
  if (!doc.is_object() || backend == doc.end() || !backend->is_string() || backend->get<std::string>() != "logmel-stats")
    throw Error("speaker-embedding model names no backend of this build: " + modelPath);
  if (const auto dim = doc.find("dim"); dim != doc.end() && (!dim->is_number_integer() || dim->get<int>() != 192))
    throw Error("speaker-embedding model has another dimension than 192: " + modelPath);
  model_ = std::make_unique<LogMelStatsEmbedding>();
}

std::vector<float> Embeddings::prepared(const FbankResult& f, std::size_t i) {
  const auto d = static_cast<std::size_t>(f.featureDim);
  const std::size_t frames = EmbeddingModel::frames;
  std::vector<float> block(frames * d, 0.0f);
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, f.framesPerSub[i]));
  const auto offset = static_cast<std::size_t>(std::max<std::int64_t>(0, f.offsets[i]));
  if (count == 0) return block;
  const std::size_t skip = count > frames ? (count - frames) / 2 : 0;
  const std::size_t from = offset + skip * d;
  std::size_t take = std::min(count, frames) * d;
  if (from >= f.flat.size()) return block;
  take = std::min(take, f.flat.size() - from);
  std::copy_n(f.flat.begin() + static_cast<std::ptrdiff_t>(from), take, block.begin());
  return block;
}

Matrix Embeddings::run(const FbankResult& f) {
  const std::size_t n = f.framesPerSub.size();
  const std::size_t dim = EmbeddingModel::dim, batch = EmbeddingModel::batch;
  std::vector<float> out(n * dim, 0.0f);
  if (n == 0) return Matrix(0, std::int64_t(dim), std::vector<float>{});
  const auto d = static_cast<std::size_t>(f.featureDim);
  const std::size_t block = EmbeddingModel::frames * d;
  std::vector<float> input(batch * block), levels(batch * d);
  for (std::size_t b = 0; b < n; b += batch) {
    const std::size_t k = std::min(batch, n - b);
    std::fill(input.begin(), input.end(), 0.0f);
    std::fill(levels.begin(), levels.end(), 0.0f);
    for (std::size_t s = 0; s < k; ++s) {
      const auto one = prepared(f, b + s);
      std::copy(one.begin(), one.end(), input.begin() + static_cast<std::ptrdiff_t>(s * block));
      if (f.levels.size() >= (b + s + 1) * d)
        std::copy_n(f.levels.begin() + static_cast<std::ptrdiff_t>((b + s) * d), d,
                    levels.begin() + static_cast<std::ptrdiff_t>(s * d));
    }
    const auto rows = model_->predict(input, levels, d);
    if (rows.size() < k * dim) throw Error("no embeddings output");
    std::copy_n(rows.begin(), k * dim, out.begin() + static_cast<std::ptrdiff_t>(b * dim));
  }
  return Matrix(std::int64_t(n), std::int64_t(dim), std::move(out));
}

}  // namespace quorvan::speech
