// TopicSplitter: splits one work chapter's moments into consecutive groups by subject.
// A change of subject starts a new group only when both the new subject's run and the
// group's top subject so far have held the user for at least `floor` attended
// seconds, so short excursions fold into the group around them. Pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Moment/Moment.h"

namespace quorvan::engine::TopicSplitter {

using SubjectOf = std::function<std::optional<std::string>(const Moment&)>;

// Groups of moment ids (each ascending), in time order; every moment exactly once.
std::vector<std::vector<std::int64_t>> split(std::vector<Moment> moments, const SubjectOf& subjectOf,
                                             std::int64_t floor);

}  // namespace quorvan::engine::TopicSplitter
