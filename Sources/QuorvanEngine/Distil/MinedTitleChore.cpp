#include <exception>

#include "QuorvanEngine/Distil/ExemplarEcho.h"
#include "QuorvanEngine/Distil/FurnitureStats.h"
#include "QuorvanEngine/Distil/MinedTitleChecks.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
const char* const minedDash = " \xE2\x80\x94 ";
const char* const arrow = " \xE2\x86\x92 ";
std::string minedQuoted(const std::string& s) { return "\"" + s + "\""; }
std::string trimmedCopy(const std::string& s) { return std::string(text::trimmed(s, text::Trim::whiteSpace)); }
std::string head(const Moment& m) { return std::to_string(m.id) + " [" + m.app + "]"; }
void minedTrace(std::string line) {
  Trace::log("distil", [&] { return line; });
}
// The first `count` user-perceived characters.
std::string prefixOf(const std::string& s, std::int64_t count) {
  const auto bounds = text::graphemeBounds(s);
  if (static_cast<std::int64_t>(bounds.size()) - 1 <= count) return s;
  return s.substr(0, bounds[static_cast<std::size_t>(count)]);
}
}  // namespace

MinedTitleChore::MinedTitleChore(DataStore& data, const MomentTitleModel& model, DelegateList delegates, std::int64_t perRun,
                                 std::int64_t maxAttempts, std::function<bool()> modelReady)
    : data_(data),
      model_(model),
      delegates_(std::move(delegates)),
      perRun_(perRun),
      maxAttempts_(maxAttempts),
      modelReady_(std::move(modelReady)) {}

const std::set<std::string>& MinedTitleChore::furnitureKeys(const std::string& app, FurnitureCache& cache) {
  if (auto it = cache.find(app); it != cache.end()) return it->second;
  std::vector<std::string> texts;
  try {
    texts = data_.recentAppTexts(app, FurnitureStats::furnitureCorpusCap);
  } catch (const std::exception&) {
    idle_.busy();
    texts.clear();
  }
  return cache.emplace(app, FurnitureStats::furnitureIn(texts)).first->second;
}

void MinedTitleChore::bank(std::int64_t id, const std::optional<std::string>& title) {
  idle_.busy();
  try {
    StoreLanes::tried("titling windows", [&] { data_.putMinedTitle("m:" + std::to_string(id), id, title); });
  } catch (const std::exception& e) {
    minedTrace("PERSIST FAILED \xE2\x80\x94 mined title for moment " + std::to_string(id) + ": " + e.what());
  }
}

void MinedTitleChore::bankNil(const Moment& m, const std::string& reason, const std::string& detail) {
  minedTrace("refused moment " + head(m) + minedDash + reason + (detail.empty() ? "" : " (" + detail + ")"));
  bank(m.id, std::nullopt);
}

void MinedTitleChore::run() {
  if (!modelReady_()) {
    minedTrace("moment titling held \xE2\x80\x94 model not ready");
    return;
  }
  if (idle_.skip(data_)) return;
  walk();
  idle_.finish(data_);
}

