// A serve ledger that records nothing and reads back empty: the gateway tests derive
// from it and override only the calls they watch.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/RecallServeStore.h"

namespace quorvan::testing {

struct QuietServeLedger : engine::RecallServeStore {
  void serve(const std::optional<std::string>&, const std::optional<std::string>&, const std::vector<std::string>&,
             const std::optional<std::vector<std::string>>&, engine::Instant) override {}
  void stampOpened(const std::string&, const std::string&, const std::optional<std::string>&,
                   engine::Instant) override {}
  engine::RecallTotals totals(std::optional<engine::Instant>) override { return {}; }
  std::map<std::string, engine::RecallFoundByTotals> foundByTotals(std::optional<engine::Instant>) override {
    return {};
  }
  std::vector<engine::RecallServeRow> serves() override { return {}; }
  void serveNow(const std::optional<std::string>&, const std::optional<std::string>&, const std::string&,
                const std::string&, engine::Instant) override {}
  void stampNowOpened(const std::string&, const std::string&, const std::optional<std::string>&,
                      engine::Instant) override {}
  std::set<std::string> nowOpened(const std::string&) override { return {}; }
  engine::RecallNowTotals nowTotals(std::optional<engine::Instant>) override { return {}; }
};

}  // namespace quorvan::testing
