// TranscriptExclusions: the user's application exclusions applied to agent transcripts.
// Each tool stands for its own pseudo bundle and the application bundles of the table;
// a tool is silenced when the identity policy blocks any of them, and mints rows only
// when the policy keeps all of them in full. Follows the policy at each question.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/IdentityPolicy.h"

namespace quorvan::engine {

struct TranscriptTool {
  std::string tool;
  std::vector<std::string> bundles;
  friend bool operator==(const TranscriptTool&, const TranscriptTool&) = default;
};

class TranscriptExclusions {
 public:
  static const std::vector<TranscriptTool>& shipped();

  TranscriptExclusions(std::shared_ptr<const IdentityPolicy> identity, const std::vector<TranscriptTool>& table);

  std::vector<std::string> bundles(const std::string& tool) const;
  bool silences(const std::string& tool) const;
  bool mintsRows(const std::string& tool) const;
  const IdentityPolicy& identity() const { return *identity_; }

 private:
  Treatment treatment(const std::string& bundle) const;
  std::shared_ptr<const IdentityPolicy> identity_;
  std::map<std::string, std::vector<std::string>> byTool_;
};

}  // namespace quorvan::engine
