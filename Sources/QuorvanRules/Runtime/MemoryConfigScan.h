// MemoryConfigScan: the read-only inventory of what the AI coding agents on this computer
// keep as memory: per agent connector, whether it is installed and wired to Quorvan, its
// memory files at their usual places (sizes and days only; no content is read) and the
// projects it has worked in, newest first, at most 50. Built from the connectors' own
// reports on every call; never fails. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"

namespace quorvan::rules {

class MemoryConfigScan {
 public:
  static constexpr std::size_t projectCap = 50;
  using Source = std::function<std::vector<std::unique_ptr<connectors::Connector>>()>;
  explicit MemoryConfigScan(Source connectors) : connectors_(std::move(connectors)) {}
  std::string report() const;

  static std::string day(connectors::TimePoint at);
  static std::string statSuffix(const connectors::ConnectorMemoryFile& f);
  static std::string filesSection(const connectors::MemoryFileReport& r);
  static std::string projectsSection(const connectors::ProjectReport& r);

 private:
  Source connectors_;
};

}  // namespace quorvan::rules
