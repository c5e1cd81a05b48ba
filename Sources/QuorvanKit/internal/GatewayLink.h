// GatewayLink: one request connection to the gateway, dialled on first use like an
// XPC connection. Once dialling has failed or the connection has closed, the link
// stays dead: every call on it ends at once as a transport error, until the owner
// replaces the link. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/TransportError.h"

namespace quorvan::kit::internal {

class GatewayLink {
 public:
  explicit GatewayLink(std::string path) : path_(std::move(path)) {}
  ~GatewayLink() { cancel(); }
  GatewayLink(const GatewayLink&) = delete;
  GatewayLink& operator=(const GatewayLink&) = delete;

  // The deadline covers dialling too: a daemon whose backlog stays full is silence, as
  // one that takes the request and never answers.
  transport::CallResult call(const transport::Message& message, std::chrono::milliseconds deadline) {
    const auto started = std::chrono::steady_clock::now();
    bool timedOut = false;
    auto connection = open(deadline, timedOut);
    if (timedOut) return {transport::CallResult::Outcome::timedOut, {}};
    if (!connection) return {};
    auto left = deadline - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (left.count() < 1) left = std::chrono::milliseconds(1);
    return connection->call(message, left);
  }

  // Whether the daemon turned this link's connection away for room.
  bool turnedAwayBusy() const { return busy_->load(); }
  // What the daemon said when it refused this link's program; empty when it did not.
  std::string refusal() const {
    std::lock_guard<std::mutex> g(notice_->lock);
    return notice_->refusal;
  }

  void cancel() {
    std::shared_ptr<transport::Connection> connection;
    {
      std::lock_guard<std::mutex> g(lock_);
      dead_ = true;
      connection = std::move(connection_);
    }
    if (connection) connection->close();
  }

 private:
  std::shared_ptr<transport::Connection> open(std::chrono::milliseconds deadline, bool& timedOut) {
    std::lock_guard<std::mutex> g(lock_);
    if (dead_) return nullptr;
    if (connection_) return connection_;
    try {
      connection_ = transport::Connection::dial(path_, deadline);
    } catch (const transport::TransportError& e) {
      dead_ = true;
      timedOut = e.kind() == transport::TransportError::Kind::timedOut;
      return nullptr;
    } catch (const std::exception&) {
      dead_ = true;
      return nullptr;
    }
    // A request connection carries only replies, the busy notice of a daemon that turns
    // it away for room and the refusal of one that refuses this program; anything else
    // pushed to it is ignored.
    connection_->start([busy = busy_, notice = notice_](const std::shared_ptr<transport::Connection>&,
                                                        transport::Incoming in) {
      if (transport::GatewayWire::isBusyNotice(in.message)) busy->store(true);
      if (auto why = transport::GatewayWire::data(in.message, transport::GatewayWire::refusedKey)) {
        std::lock_guard<std::mutex> held(notice->lock);
        notice->refusal = std::move(*why);
      }
    });
    return connection_;
  }

  std::string path_;
  std::mutex lock_;  // guards connection_ and dead_
  std::shared_ptr<transport::Connection> connection_;
  bool dead_ = false;
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
  struct Notice {
    std::mutex lock;
    std::string refusal;  // guarded by lock
  };
  std::shared_ptr<Notice> notice_ = std::make_shared<Notice>();
};

}  // namespace quorvan::kit::internal
