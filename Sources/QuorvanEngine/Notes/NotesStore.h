// NotesReader and NotesStore: the one contract between everything that reads and
// writes notes and the place where notes live.
//
// Two stores implement it: InMemoryNotesStore (the reference behaviour) and the
// encrypted store's EncryptedNotesStore over the truth database. The gateway's notes
// handling, the rules and mods compiler and recall reach notes only through it.
//
// Guarantees every implementation keeps: each operation is one indivisible step
// against the others of the same store (editAtomic and raiseRulesFileRev as one
// read-and-write step); ids grow and are never reused; the store writes fields
// exactly as passed (cleaning and ceilings are the callers' business); notices go
// to `textIndex` after the change is visible, outside any lock of the store: write
// and a found edit send changed(memory(id)), an applied editAtomic sends changed,
// a delete that removed a note sends deleteKey; nothing else notifies. A missing note
// is reported through results (false, absent, notFound), never as an error. Any
// operation may throw the implementation's own failure (a database error), leaving
// the store as it was.
//
// Thread-safe: implementations are called from many threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Notes/Note.h"
#include "QuorvanEngine/Notes/NoteFilters.h"
#include "QuorvanEngine/Recall/TextIndexSeam.h"

namespace quorvan::engine {

// ---- merge vocabulary of editAtomic --------------------------------------------------

// The answer of an edit transform.
struct NoteMerge {
  struct Bounce {  // refuse the edit; the message goes back to the caller
    std::string message;
    friend bool operator==(const Bounce&, const Bounce&) = default;
  };
  struct Apply {  // write the given fields; absent ones keep their value
    std::optional<std::string> text;
    std::optional<std::string> why;
    std::optional<std::string> title;  // "" clears the title
    std::optional<NoteFilters> filters;
    friend bool operator==(const Apply&, const Apply&) = default;
  };
  struct NoChange {
    friend bool operator==(const NoChange&, const NoChange&) = default;
  };
  std::variant<Bounce, Apply, NoChange> value;

  static NoteMerge bounce(std::string message) { return {Bounce{std::move(message)}}; }
  static NoteMerge apply(std::optional<std::string> text, std::optional<std::string> why,
                         std::optional<std::string> title, std::optional<NoteFilters> filters) {
    return {Apply{std::move(text), std::move(why), std::move(title), std::move(filters)}};
  }
  static NoteMerge noChange() { return {NoChange{}}; }

  friend bool operator==(const NoteMerge&, const NoteMerge&) = default;
};

// The result of editAtomic.
struct NoteMergeOutcome {
  enum class Case { bounced, notFound, noChange, applied };
  Case kind = Case::noChange;
  std::string message;  // the bounce message; empty for the other cases

  static NoteMergeOutcome bounced(std::string m) { return {Case::bounced, std::move(m)}; }
  static NoteMergeOutcome notFound() { return {Case::notFound, {}}; }
  static NoteMergeOutcome noChange() { return {Case::noChange, {}}; }
  static NoteMergeOutcome applied() { return {Case::applied, {}}; }

  friend bool operator==(const NoteMergeOutcome&, const NoteMergeOutcome&) = default;
};

using NoteTransform = std::function<NoteMerge(const Note&)>;

// ---- errors -------------------------------------------------------------------------------

class NoteCountUnavailable : public Error {
 public:
  NoteCountUnavailable() : Error("this notes store cannot count its notes") {}
};

class NotesByKindUnavailable : public Error {
 public:
  NotesByKindUnavailable() : Error("this notes store cannot list notes by kind") {}
};

class NotesStoreError : public Error {
 public:
  enum class Case { noSuchNote };
  explicit NotesStoreError(std::int64_t id) : Error("no note has the id " + std::to_string(id)), id_(id) {}
  Case kind() const { return Case::noSuchNote; }
  std::int64_t id() const { return id_; }

