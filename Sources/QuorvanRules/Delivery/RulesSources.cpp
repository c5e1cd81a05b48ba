#include "QuorvanRules/Delivery/RulesSources.h"

#include "QuorvanEngine/Trace.h"

namespace quorvan::rules {

std::optional<std::int64_t> StoreRulesFileBirthSeam::bear(const std::string& scope, const std::string& name,
                                                          const std::string& sentence, engine::Instant at) {
  try {
    engine::NoteFilters filters{{"name", engine::FilterValue::string(name)}, {"rev", engine::FilterValue::number(1)}};
    return repo_->write(sentence, "the inline rules of " + scope + ", compiled as a rules module", "quorvan",
                        "rules-file", scope, filters, std::nullopt, std::nullopt, std::nullopt, at);
  } catch (const std::exception& e) {
    engine::Trace::log("rules", [&] { return "BIRTH FAILED — " + name + " at " + scope + ": " + e.what(); });
    return std::nullopt;
  }
}

}  // namespace quorvan::rules
