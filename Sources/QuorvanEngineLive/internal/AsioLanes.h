// Private: the Asio objects behind LiveExecutor, LiveQueue and LiveTimer.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvanEngineLive/LiveExecutor.h"

namespace quorvan::live {

struct LiveExecutor::Impl {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  // A reserved queue's own context, kept running by its guard until shutdown.
  struct Reserved {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  };
  mutable std::mutex mutex;  // guards threads, reserved, closing, stopped
  std::vector<std::thread> threads;
  std::list<Reserved> reserved;  // stable addresses: strands point into the contexts
  bool closing = false;  // shutdown has begun: no new thread
  bool stopped = false;
  bool running() const;
  // The pool's context, then each reserved one (read once the threads are joined).
  std::vector<asio::io_context*> contexts();
};

struct LiveQueue::Impl {
  using Strand = asio::strand<asio::io_context::executor_type>;
  Impl(Strand s, LiveExecutor::Impl* o) : strand(std::move(s)), owner(o) {}
  Strand strand;
  LiveExecutor::Impl* owner;
  std::mutex inlineLock;  // serialises inline runs once the executor has shut down
};

}  // namespace quorvan::live
