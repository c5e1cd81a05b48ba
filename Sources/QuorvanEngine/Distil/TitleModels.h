// The naming models the titling chores call: one names a moment (and judges whether
// the app itself is the subject of the work), one a chapter, one a meeting. The
// daemon implements them over the local model server; tests use fixtures.
// Every requirement is synchronous and never throws: a failure is a reply case.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::engine {

// What a naming model answered: a title (possibly empty; the chore judges it), an
// answer not in the expected form, or no answer from the model server at all.
struct TitleReply {
  enum class Kind { titled, garbled, transportNil };
  Kind kind = Kind::transportNil;
  std::string title;  // only for `titled`

  static TitleReply titled(std::string title) { return {Kind::titled, std::move(title)}; }
  static TitleReply garbled() { return {Kind::garbled, {}}; }
  static TitleReply transportNil() { return {Kind::transportNil, {}}; }
  bool operator==(const TitleReply&) const = default;
};
using MomentTitleReply = TitleReply;
using MeetingTitleReply = TitleReply;

// Whether the app itself is the subject of the work, or why there is no verdict.
struct AppSubjectVerdict {
  enum class Kind { subject, garbled, transportNil };
  Kind kind = Kind::transportNil;
  bool isSubject = false;  // only for `subject`

  static AppSubjectVerdict subject(bool isSubject) { return {Kind::subject, isSubject}; }
  static AppSubjectVerdict garbled() { return {Kind::garbled, false}; }
  static AppSubjectVerdict transportNil() { return {Kind::transportNil, false}; }
  bool operator==(const AppSubjectVerdict&) const = default;
};

class ChapterTitleModel {
 public:
  virtual ~ChapterTitleModel() = default;
  // The chapter's evidence lines, most time-consuming first; nothing means no usable
  // answer (unreachable, too slow, unreadable).
  virtual std::optional<std::string> title(const std::vector<std::string>& from) const = 0;
};

class MomentTitleModel {
 public:
  virtual ~MomentTitleModel() = default;
  virtual MomentTitleReply title(const std::string& app, const std::string& windowTitle, const std::string& ocr,
                                 const std::optional<std::string>& feedback) const = 0;
  virtual AppSubjectVerdict appSubject(const std::string& app, const std::string& ocr) const = 0;
};

class MeetingTitleModel {
 public:
  virtual ~MeetingTitleModel() = default;
  virtual MeetingTitleReply title(const std::string& app, const std::string& transcript) const = 0;
};

}  // namespace quorvan::engine
