// GatewayLink: one request connection to the gateway, dialled on first use like an
// XPC connection. Once dialling has failed or the connection has closed, the link
// stays dead: every call on it ends at once as a transport error, until the owner
// replaces the link. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "QuorvanTransport/Connection.h"

namespace quorvan::kit::internal {

class GatewayLink {
 public:
  explicit GatewayLink(std::string path) : path_(std::move(path)) {}
  ~GatewayLink() { cancel(); }
  GatewayLink(const GatewayLink&) = delete;
  GatewayLink& operator=(const GatewayLink&) = delete;

  transport::CallResult call(const transport::Message& message, std::chrono::milliseconds deadline) {
    auto connection = open();
    if (!connection) return {};
    return connection->call(message, deadline);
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
  std::shared_ptr<transport::Connection> open() {
    std::lock_guard<std::mutex> g(lock_);
    if (dead_) return nullptr;
    if (connection_) return connection_;
    try {
      connection_ = transport::Connection::dial(path_);
    } catch (const std::exception&) {
      dead_ = true;
      return nullptr;
    }
    // A request connection carries only replies; anything pushed to it is ignored.
    connection_->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
    return connection_;
  }

  std::string path_;
  std::mutex lock_;  // guards connection_ and dead_
  std::shared_ptr<transport::Connection> connection_;
  bool dead_ = false;
};

}  // namespace quorvan::kit::internal
