// GmailPeople: the senders shown in the recognised text of a Gmail page ("Name
// <address>"), minus role mailboxes, bulk-mail senders and mailboxes named after their
// own company. Pure, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "QuorvanEngine/Moment/MomentSighting.h"

namespace quorvan::engine::GmailPeople {

// One sighting per distinct address (its first match), slot "from", in text order.
std::vector<MomentSighting> sightings(std::string_view text);
// Whether a lower-cased address looks like a person's mailbox.
bool isPerson(std::string_view address);

}  // namespace quorvan::engine::GmailPeople