 private:
  std::int64_t id_;
};

// ---- result records -----------------------------------------------------------------------

struct NoteTextRow {  // noteTexts
  std::int64_t note = 0;
  Instant at;  // the note's createdAt
  std::string text;
  friend bool operator==(const NoteTextRow&, const NoteTextRow&) = default;
};

struct Behaviour {  // behaviours: the notes of kind "rule"
  std::string path;
  std::string text;
  friend bool operator==(const Behaviour&, const Behaviour&) = default;
};

struct KindCount {  // kindCounts
  std::string kind;
  std::int64_t count = 0;
  std::vector<FilterKeyCount> filters;  // census order
  friend bool operator==(const KindCount&, const KindCount&) = default;
};

struct PathMapping {  // pathMappings
  std::string folder;
  std::string path;
  friend bool operator==(const PathMapping&, const PathMapping&) = default;
};

struct PathCount {  // pathCounts
  std::string path;
  std::int64_t notes = 0;       // notes whose kind is not "rule"
  std::int64_t behaviours = 0;  // notes of kind "rule"
  friend bool operator==(const PathCount&, const PathCount&) = default;
};

struct PathKindCount {  // pathKindCounts
  std::string path;
  std::string kind;
  std::int64_t count = 0;
  friend bool operator==(const PathKindCount&, const PathKindCount&) = default;
};

// ---- the contracts ------------------------------------------------------------------------

class NotesReader {
 public:
  virtual ~NotesReader() = default;

  virtual std::optional<Note> note(std::int64_t id) = 0;
  // One record per note, ascending id. Default: empty.
  virtual std::vector<NoteTextRow> noteTexts() { return {}; }
  // Path and text of every "rule" note, ascending id. Default: empty.
  virtual std::vector<Behaviour> behaviours() { return {}; }
  // The notes of exactly this kind, in scope of the prefix, matching the wanted
  // filters (absent or empty match everything), newest id first.
  std::vector<Note> notesByKind(const std::string& kind, const std::optional<std::string>& pathPrefix,
                                const std::optional<NoteFilters>& filters = std::nullopt) {
    return listByKind(kind, pathPrefix, filters);
  }
  // Per kind in scope: its count and key census, count descending then kind. Default: empty.
  virtual std::vector<KindCount> kindCounts(const std::optional<std::string>& pathPrefix) {
    (void)pathPrefix;
    return {};
  }
  // Default: throws NoteCountUnavailable.
  virtual std::int64_t noteCount() { throw NoteCountUnavailable(); }

 protected:
  // Default: throws NotesByKindUnavailable.
  virtual std::vector<Note> listByKind(const std::string& kind, const std::optional<std::string>& pathPrefix,
                                       const std::optional<NoteFilters>& filters) {
    (void)kind, (void)pathPrefix, (void)filters;
    throw NotesByKindUnavailable();
  }
};

class NotesStore : public NotesReader {
 public:
  // The seam told about note changes; absent until the owner sets it.
  std::shared_ptr<TextIndexSeam> textIndex() const {
    std::lock_guard<std::mutex> g(seamLock_);
    return textIndex_;
  }
  void setTextIndex(std::shared_ptr<TextIndexSeam> seam) {
    std::lock_guard<std::mutex> g(seamLock_);
    textIndex_ = std::move(seam);
  }

  // Stores a new note under a fresh id (createdAt = at, editedAt absent).
  std::int64_t write(const std::string& text, const std::string& why, const std::string& writer, const std::string& kind,
                     const std::string& path, const NoteFilters& filters, const std::optional<std::string>& title,
                     const std::optional<std::string>& subagent, const std::optional<std::string>& session, Instant at) {
    return writeNote(text, why, writer, kind, path, filters, title, subagent, session, at);
  }
  std::int64_t write(const std::string& text, const std::string& why, const std::string& writer, Instant at) {
    return writeNote(text, why, writer, "note", "/", {}, std::nullopt, std::nullopt, std::nullopt, at);
  }
  std::int64_t write(const std::string& text, const std::string& why, const std::string& writer, const std::string& kind,
                     const std::string& path, Instant at) {
    return writeNote(text, why, writer, kind, path, {}, std::nullopt, std::nullopt, std::nullopt, at);
  }
  std::int64_t write(const std::string& text, const std::string& why, const std::string& writer, const std::string& kind,
                     const std::string& path, const NoteFilters& filters, Instant at) {
    return writeNote(text, why, writer, kind, path, filters, std::nullopt, std::nullopt, std::nullopt, at);
  }
  std::int64_t write(const std::string& text, const std::string& why, const std::string& writer, const std::string& kind,
                     const std::string& path, const NoteFilters& filters, const std::optional<std::string>& title, Instant at) {
    return writeNote(text, why, writer, kind, path, filters, title, std::nullopt, std::nullopt, at);
  }
  std::int64_t write(const std::string& text, const std::string& why, const std::string& writer, const std::string& kind,
                     const std::string& path, const NoteFilters& filters, const std::optional<std::string>& title,
                     const std::optional<std::string>& subagent, Instant at) {
    return writeNote(text, why, writer, kind, path, filters, title, subagent, std::nullopt, at);
  }

