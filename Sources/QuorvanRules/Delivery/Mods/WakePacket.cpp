#include "QuorvanRules/Delivery/Mods/WakePacket.h"

#include <algorithm>
#include <vector>

#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::rules::WakePacket {
namespace {

const std::string kEmDash = "\xE2\x80\x94";

void addBlock(std::vector<std::string>& lines, const std::string& name, const std::string& content) {
  if (text::trimmed(content).empty()) return;
  lines.emplace_back();
  lines.push_back(kEmDash + kEmDash + kEmDash + " " + name + " " + kEmDash + kEmDash + kEmDash);
  lines.emplace_back();
  lines.push_back(content);
}

}  // namespace

std::string stamp(engine::Instant at, const std::string& timeZone) {
  return engine::DateFormat::format(at.seconds, "EEE yyyy-MM-dd' \xC2\xB7 'h:mm a", timeZone);
}

std::string window(engine::Instant now, std::optional<engine::Instant> since, const std::string& timeZone) {
  if (!since) return "this is this behavior's first run on this machine " + kEmDash + " there is no previous window";
  const double gap = std::max(0.0, now.seconds - since->seconds);
  return "since " + stamp(*since, timeZone) + " (your last successful run) " + kEmDash + " " + ModDuration::render(gap) +
         " ago";
}

std::string render(const InstalledMod& mod, const ModBehavior& behavior, const std::string& runID, engine::Instant now,
                   std::optional<engine::Instant> since, const std::string& timeZone, const std::string& receiptPath) {
  std::vector<std::string> lines;
  lines.push_back("You are the \"" + behavior.name + "\" behavior of the \"" + mod.slug +
                  "\" mod, running at wake time. The Quorvan daemon spawned you unattended on this behavior's trigger (" +
                  behavior.trigger.line() + "); there is no human watching this session.");
  lines.emplace_back();
  lines.push_back("run-id: " + runID);
  lines.push_back("now: " + stamp(now, timeZone) + " (" + timeZone + ")");
  lines.push_back("window: " + window(now, since, timeZone));
  lines.push_back("scope: " + mod.scope);
  lines.push_back("output: your FINAL message is the report " + kEmDash +
                  " write it there. The daemon banks this whole session's JSON at " + receiptPath +
                  "; nothing you write anywhere else is kept.");
  addBlock(lines, "data.md", mod.data);
  addBlock(lines, behavior.fileName(), behavior.text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace quorvan::rules::WakePacket
