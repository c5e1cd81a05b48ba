#include <gtest/gtest.h>

#include "QuorvanEngine/Refs/CallTile.h"
#include "QuorvanEngine/Refs/GmailPeople.h"
#include "QuorvanEngine/Refs/PersonResolver.h"
#include "QuorvanEngine/Refs/SlackTitle.h"

using namespace quorvan::engine;
using Slot = PersonSlot;

namespace {
Sighting sight(std::optional<std::string> name, std::optional<std::string> email, PersonSlot slot) {
  return {std::move(name), std::move(email), std::nullopt, slot};
}
// What distillation does with stored moment sightings.
std::vector<Sighting> fromMoment(const std::vector<MomentSighting>& ms) {
  std::vector<Sighting> out;
  for (const auto& m : ms) {
    Sighting s;
    if (!m.name.empty()) s.name = m.name;
    if (m.strongID && m.strongID->find('@') != std::string::npos) s.email = m.strongID;
    s.slot = PersonResolver::slot(m.slot);
    out.push_back(s);
  }
  return out;
}
}  // namespace

TEST(PersonResolver, ClusterTheCasesThatMatter) {
  auto people = PersonResolver::cluster(
      {
          sight("Ann", "ann@fennel.example", Slot::from),
          sight("Ann Lee", "ANN@Fennel.example", Slot::to),
          sight("Ann", std::nullopt, Slot::callTile),
          sight("Cy", "cy@x.example", Slot::cc),
          sight("Di", "di@x.example", Slot::memberList),
          sight("Ed", "ed@x.example", Slot::looseText),
          sight("Meeting Notetaker", "nt@x.example", Slot::attendee),
          sight("Bot", "noreply@x.example", Slot::from),
          sight("Info", "info@x.example", Slot::from),
          sight("CI", "ci[bot]@x.example", Slot::from),
          sight("Deploy", "deploy-bot@x.example", Slot::from),
          sight("Me", "ME@Home.example", Slot::from),
          sight("my name", std::nullopt, Slot::callTile),
          sight(std::nullopt, std::nullopt, Slot::from),
      },
      {"me@home.example"}, {"My Name"}, "tile");
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0], (Person{"person:ann@fennel.example", {"ann@fennel.example"}, {"Ann", "Ann Lee"}, true}));
  EXPECT_EQ(people[1], (Person{"maybe:tile:Ann", {}, {"Ann"}, false}));
}

// Two people who share one name, and one person seen under two addresses, through
// the whole road: mail headers, a Slack title and a call roster.
TEST(PersonResolver, SameNameTwoPeopleAndOnePersonTwoAddresses) {
  std::vector<MomentSighting> seen = GmailPeople::sightings(
      "From: Sam Park <sam@fennel.example>\n"
      "From: Sam Park <sam.park@orchid.example>\n"
      "From: Jo Chen <jo@fennel.example>\n"
      "From: Jo Chen <JoChen@Personal.example>\n");
  for (auto& s : SlackPeople::sightings("Sam Park (DM) - Orchid - Slack")) seen.push_back(s);
  for (const char* tile : {"Sam Park (Guest)", "Participants (3)", "Jo Chen"})
    if (auto n = CallTile::memberName(tile)) seen.push_back({*n, std::nullopt, "tile"});

  auto people = PersonResolver::cluster(fromMoment(seen), {}, {}, "tile");
  std::vector<std::string> ids;
  for (const auto& p : people) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"person:jo@fennel.example", "person:jochen@personal.example",
                                           "person:sam.park@orchid.example", "person:sam@fennel.example",
                                           "maybe:tile:Jo Chen", "maybe:tile:Sam Park"}));
  // Two sure Sams: a bare "Sam Park" cannot be confirmed as either.
  EXPECT_EQ(LooseConfirm::confirm("sam park", people), std::nullopt);

  // Jo's two addresses are one person once merged; the earlier-seen address wins.
  BindingBook book;
  for (const auto& p : people)
    if (p.isSure) book.personID(p.emails[0]);
  book.merge("JoChen@personal.example", "jo@fennel.example", "same name, same calls");
  EXPECT_EQ(book.personID("jochen@personal.example"), "person:jo@fennel.example");
  EXPECT_EQ(book.personID("sam@fennel.example"), "person:sam@fennel.example");
}

