// ChapterCutter and ChapterPipeline: moments into chapters.
//
// The cutter cuts a time-ordered run of moments at idle gaps (measured between the
// start instants of counted moments) and at meeting boundaries, keeps transcript
// moments in the chapter current when they come, and leaves the last chapter open at
// `now`. The pipeline runs the cutter over a moment cache and splits every work
// chapter by subject with the topic splitter; it also owns the subject rule. Pure.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Distil/Chapters/Chapter.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentStore.h"

namespace quorvan::engine {

namespace ChapterCutter {
std::vector<Chapter> cut(std::vector<Moment> moments, double idleGap, Instant now);
}  // namespace ChapterCutter

namespace ChapterPipeline {
std::vector<Chapter> chapters(const MomentStore& store, Instant now, double idleGap, std::int64_t topicFloor);
// The subject of a moment: its first entity-like ref, else its sub-agent family's parent
// artifact (when `parents` holds it), else its sub's text or "app:<app>".
std::optional<std::string> subjectOf(const Moment& moment, const std::vector<std::string>& refs,
                                     const std::set<std::string>& parents);
}  // namespace ChapterPipeline

}  // namespace quorvan::engine
