// HarnessRouting: which agent tools can run mods now (the agents whose connector reports
// them wired), and one plan per run. Codex and OpenCode runs get a private run folder
// under the scratch root (a work folder and the tool's own configuration home), created
// with the plan and removed when the scheduler reaps the run; a boot sweep removes what
// a crash left. Removal never follows a symbolic link: a link planted inside a run folder
// is unlinked, never walked. The live routing holds no mutable state (any thread).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanRules/Delivery/Mods/ModsCompiler.h"
#include "QuorvanRules/Runtime/HarnessPlan.h"

namespace quorvan::rules {

class HarnessRouting {
 public:
  virtual ~HarnessRouting() = default;
  virtual ModHarnessAvailability availability() const = 0;
  virtual std::unique_ptr<HarnessPlan> plan(ModHarness harness, const std::string& runID) const = 0;
  virtual void reap(const std::string& runID) const = 0;
};

class IllegalRunID : public Error {
 public:
  explicit IllegalRunID(const std::string& runID);
};

// Removes a folder and everything in it without following symbolic links; false when
// something could not be removed (a missing folder counts as removed).
bool removeTreeNoFollow(const std::string& path);

class LiveHarnessRouting final : public HarnessRouting {
 public:
  // One connector's identifier and whether it reports the agent connected.
  using Scan = std::function<std::vector<std::pair<std::string, bool>>()>;
  LiveHarnessRouting(std::string scratchRoot, std::string home, Scan scan);
  ModHarnessAvailability availability() const override;
  std::unique_ptr<HarnessPlan> plan(ModHarness harness, const std::string& runID) const override;
  void reap(const std::string& runID) const override;
  void sweepAbandonedRunsAtBoot() const;
  static bool isLegalRunID(const std::string& runID);
  const std::string& scratchRoot() const { return scratchRoot_; }

 private:
  void createRunFolders(const std::vector<std::string>& folders) const;
  std::string scratchRoot_, home_;
  Scan scan_;
};

class FixedHarnessRouting final : public HarnessRouting {
 public:
  FixedHarnessRouting(std::unique_ptr<HarnessPlan> fixed, std::optional<std::set<std::string>> connected = std::nullopt);
  ModHarnessAvailability availability() const override;
  std::unique_ptr<HarnessPlan> plan(ModHarness, const std::string&) const override { return fixed_->clone(); }
  void reap(const std::string&) const override {}

 private:
  std::unique_ptr<HarnessPlan> fixed_;
  std::set<std::string> connected_;
};

}  // namespace quorvan::rules
