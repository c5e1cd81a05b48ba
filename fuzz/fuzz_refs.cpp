// Arbitrary bytes into the reference readers: the URI parser, the address
// canonicaliser, git remotes, ref strings and artifact refs, forge and tracker links,
// ticket codes, chat addresses and window titles, mail text, call tiles, agents'
// transcript heads and file names, and the repository cache's snapshot JSON.
// Nothing may crash; a canonical address must itself canonicalise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "QuorvanEngine/Refs/Address.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Refs/CallTile.h"
#include "QuorvanEngine/Refs/Channel.h"
#include "QuorvanEngine/Refs/ClaudeSession.h"
#include "QuorvanEngine/Refs/CodexSession.h"
#include "QuorvanEngine/Refs/CursorSession.h"
#include "QuorvanEngine/Refs/EntityGraph.h"
#include "QuorvanEngine/Refs/GitRemote.h"
#include "QuorvanEngine/Refs/GmailPeople.h"
#include "QuorvanEngine/Refs/RefStamp.h"
#include "QuorvanEngine/Refs/RepoCache.h"
#include "QuorvanEngine/Refs/SessionCorrelation.h"
#include "QuorvanEngine/Refs/SiteKind.h"
#include "QuorvanEngine/Refs/SlackTitle.h"
#include "QuorvanEngine/Refs/Tickets.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanFoundations/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvan::engine;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)Uri::parse(text);
  if (auto c = Address::canonical(text)) {
    if (!Address::canonical(*c)) __builtin_trap();
  }
  if (auto slug = GitRemote::slug(text)) {
    if (slug->path.empty() || slug->org.empty() || slug->name.empty()) __builtin_trap();
  }
  (void)EntityGraph::derive(text);
  (void)AgentSession::parseArtifact(text);
  (void)RepoTicket::from(text);
  TicketRegistry registry;
  (void)SpokenTicket::tidyCode(text);
  (void)SpokenTicket::fromTrackerURL(text, registry);
  (void)SpokenTicket::fromText(text, registry);
  (void)SiteKind::friendly(text, registry);
  (void)CloseLink::tickets(text);
  (void)TicketBackfill::sweep("abc", "s", {1}, [&](std::int64_t) { return std::optional<std::string>(text); });
  (void)MomentRefs::fromURL(std::string(text));
  (void)Channel::fromURL(text);
  (void)Channel::fromChatText(text, "com.hnc.Discord");
  (void)Channel::fromChatText(text, "com.tinyspeck.slackmacgap");
  (void)SlackPeople::sightings(text);
  (void)GmailPeople::sightings(text);
  (void)CallTile::memberName(text);
  (void)ClaudeSession::sessionID(text);
  (void)ClaudeSession::cwd(text);
  (void)ClaudeSession::title(text);
  (void)ClaudeSession::projectSlug(text);
  (void)CodexSession::sessionIDInFilename(text);
  (void)CodexSession::sessionID(text);
  (void)CodexSession::cwd(text);
  (void)CursorSession::sessionIDInFilename(text);
  (void)CursorSession::projectDir(text.substr(0, 64), [](const std::string& p) { return p.size() % 3 != 0; });
  (void)SessionCorrelation::resolve(text, {{"a", std::string(text), std::string(text.substr(0, 8)), {}},
                                           {"b", "one two three four five six seven", std::nullopt, {}}});
  try {
    auto j = quorvan::Json::parse(text);
    (void)quorvan::JsonIn(j).as<RepoCache::Snapshot>();
  } catch (const quorvan::json::DecodeError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