void MinedTitleChore::walk() {
  FurnitureCache cache;
  std::int64_t processed = 0;
  const std::int64_t pageSize = perRun_ * 4;
  for (std::int64_t page = 0; page < 4; ++page) {
    std::vector<Moment> moments;
    try {
      moments = data_.unminedLowSignal(dwellFloorSeconds, delegates_, pageSize, page * pageSize);
    } catch (const std::exception&) {
      idle_.busy();
      moments.clear();
    }
    if (moments.empty()) return;
    std::vector<const Moment*> kept;
    for (const auto& m : moments) {
      const auto it = attempts_.find(m.id);
      if ((it == attempts_.end() ? 0 : it->second) < maxAttempts_) kept.push_back(&m);
    }
    std::vector<const Moment*> walk;
    for (const Moment* m : kept) {
      if (skipApps().contains(m->app)) {
        bankNil(*m, "skipApp");
      } else {
        walk.push_back(m);
      }
    }
    for (const Moment* m : walk) {
      if (processed >= perRun_) break;
      std::optional<std::string> raw;
      try {
        raw = data_.text(m->id);
      } catch (const std::exception&) {
        idle_.busy();
        raw.reset();
      }
      if (!raw || raw->empty()) {
        bankNil(*m, "empty");
        ++processed;
        continue;
      }
      std::optional<CleanText> clean;
      try {
        clean = data_.cleanText(m->id);
      } catch (const std::exception&) {
        idle_.busy();
        clean.reset();
      }
      if (!clean || clean->verbatim) continue;
      ++processed;
      const auto cleanChars = static_cast<std::int64_t>(text::characterCount(clean->text));
      if (cleanChars < 100) {
        bankNil(*m, "thin",
                std::to_string(text::characterCount(*raw)) + "\xE2\x86\x92" + std::to_string(cleanChars) + " chars");
        continue;
      }
      idle_.busy();  // the model is asked
      firstAnswer(*m, clean->text, prefixOf(clean->text, ocrCap), cache);
    }
    if (processed >= perRun_) return;
  }
}

void MinedTitleChore::firstAnswer(const Moment& m, const std::string& clean, const std::string& prefix,
                                  FurnitureCache& cache) {
  const auto reply = model_.title(m.app, m.title, prefix, std::nullopt);
  if (reply.kind == MomentTitleReply::Kind::garbled) return bankNil(m, "garbled");
  if (reply.kind == MomentTitleReply::Kind::transportNil) {
    ++attemptsOf(m.id);
    return;
  }
  const std::string first = trimmedCopy(reply.title);
  if (first.empty()) return bankNil(m, "empty");
  if (ExemplarEcho::isRejectedEcho(first, clean)) {
    if (++attemptsOf(m.id) >= maxAttempts_) bankNil(m, "exemplar-echo");
    return;
  }
  if (!sane(first, m.app, m.title, clean)) {
    if (isWindowEcho(first, m.title, m.app)) return bankNil(m, "window-echo");
    if (isEcho(first, m.app)) {
      if (++attemptsOf(m.id) >= maxAttempts_) bankNil(m, "echo-cap");
      return;
    }
    if (isLoneFiller(first)) {
      if (++attemptsOf(m.id) >= maxAttempts_) bankNil(m, "lone-filler-cap");
      return;
    }
    return bankNil(m, "scaffold");
  }
  if (const auto token = firstGarbleToken(first, m.app, delegates_)) return resolveGarble(m, first, prefix, *token);
  const auto& furniture = furnitureKeys(m.app, cache);
  if (isFurnitureEcho(first, furniture)) return resolveFurnitureEcho(m, first, prefix, furniture);
  if (hasAppWord(first, m.app)) return resolveAppEcho(m, first, prefix);
  bank(m.id, first);
  minedTrace("mined title for moment " + head(m) + ": " + minedQuoted(first));
}

void MinedTitleChore::resolveGarble(const Moment& m, const std::string& first, const std::string& ocr,
                                    const std::string& token) {
  minedTrace("garble retry fired for moment " + head(m) + minedDash + "garbled token " + minedQuoted(token) + ": " + minedQuoted(first));
  const auto reply = model_.title(m.app, m.title, ocr,
                                  "Your previous answer " + minedQuoted(first) + " was rejected: the word " + minedQuoted(token) +
                                      " is garbled text \xE2\x80\x94 it mixes alphabets or misspells the app's own "
                                      "name, almost certainly OCR noise. Name the work using clean, correctly-spelled "
                                      "words.");
  if (reply.kind == MomentTitleReply::Kind::garbled) return bankNil(m, "garble-garbled");
  if (reply.kind == MomentTitleReply::Kind::transportNil) {
    ++attemptsOf(m.id);
    return;
  }
  const std::string second = trimmedCopy(reply.title);
  if (!second.empty() && sane(second, m.app, m.title, ocr) && !firstGarbleToken(second, m.app, delegates_)) {
    bank(m.id, second);
    minedTrace("garble fixed for moment " + head(m) + ": " + minedQuoted(second));
    return;
  }
  bankNil(m, "garble");
}

