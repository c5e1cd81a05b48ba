// Projects: what the user works on, named "project:<key>". ProjectResolver gives the
// project (and its company) of a repository identity or of a forge web address, and
// the company ref of a project key; ProjectStitch gives all clones of a repository
// one project ref; ProjectAttribution picks the dominant project of moments;
// ProjectBackfill finds the moments inside a folder; MarkedFolder names a folder that
// carries a project marker. All pure and thread-safe except ProjectStitch, a growing
// map without a lock that one owner keeps on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Refs/RepoIdentity.h"

namespace quorvan::engine {

struct ProjectEntity {
  std::string key;                     // "project:" + project key
  std::optional<std::string> company;  // its company ref
  friend bool operator==(const ProjectEntity&, const ProjectEntity&) = default;
};

namespace ProjectResolver {

// "company:<first host label>:<org>" of a "<host>/<org>/..." key; none with fewer than
// two pieces (empty pieces dropped) or an empty host.
std::optional<std::string> company(std::string_view projectKey);
// The company ref of a forge host and an organisation (org keeps its case).
std::optional<std::string> company(std::string_view host, std::string_view org);

ProjectEntity fromRepo(const RepoIdentity& repo);
// The project of a forge web address whose host (lower-cased, exact) is in `forges`.
std::optional<ProjectEntity> fromForgeURL(std::string_view url, const std::set<std::string>& forges);

}  // namespace ProjectResolver

class ProjectStitch {
 public:
  // The project ref of a clone: joined with earlier clones by remote and first commit.
  std::string project(const RepoIdentity& repo);

 private:
  std::map<std::string, std::string> byRemote_;
  std::map<std::string, std::string> byFirstCommit_;
};

namespace ProjectAttribution {
// The project with the most attended dwell; ties go to the last live moment's
// project when it is among them, else to the smallest ref.
std::optional<std::string> dominant(const std::vector<Moment>& moments,
                                    const std::function<std::optional<std::string>(const Moment&)>& projectOf);
}  // namespace ProjectAttribution

namespace ProjectBackfill {
std::vector<std::pair<std::int64_t, std::string>> sweep(
    std::string_view folder, const std::string& project, const std::vector<std::int64_t>& momentIDs,
    const std::function<std::optional<std::string>(std::int64_t)>& folderOf);
}  // namespace ProjectBackfill

namespace MarkedFolder {
std::optional<std::string> project(std::string_view path, std::string_view name, bool hasMarker);
}  // namespace MarkedFolder

}  // namespace quorvan::engine
