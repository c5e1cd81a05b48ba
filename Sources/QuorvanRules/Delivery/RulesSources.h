// The seams of the compile passes: where the rule, module and mod memories come from,
// and the two narrow writes the rules code makes into the notes store (raising a
// module's rev, bearing a scope's "inline" module). Each has a store-backed
// implementation and a fixture. The store-backed ones keep no state; the store
// serialises its own writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanFoundations/Error.h"

namespace quorvan::rules {

class RulesSource {
 public:
  virtual ~RulesSource() = default;
  virtual std::vector<engine::Note> rules() = 0;
  virtual std::vector<engine::Note> rulesFileMemories() = 0;
};

class ModsSource {
 public:
  virtual ~ModsSource() = default;
  virtual std::vector<engine::Note> mods() = 0;
};

class RulesRevSeam {
 public:
  virtual ~RulesRevSeam() = default;
  // True when the module's rev moved from `from` to `to`; false when it had moved already.
  virtual bool raiseRev(std::int64_t id, std::int64_t from, std::int64_t to) = 0;
};

class RulesFileBirthSeam {
 public:
  virtual ~RulesFileBirthSeam() = default;
  // The new module note's id, or none when none was made; never throws.
  virtual std::optional<std::int64_t> bear(const std::string& scope, const std::string& name,
                                           const std::string& sentence, engine::Instant at) = 0;
};

class StoreRulesSource final : public RulesSource {
 public:
  explicit StoreRulesSource(std::shared_ptr<engine::NotesReader> repo) : repo_(std::move(repo)) {}
  std::vector<engine::Note> rules() override { return repo_->notesByKind("rule", std::nullopt); }
  std::vector<engine::Note> rulesFileMemories() override { return repo_->notesByKind("rules-file", std::nullopt); }

 private:
  std::shared_ptr<engine::NotesReader> repo_;
};

class StoreModsSource final : public ModsSource {
 public:
  explicit StoreModsSource(std::shared_ptr<engine::NotesReader> repo) : repo_(std::move(repo)) {}
  std::vector<engine::Note> mods() override { return repo_->notesByKind("mod", std::nullopt); }

 private:
  std::shared_ptr<engine::NotesReader> repo_;
};

class StoreRulesRevSeam final : public RulesRevSeam {
 public:
  explicit StoreRulesRevSeam(std::shared_ptr<engine::NotesStore> repo) : repo_(std::move(repo)) {}
  bool raiseRev(std::int64_t id, std::int64_t from, std::int64_t to) override {
    return repo_->raiseRulesFileRev(id, from, to);
  }

 private:
  std::shared_ptr<engine::NotesStore> repo_;
};

class StoreRulesFileBirthSeam final : public RulesFileBirthSeam {
 public:
  explicit StoreRulesFileBirthSeam(std::shared_ptr<engine::NotesStore> repo) : repo_(std::move(repo)) {}
  std::optional<std::int64_t> bear(const std::string& scope, const std::string& name, const std::string& sentence,
                                   engine::Instant at) override;

 private:
  std::shared_ptr<engine::NotesStore> repo_;
};

struct FixtureReadFailed : Error {
  FixtureReadFailed() : Error("the fixture's read failed") {}
};

class FixtureRulesSource final : public RulesSource, public ModsSource {
 public:
  explicit FixtureRulesSource(std::vector<engine::Note> rows = {}, bool failing = false)
      : rows_(std::move(rows)), failing_(failing) {}
  void set(std::vector<engine::Note> rows) {
    std::lock_guard<std::mutex> hold(lock_);
    rows_ = std::move(rows);
  }
  void setFailing(bool failing) {
    std::lock_guard<std::mutex> hold(lock_);
    failing_ = failing;
  }
  std::vector<engine::Note> rules() override { return ofKind("rule"); }
  std::vector<engine::Note> rulesFileMemories() override { return ofKind("rules-file"); }
  std::vector<engine::Note> mods() override { return ofKind("mod"); }

 private:
  std::vector<engine::Note> ofKind(const std::string& kind) {
    std::lock_guard<std::mutex> hold(lock_);
    if (failing_) throw FixtureReadFailed();
    std::vector<engine::Note> out;
    out.reserve(static_cast<std::size_t>(std::count_if(rows_.begin(), rows_.end(), [&](const auto& n) { return n.kind == kind; })));
    for (const auto& n : rows_)
      if (n.kind == kind) out.push_back(n);
    return out;
  }
  std::mutex lock_;  // guards rows_ and failing_
  std::vector<engine::Note> rows_;
  bool failing_;
};

class FixtureRulesRevSeam final : public RulesRevSeam {
 public:
  explicit FixtureRulesRevSeam(bool landing) : landing_(landing) {}
  bool raiseRev(std::int64_t id, std::int64_t from, std::int64_t to) override {
    std::lock_guard<std::mutex> hold(lock_);
    asked_.emplace_back(id, from, to);
    return landing_;
  }
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> asked() const {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }

 private:
  mutable std::mutex lock_;  // guards asked_
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> asked_;
  bool landing_;
};

}  // namespace quorvan::rules