void MinedTitleChore::resolveFurnitureEcho(const Moment& m, const std::string& first, const std::string& ocr,
                                           const std::set<std::string>& furniture) {
  minedTrace("furniture-echo retry fired for moment " + head(m) + minedDash + "named app chrome: " + minedQuoted(first));
  const auto reply = model_.title(m.app, m.title, ocr,
                                  "Your previous answer " + minedQuoted(first) +
                                      " was rejected: it names an item from the app's sidebar or menu (chrome), not "
                                      "the work. Name what the screen was actually showing.");
  if (reply.kind == MomentTitleReply::Kind::garbled) return bankNil(m, "furniture-echo-garbled");
  if (reply.kind == MomentTitleReply::Kind::transportNil) {
    ++attemptsOf(m.id);
    return;
  }
  const std::string second = trimmedCopy(reply.title);
  if (!second.empty() && sane(second, m.app, m.title, ocr) && !isFurnitureEcho(second, furniture)) {
    bank(m.id, second);
    minedTrace("furniture-echo fixed for moment " + head(m) + ": " + minedQuoted(second));
    return;
  }
  bankNil(m, "furniture-echo");
}

void MinedTitleChore::resolveAppEcho(const Moment& m, const std::string& first, const std::string& ocr) {
  minedTrace("echo-retry fired for moment " + head(m) + minedDash + "first answer named the app: " + minedQuoted(first));
  const auto reply = model_.title(
      m.app, m.title, ocr,
      "Your previous answer " + minedQuoted(first) + " was rejected: it names the app instead of the work. Name the work itself.");
  if (reply.kind == MomentTitleReply::Kind::garbled) return stripAndBank(m, first, ocr, "echo-retry-garbled");
  if (reply.kind == MomentTitleReply::Kind::transportNil) {
    ++attemptsOf(m.id);
    return;
  }
  const std::string second = trimmedCopy(reply.title);
  if (second.empty()) return bankNil(m, "echo-retry-abstain");
  if (hasAppWord(second, m.app)) {
    const auto verdict = model_.appSubject(m.app, ocr);
    switch (verdict.kind) {
      case AppSubjectVerdict::Kind::subject:
        if (!verdict.isSubject) return stripAndBank(m, second, ocr, "app-echo-arbitrated");
        if (!sane(second, m.app, m.title, ocr)) return bankNil(m, "app-subject-insane");
        bank(m.id, second);
        minedTrace("arbitration accepted app-subject title for moment " + head(m) + ": " + minedQuoted(second));
        return;
      case AppSubjectVerdict::Kind::garbled:
        return stripAndBank(m, second, ocr, "app-echo-garbled");
      case AppSubjectVerdict::Kind::transportNil:
        ++attemptsOf(m.id);
        return;
    }
    return;
  }
  if (!sane(second, m.app, m.title, ocr)) return bankNil(m, "echo-retry-reject");
  bank(m.id, second);
  minedTrace("mined title for moment " + head(m) + minedDash + "echo-retry fixed: " + minedQuoted(second));
}

void MinedTitleChore::stripAndBank(const Moment& m, const std::string& title, const std::string& evidence,
                                   const std::string& failReason) {
  const std::string stripped = strippingAppWords(title, m.app);
  if (sane(stripped, m.app, m.title, evidence)) {
    bank(m.id, stripped);
    minedTrace("app-word stripped for moment " + head(m) + ": " + minedQuoted(title) + arrow + minedQuoted(stripped));
    return;
  }
  bankNil(m, failReason, "stripped " + minedQuoted(title) + arrow + minedQuoted(stripped) + " failed sane");
}

}  // namespace quorvan::engine
