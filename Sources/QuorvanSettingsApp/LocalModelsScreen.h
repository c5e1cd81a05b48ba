// LocalModelsScreen: what the journey's local-models screen shows and decides, from
// the menu-bar app's progress record: each row's face and line, its bar, the total
// line and the finish estimate, the size hint, whether to offer the cancel and whether
// to wake the menu-bar app because the record's writer died halfway. Also the size of
// the product's own installed files. All pure except installBytes (walks folders) and
// estimateLine (reads the locale); any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanKit/LocalModelsProgress.h"

namespace quorvan::settings::LocalModelsScreen {

using Progress = kit::LocalModelsProgress;

struct Done {
  std::optional<std::int64_t> total;
  bool operator==(const Done&) const = default;
};
struct Present {
  std::optional<std::int64_t> total;
  bool operator==(const Present&) const = default;
};
struct Waiting {
  std::optional<std::int64_t> total;
  bool operator==(const Waiting&) const = default;
};
struct InProgress {
  std::int64_t bytes = 0;
  std::optional<std::int64_t> total;
  bool operator==(const InProgress&) const = default;
};
// The setup left the step for later: it is fetched when first needed.
struct Skipped {
  std::optional<std::int64_t> total;
  bool operator==(const Skipped&) const = default;
};
using RowFace = std::variant<Done, Present, Waiting, InProgress, Skipped>;

struct Estimate {
  std::int64_t minutes = 0;
  double doneBy = 0;  // seconds since 1970
  bool operator==(const Estimate&) const = default;
};

inline constexpr double holdSeconds = 60;
inline constexpr std::int64_t roundMinutes = 5;

std::string bytesLabel(std::int64_t bytes);
std::string name(const Progress::Row& row);
RowFace face(const Progress::Row& row, bool writerAlive);
// The face's paragraph: "downloading now" only while a download runs or is about to
// (no record yet); otherwise what the record says.
std::string_view body(const std::optional<Progress>& record, bool writerAlive);
std::string rowLine(const RowFace& face);
std::optional<double> fraction(const RowFace& face);
std::optional<std::string> totalLine(const std::optional<Progress>& record, bool writerAlive);
std::optional<Estimate> estimate(const std::optional<Progress>& record, bool writerAlive, double now);
std::optional<Estimate> estimate(std::vector<Progress::Sample> samples, std::int64_t remainingBytes, double now);
// "HH:mm" in the user's locale (the C library's, as the app sets it).
std::string clock(double at);
std::string estimateLine(const Estimate& estimate);
std::string hint(const std::optional<Progress>& record, std::optional<std::int64_t> appBytes);
bool offersCancel(const std::optional<Progress>& record);
bool needsWake(const std::optional<Progress>& record, bool writerAlive);

// The install root of a running program of the product: <root>/bin/<program> gives
// <root>. None when the path does not lie in a "bin" folder.
std::optional<std::string> installRootOf(const std::string& executable);
// The bytes of the product's own files under an install root: its programs in bin,
// libexec/quorvan and share/quorvan. None when nothing is found.
std::optional<std::int64_t> installBytes(const std::string& root);

}  // namespace quorvan::settings::LocalModelsScreen