TEST(PersonResolver, RoleNamesAndConfirm) {
  for (const char* role : {"conference room 4", "iPhone", "Guest", "Fireflies.ai Notetaker", "Otter.ai"})
    EXPECT_TRUE(PersonResolver::isRoleName(role)) << role;
  for (const char* person : {"Guest Speaker", "Ann Lee"}) EXPECT_FALSE(PersonResolver::isRoleName(person)) << person;
  std::vector<Person> among{{"person:a", {"a"}, {"Sam"}, true}, {"maybe:tile:Sam", {}, {"Sam"}, false}};
  EXPECT_EQ(LooseConfirm::confirm("SAM", among), "person:a");
}

TEST(RosterMatcher, InvitesAndRememberedFaces) {
  RosterMatcher roster;
  auto r = roster.resolve({"Ann", "Bob", "iPad"}, {{"Ann Lee", "a@x"}, {"Bob", "b@x"}});
  EXPECT_EQ(r, (std::vector<Resolved>{Resolved::makeSure("Ann", "a@x"), Resolved::makeSure("Bob", "b@x"),
                                       Resolved::maybe("iPad")}));
  auto later = roster.resolve({"Ann", "Cleo"}, {{"Ann Lee", "a@x"}, {"Ann Ray", "c@x"}});
  EXPECT_EQ(later, (std::vector<Resolved>{Resolved::makeSure("Ann", "a@x"), Resolved::maybe("Cleo")}));
  EXPECT_EQ(roster.resolve({"Ann Lee Jr"}, {{"Ann Lee", "a@x"}}), (std::vector<Resolved>{Resolved::makeSure("Ann Lee Jr", "a@x")}));
}

TEST(NeverTrackList, AddressesAndDomains) {
  NeverTrackList list;
  list.neverDomain("Fennel.example");
  list.neverEmail("Pat@Z.example");
  EXPECT_TRUE(list.isBlocked("ANN@fennel.example"));
  EXPECT_TRUE(list.isBlocked("fennel.example"));
  EXPECT_FALSE(list.isBlocked("ann@eu.fennel.example"));
  EXPECT_TRUE(list.isBlocked("pat@z.example"));
  EXPECT_FALSE(list.isBlocked("kim@z.example"));
  EXPECT_FALSE(list.isBlocked("@"));
}

TEST(BindingBook, MergeUndoForgetWipe) {
  BindingBook book;
  EXPECT_TRUE(book.isEmpty());
  EXPECT_EQ(book.personID("A@X"), "person:a@x");
  book.merge("B@x", "a@x", "same person");
  EXPECT_EQ(book.personID("b@x"), "person:a@x");
  book.undoLastMerge();
  EXPECT_EQ(book.personID("b@x"), "person:b@x");
  book.undoLastMerge();  // nothing left to undo
  EXPECT_EQ(book.personID("b@x"), "person:b@x");
  EXPECT_EQ(book.lastMergeEvidence(), "same person");

  book.merge("a@x", "b@x", "again");
  book.merge("b@x", "a@x", "already one");  // same person: no log entry
  EXPECT_EQ(book.lastMergeEvidence(), "again");
  book.forget("B@x");
  EXPECT_TRUE(book.isEmpty());
  EXPECT_EQ(book.personID("b@x"), "person:b@x");  // a fresh binding
  book.wipe();
  EXPECT_TRUE(book.isEmpty());
  EXPECT_EQ(book.lastMergeEvidence(), std::nullopt);
}
