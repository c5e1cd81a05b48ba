// The pure pieces of asking the local model for a chapter title: the model seam, the
// evidence lines sent to it, the test for a member that says nothing beyond its app,
// the key that tells a titled chapter's members have changed, and the acceptance test
// that every model title (chapter, meeting or moment) must pass before it is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Distil/Chapters/DistChapter.h"
#include "QuorvanEngine/Distil/TitleModels.h"

namespace quorvan::engine {

namespace ChapterTitler {
bool defaultSane(std::string_view title);
// The text without one leading "url:", "cwd:", "file:" or "app:".
std::string bare(std::string_view refOrName);
std::optional<std::string> placeholder(const std::vector<std::string>& subjects);
TitleState resolve(const std::vector<std::string>& subjects, const ChapterTitleModel& model,
                   const std::function<bool(std::string_view)>& isSane);
}  // namespace ChapterTitler

}  // namespace quorvan::engine
