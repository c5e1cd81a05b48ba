// StoreWriteHop: where the diarization pass's store writes run: inline on the calling
// thread, or synchronously on the serial lane that carries the store's writes.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include "QuorvanEngine/Transcribe/SerialLane.h"

namespace quorvan::engine {

struct StoreWriteHop {
  std::shared_ptr<SerialLane> queue;

  static StoreWriteHop inlineHop() { return {}; }
  static StoreWriteHop sync(std::shared_ptr<SerialLane> onto) { return {std::move(onto)}; }

  // True when the caller already runs on the hop's lane (a hop would wait on itself).
  bool onItsOwnLane() const { return queue && queue->isCurrent(); }

  template <class F>
  auto run(F&& body) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (!queue) return body();
    if constexpr (std::is_void_v<R>) {
      queue->sync([&] { body(); });
    } else {
      std::optional<R> result;
      queue->sync([&] { result.emplace(body()); });
      return std::move(*result);
    }
  }
};

}  // namespace quorvan::engine
