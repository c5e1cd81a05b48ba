// Tuning: every constant of weighted-signal recall (signal parameters, floors, caps)
// and the fixed weight table of each query class. Signals: the six independent
// scores in 0...1 that the ranker weighs. Signals hold no state and throw what the
// store reader throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/Anchor.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/QueryClass.h"
#include "QuorvanEngine/Refs/Entity.h"

namespace quorvan::engine {

class DataReader;

// x in [0, 1); 0 below 0 or for NaN; 1 from 1 up.
double clamp01(double x);

class Signal {
 public:
  virtual ~Signal() = default;
  virtual const std::string& id() const = 0;
  virtual double score(const Candidate& candidate, const Anchor& anchor, Instant now, DataReader& reader) const = 0;
};

struct DwellSignal final : Signal {
  std::string id_ = "dwell";
  std::int64_t dwellCap;
  explicit DwellSignal(std::int64_t dwellCap) : dwellCap(dwellCap) {}
  const std::string& id() const override { return id_; }
  double score(const Candidate&, const Anchor&, Instant, DataReader&) const override;
};

struct RecencySignal final : Signal {
  std::string id_ = "recency";
  double halfLife;
  explicit RecencySignal(double halfLife) : halfLife(halfLife) {}
  const std::string& id() const override { return id_; }
  double score(const Candidate&, const Anchor&, Instant, DataReader&) const override;
};

struct LinkageSignal final : Signal {
  std::string id_ = "linkage";
  std::int64_t maxHops;
  std::int64_t neighbourCap;
  double hopDecay;
  std::function<double(EdgeRole)> wRole;
  LinkageSignal(std::int64_t maxHops, std::int64_t neighbourCap, double hopDecay, std::function<double(EdgeRole)> wRole)
      : maxHops(maxHops), neighbourCap(neighbourCap), hopDecay(hopDecay), wRole(std::move(wRole)) {}
  const std::string& id() const override { return id_; }
  double score(const Candidate&, const Anchor&, Instant, DataReader&) const override;
};

struct TransitionSignal final : Signal {
  std::string id_ = "transition";
  std::int64_t transitionCap;
  explicit TransitionSignal(std::int64_t transitionCap) : transitionCap(transitionCap) {}
  const std::string& id() const override { return id_; }
  double score(const Candidate&, const Anchor&, Instant, DataReader&) const override;
};

struct GravitySignal final : Signal {
  std::string id_ = "gravity";
  double wV, wD, wI, gravityCap;
  GravitySignal(double wV, double wD, double wI, double gravityCap) : wV(wV), wD(wD), wI(wI), gravityCap(gravityCap) {}
  const std::string& id() const override { return id_; }
  double score(const Candidate&, const Anchor&, Instant, DataReader&) const override;
};

struct TextSignal final : Signal {
  std::string id_ = "text";
  TextSignal() = default;
  const std::string& id() const override { return id_; }
  double score(const Candidate&, const Anchor&, Instant, DataReader&) const override;
};

struct Tuning {
  std::int64_t dwellCap = 3600;
  double halfLife = 86400;
  std::int64_t maxHops = 2;
  std::int64_t neighbourCap = 32;
  double hopDecay = 0.5;
  std::int64_t transitionCap = 20;
  double gravityCap = 10;
  double wV = 1;
  double wD = 1;
  double wI = 1;
  double scoreFloor = 0.1;
  // The word lane primes a card holding at least this share of the prompt's rare
  // words (and at least one). A word is rare when it is not a common word and, on a
  // store of at least `primeRarityDocuments` notes and slices, found in at most
  // `primeRareShare` of them.
  double primeCoverageFloor = 0.5;
  double primeRareShare = 0.02;
  std::int64_t primeRarityDocuments = 50;
  double fingerprintFloor = 0.6;
  double fingerprintDeadline = 0.1;
  double echoFreshnessFloor = 7200;
  double gapThreshold = 0.3;
  double resolveFloor = 0.1;
  std::int64_t gatherCap = 32;
  std::function<double(EdgeRole)> wRole = [](EdgeRole r) { return r == EdgeRole::closes ? 1.0 : 0.6; };

  // Dwell, recency, linkage, transition, gravity, text: always in this order.
  std::vector<std::shared_ptr<const Signal>> signals() const;
  // The fixed weight table of the class (independent of the fields).
  static std::map<std::string, double> weights(QueryClass queryClass);
};

}  // namespace quorvan::engine
