// RulesFileDoor: the gatekeeper the notes door consults before it adds, edits,
// re-files, re-types or deletes a rule or a rules-module memory. Each check answers
// nothing when the change may go ahead, or one whole refusal sentence that tells the
// agent or the user what to do instead; the notes door then refuses with that text and
// changes nothing. The checks only read the notes store (notes of one kind, no prefix,
// no filter) and may throw only its read errors, which the notes door reports as a
// failed request. Stateless apart from the reader; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Notes/Note.h"
#include "QuorvanEngine/Notes/NotesStore.h"

namespace quorvan::rules {

class RulesFileDoor {
 public:
  // An edited rule's scope and filters before the edit.
  struct Was {
    std::string path;
    engine::NoteFilters filters;
  };
  // An edited rules module's scope and name before the edit ("" when it had no usable name).
  struct WasFile {
    std::string path;
    std::string name;
  };

  static const std::string& inlineNameRefusal();

  explicit RulesFileDoor(std::shared_ptr<engine::NotesReader> notes) : notes_(std::move(notes)) {}

  // True when the new filters carry a "topic" value that the old ones (none: an empty
  // map) lacked or held differently: putting the old key on, or changing it.
  static bool mintsLegacyKey(const engine::NoteFilters& after, const std::optional<engine::NoteFilters>& before);

  std::optional<std::string> checkRule(const std::string& scope, const engine::NoteFilters& filters,
                                       bool mintsLegacyKey, const std::optional<Was>& was) const;
  std::optional<std::string> checkRulesFile(std::optional<std::int64_t> id, const std::string& scope,
                                            const std::string& text, const engine::NoteFilters& filters,
                                            bool callerSetRev, const std::optional<WasFile>& was) const;
  // `verb` is "delete" or "retype".
  std::optional<std::string> checkLosingFile(const engine::Note& note, std::string_view verb) const;

  // A module memory's usable name, "" when it has none (what `WasFile` carries).
  static std::string moduleName(const engine::Note& note);
  // The first five ids as "m:N", then ", …" when there are more.
  static std::string ids(const std::vector<std::int64_t>& list);

 private:
  std::optional<engine::Note> rulesFile(const std::string& name, const std::string& scope,
                                        std::optional<std::int64_t> ignoring) const;
  std::vector<std::int64_t> residents(const std::string& name, const std::string& scope) const;

  std::shared_ptr<engine::NotesReader> notes_;
};

}  // namespace quorvan::rules
