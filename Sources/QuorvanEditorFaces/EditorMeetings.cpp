#include "QuorvanFoundations/Text.h"
#include "QuorvanEditorFaces/EditorMeetings.h"

#include <memory>

namespace quorvan::editor {

namespace MeetingsText {

std::string spanLabel(const EditorMeeting& m) {
  std::string times = m.from;
  if (!m.to.empty()) times += (times.empty() ? "" : "\xE2\x80\x93") + m.to;
  if (m.day.empty()) return times;
  return times.empty() ? m.day : m.day + " \xC2\xB7 " + times;
}

std::string whoLabel(const std::vector<std::string>& speakers) {
  // The list names the others in the call: the user's own lines carry the user's name
  // whatever it holds, so an empty one must not read as nobody being named.
  if (speakers.empty()) return "no other speakers named";
  std::string out;
  for (std::size_t i = 0; i < speakers.size(); ++i) out += (i ? ", " : "") + speakers[i];
  return out;
}

std::string lineCount(std::int64_t lines) { return text::grouped(lines) + " lines"; }

}  // namespace MeetingsText

std::string MeetingsFaceModel::subheading() const {
  if (auto e = store_.meetingsError()) return *e;
  if (!store_.meetingsLoaded()) return "Reading your meetings\xE2\x80\xA6";
  auto n = meetings().size();
  return n == 1 ? "1 meeting" : text::grouped(static_cast<std::int64_t>(n)) + " meetings";
}

std::optional<std::string> MeetingsFaceModel::emptyText() const {
  if (store_.meetingsError() || !store_.meetingsLoaded() || !meetings().empty()) return std::nullopt;
  return std::string("No meetings recorded yet.");
}

std::string MeetingsFaceModel::cardTitle(const EditorMeeting& m) {
  return m.title ? *m.title : MeetingsText::spanLabel(m);
}

std::string MeetingsFaceModel::overlayTitle() const {
  if (transcript_ && transcript_->title) return *transcript_->title;
  if (!open_) return "";
  return cardTitle(*open_);
}

std::optional<std::string> MeetingsFaceModel::overlayBadge() const {
  if (!open_) return std::nullopt;
  bool titled = (transcript_ && transcript_->title) || open_->title;
  if (!titled) return std::nullopt;
  if (transcript_ && transcript_->titleSource) return transcript_->titleSource;
  return open_->titleSource;
}

std::string MeetingsFaceModel::overlayMeta() const {
  if (!open_) return "";
  std::vector<std::string> parts{MeetingsText::spanLabel(*open_), open_->duration,
                                 MeetingsText::whoLabel(transcript_ ? transcript_->who : open_->speakers)};
  std::string out;
  for (const auto& p : parts)
    if (!p.empty()) out += (out.empty() ? "" : " \xC2\xB7 ") + p;
  return out;
}

std::optional<std::string> MeetingsFaceModel::transcriptState() const {
  if (transcript_ && !transcript_->lines.empty()) return std::nullopt;
  if (transcriptError_) return transcriptError_;
  if (loadingTranscript_) return std::string("Reading the transcript\xE2\x80\xA6");
  return std::string("No words were recorded for this meeting.");
}

void MeetingsFaceModel::openMeeting(const EditorMeeting& m) {
  open_ = m;
  transcript_.reset();
  transcriptError_.reset();
  hoveredLine_.reset();
  deletingLine_.reset();
  deleteError_.reset();
  confirmingLine_.reset();
  loadingTranscript_ = true;
  changed();
  std::weak_ptr<bool> alive = alive_;
  store_.transcript(m.id, [this, alive, id = m.id](EditorTranscriptResult answer) {
    if (alive.expired() || !open_ || open_->id != id) return;
    if (auto* w = std::get_if<EditorTranscriptWords>(&answer)) {
      transcript_ = w->transcript;
      transcriptError_.reset();
    } else {
      transcript_.reset();
      transcriptError_ = std::get<EditorFailed>(answer).message;
    }
    loadingTranscript_ = false;
    changed();
  });
}

void MeetingsFaceModel::dismiss() {
  open_.reset();
  transcript_.reset();
  transcriptError_.reset();
  hoveredLine_.reset();
  deletingLine_.reset();
  deleteError_.reset();
  confirmingLine_.reset();
  loadingTranscript_ = false;
  changed();
}

void MeetingsFaceModel::askToErase(const EditorTranscript::Line& line) {
  if (deletingLine_ || !open_ || confirmingLine_ == line.id) return;
  confirmingLine_ = line.id;
  changed();
}

void MeetingsFaceModel::keepLine() {
  if (!confirmingLine_) return;
  confirmingLine_.reset();
  changed();
}

void MeetingsFaceModel::confirmErase() {
  if (!confirmingLine_) return;
  auto rowid = *confirmingLine_;
  confirmingLine_.reset();
  if (transcript_) {
    for (const auto& line : transcript_->lines) {
      if (line.id != rowid) continue;
      erase(line);
      return;
    }
  }
  changed();  // the line asked about is no longer shown: nothing to delete
}

void MeetingsFaceModel::unhover(std::int64_t rowid) {
  if (hoveredLine_ == rowid) hoveredLine_.reset();
}

void MeetingsFaceModel::erase(const EditorTranscript::Line& line) {
  if (deletingLine_ || !open_) return;
  confirmingLine_.reset();
  deletingLine_ = line.id;
  deleteError_.reset();
  changed();
  std::string openID = open_->id;
  std::string meeting = transcript_ ? transcript_->id : openID;
  std::weak_ptr<bool> alive = alive_;
  EditorLineEraser::erase(line, meeting, store_, [this, alive, openID, rowid = line.id](EditorLineEraseResult r) {
    if (alive.expired() || !open_ || open_->id != openID) return;
    using C = EditorLineEraseResult::Case;
    switch (r.kind) {
      case C::erased:
        if (r.transcript) {
          transcript_ = r.transcript;
        } else if (transcript_) {
          transcript_ = transcript_->removing(rowid);
        }
        break;
      case C::unchanged:
        transcript_ = r.transcript;
        break;
      case C::changed:
        transcript_ = r.transcript;
        deleteError_ = MeetingsText::changed;
        break;
      case C::stuck:
        transcript_ = r.transcript;
        deleteError_ = MeetingsText::stuck;
        break;
      case C::failed:
        deleteError_ = r.message;
        break;
    }
    deletingLine_.reset();
    changed();
  });
}

}  // namespace quorvan::editor