  // True when a note was removed.
  virtual bool remove(std::int64_t id) = 0;

  // False when no note has the id. Given fields replace the stored ones ("" as
  // title clears it); editedAt becomes `at` even when nothing else is given.
  bool edit(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
            const std::optional<std::string>& kind, const std::optional<std::string>& path,
            const std::optional<NoteFilters>& filters, const std::optional<std::string>& title, Instant at) {
    return editNote(id, text, why, kind, path, filters, title, at);
  }
  bool edit(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why, Instant at) {
    return editNote(id, text, why, std::nullopt, std::nullopt, std::nullopt, std::nullopt, at);
  }
  bool edit(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
            const std::optional<std::string>& kind, const std::optional<std::string>& path, Instant at) {
    return editNote(id, text, why, kind, path, std::nullopt, std::nullopt, at);
  }
  bool edit(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
            const std::optional<std::string>& kind, const std::optional<std::string>& path,
            const std::optional<NoteFilters>& filters, Instant at) {
    return editNote(id, text, why, kind, path, filters, std::nullopt, at);
  }

  // Reads the note, asks the transform and acts on its answer as one unit. The
  // transform runs while the store is held for writing: it must be quick and must
  // not call back into the store. Kind and path never change through a merge.
  // The default here is the non-atomic composition of note() and edit().
  virtual NoteMergeOutcome editAtomic(std::int64_t id, Instant at, const NoteTransform& transform);

  // Compare-and-set of a rules module's "rev" filter from `from` to `to`.
  virtual bool raiseRulesFileRev(std::int64_t id, std::int64_t from, std::int64_t to) = 0;
  // Every note, ascending id.
  virtual std::vector<Note> notes() = 0;
  // Records that a working folder maps to a note path, replacing an earlier mapping.
  virtual void mapPath(const std::string& folder, const std::string& path) {
    (void)folder, (void)path;
  }
  // Every mapping, folder ascending. Default: empty.
  virtual std::vector<PathMapping> pathMappings() { return {}; }
  // One record per path holding a note; order not defined. Default: empty.
  virtual std::vector<PathCount> pathCounts() { return {}; }
  // Whether a note (of any kind) is filed under exactly `path`; what pathCounts() would
  // list it in. A store answers it without counting every path when it can: a memory
  // filed asks it each time.
  virtual bool holdsPath(const std::string& path) {
    const auto counts = pathCounts();
    return std::any_of(counts.begin(), counts.end(), [&](const PathCount& c) { return c.path == path; });
  }
  // One record per (path, kind) holding a note; order not defined.
  virtual std::vector<PathKindCount> pathKindCounts() = 0;

 protected:
  virtual std::int64_t writeNote(const std::string& text, const std::string& why, const std::string& writer,
                                 const std::string& kind, const std::string& path, const NoteFilters& filters,
                                 const std::optional<std::string>& title, const std::optional<std::string>& subagent,
                                 const std::optional<std::string>& session, Instant at) = 0;
  virtual bool editNote(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
                        const std::optional<std::string>& kind, const std::optional<std::string>& path,
                        const std::optional<NoteFilters>& filters, const std::optional<std::string>& title, Instant at) = 0;

  // Sends a notice when a seam is set; call after the change is committed and
  // outside every lock of the store.
  void notifyChanged(std::int64_t id) const {
    if (auto seam = textIndex()) seam->changed(TextKey::memory(id));
  }
  void notifyDeleted(std::int64_t id) const {
    if (auto seam = textIndex()) seam->deleteKey(TextKey::memory(id));
  }

 private:
  mutable std::mutex seamLock_;  // guards textIndex_
  std::shared_ptr<TextIndexSeam> textIndex_;
};

}  // namespace quorvan::engine
