// The seam to the local model that names moments. Implementations (prompt, model server,
// time-outs) live in the daemon's model layer; calls are synchronous, never throw and
// may block while the model answers.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace quorvan::engine {

struct MomentTitleReply {
  enum class Case { titled, garbled, transportNil };
  Case kind = Case::transportNil;
  std::string title;  // only for `titled`
  static MomentTitleReply titled(std::string t) { return {Case::titled, std::move(t)}; }
  static MomentTitleReply garbled() { return {Case::garbled, {}}; }
  static MomentTitleReply transportNil() { return {Case::transportNil, {}}; }
  friend bool operator==(const MomentTitleReply&, const MomentTitleReply&) = default;
};

struct AppSubjectVerdict {
  enum class Case { subject, garbled, transportNil };
  Case kind = Case::transportNil;
  bool isSubject = false;  // only for `subject`
  static AppSubjectVerdict subject(bool s) { return {Case::subject, s}; }
  static AppSubjectVerdict garbled() { return {Case::garbled, false}; }
  static AppSubjectVerdict transportNil() { return {Case::transportNil, false}; }
  friend bool operator==(const AppSubjectVerdict&, const AppSubjectVerdict&) = default;
};

class MomentTitleModel {
 public:
  virtual ~MomentTitleModel() = default;
  virtual MomentTitleReply title(const std::string& app, const std::string& windowTitle, const std::string& ocr,
                                 const std::optional<std::string>& feedback) = 0;
  virtual AppSubjectVerdict appSubject(const std::string& app, const std::string& ocr) = 0;
};

}  // namespace quorvan::engine
