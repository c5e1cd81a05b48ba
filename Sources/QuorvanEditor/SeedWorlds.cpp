#include "QuorvanEditor/SeedWorlds.h"

#include <string>

namespace quorvan::editor::SeedWorlds {

namespace {

using Filters = std::map<std::string, std::string>;

EditorMemory memory(std::string id, std::string type, int daysAgo, Filters filters, std::string title, std::string why,
                    std::string body) {
  return EditorMemory{std::move(id),   std::move(type), std::move(title),           std::move(why),
                      std::move(body), std::move(filters), EditorSeedDay::daysAgo(daysAgo)};
}

EditorScope scope(std::string id, std::string title) {
  EditorScope s;
  s.id = std::move(id);
  s.title = std::move(title);
  return s;
}

SeedWorldData someData() {
  EditorScope root = scope("/", "/");
  root.rules = {{"/#r1", "Answer in plain English; no jargon, no filler.", true},
                {"/#r2", "Lead with the recommendation and the reason together.", true},
                {"/#r3", "Never guess at numbers; say when you do not know.", true},
                {"/#r4", "Ask before doing anything that cannot be undone.", true}};
  root.apps = {{"com.apple.Safari", "Safari"}};
  root.memories = {
      memory("/#m1", "note", 2, {}, "Prefers short replies over long ones",
             "Long answers get skimmed, so the point gets missed.",
             "Lead with the answer. Detail underneath, only if it changes what I do next."),
      memory("/#m2", "note", 9, {{"kind", "setup"}}, "Works on a 14-inch laptop most days",
             "Wide layouts and tiny fonts make the work harder.",
             "Keep windows narrow enough for one screen. No second monitor on the road."),
      memory("/#m3", "decision", 4, {{"status", "locked"}}, "Weekly review happens Friday morning",
             "Moving it around means it quietly stops happening.",
             "Block nine to ten on Fridays. Skip it only when travelling."),
      memory("/#m4", "contact", 21, {}, "Dr. Imre Halvorsen, dentist on Linden Street",
             "Check-ups are due twice a year and slots go fast.",
             "Book the next visit before leaving the practice. They close early on Wednesdays."),
      memory("/#m5", "note", 30, {{"kind", "habit"}}, "Coffee after 3pm ruins sleep",
             "A bad night costs the whole next morning.", "Switch to tea after lunch. Decaf is fine at any hour."),
  };
  EditorScope personal = scope("/personal", "personal");
  personal.rules = {{"/personal#r1", "Keep personal notes out of work summaries.", true}};
  personal.apps = {{"com.apple.Photos", "Photos"}};
  personal.folderPaths = {"~/Personal"};
  personal.memories = {
      memory("/personal#m1", "note", 1, {{"kind", "deadline"}}, "Passport renewal window opens in September",
             "The summer trip needs a passport valid for six months.",
             "Renew online as soon as the window opens. Photos from the kiosk at the station work."),
      memory("/personal#m2", "note", 14, {{"kind", "habit"}}, "Bike gets its spring service at Spoke & Sprocket",
             "A worn chain snapped last year halfway through a ride.",
             "Book the service in March. Ask them to check the brake pads too."),
      memory("/personal#m3", "decision", 6, {{"status", "locked"}}, "No screens in the bedroom after ten",
             "Late scrolling pushes sleep back an hour every time.",
             "Phone charges in the kitchen. A paper book is fine."),
      memory("/personal#m4", "contact", 300, {}, "Landlord is Tomasz; he only answers texts",
             "Calls go unanswered and emails sit for weeks.", "Text him for repairs. Keep the message short."),
  };
  EditorScope work = scope("/work", "work");
  work.rules = {{"/work#r1", "Never paste customer names into a prompt.", true},
                {"/work#r2", "Every change lands behind a flag first.", true},
                {"/work#r3", "Write the test before the fix.", false}};
  work.folderPaths = {"~/Work"};
  work.memories = {
      memory("/work#m1", "decision", 3, {{"status", "locked"}}, "Standup moved to 9:30 on Mondays",
             "The nine o'clock slot clashed with the school run.", "Mondays only. The rest of the week stays at nine."),
      memory("/work#m2", "note", 8, {{"kind", "ruling"}}, "Never paste a customer name into a prompt",
             "Contracts forbid sending customer names to outside tools.",
             "Use the account number instead. Redact names in pasted logs."),
      memory("/work#t1", "ticket", 5, {{"status", "queued"}, {"track", "web"}}, "Write the pricing page for the new plans",
             "Sales cannot point anyone at the new plans until it exists.",
             "Three plans, one table. Keep the comparison to six rows."),
      memory("/work#t2", "ticket", 2, {{"status", "building"}, {"track", "web"}},
             "Onboarding email sequence, three messages", "New sign-ups go quiet after the first day.",
             "Day one welcome, day three tips, day seven check-in. Plain text only."),
      memory("/work#t3", "ticket", 16, {{"status", "shipped"}, {"kind", "handover"}},
             "Handover: what the contractor still owns", "Nobody knew who fixed the build server last time.",
             "The contractor keeps the billing export until the end of the quarter. Everything else is ours."),
  };
  EditorScope atlas = scope("/work/atlas", "atlas");
  atlas.rules = {{"/work/atlas#r1", "Run the migration script, never migrate in app code.", true},
                 {"/work/atlas#r2", "Any compiler warning fails the build.", true}};
  atlas.apps = {{"com.microsoft.VSCode", "Visual Studio Code"}};
  atlas.folderPaths = {"~/Development/atlas"};
  atlas.memories = {
      memory("/work/atlas#m1", "decision", 6, {{"status", "locked"}}, "Postgres stays; the Mongo idea is dead",
             "Re-opening the choice cost two weeks last spring.",
             "Postgres for everything. New arguments go to the architecture review, not the chat."),
      memory("/work/atlas#m2", "note", 3, {{"kind", "deadline"}, {"repo", "atlas"}},
             "Staging database is retired end of month", "Anything still pointing at it breaks when the month turns.",
             "Move every connection string to the new cluster. The old host goes dark on the first."),
      memory("/work/atlas#m3", "note", 19, {{"kind", "process"}}, "Release notes live in the shared drive",
             "Notes in the repository went stale within a release.",
             "One document per release in the shared drive. Link it from the tag."),
      memory("/work/atlas#m4", "decision", 12, {{"status", "open"}},
             "One build lane; parallel builds thrash the machine", "Two builds at once take longer than one after another.",
             "Queue builds behind the lane lock. Revisit when the new build host arrives."),
      memory("/work/atlas#m5", "contact", 34, {}, "Priya owns the on-call rota",
             "Swaps made without her end up with nobody on call.", "Ask Priya before swapping a shift. She replies fast."),
      memory("/work/atlas#m6", "note", 8, {{"kind", "process"}, {"repo", "atlas"}},
             "Design files are in the Atlas workspace, not Files", "The folder copies are months out of date.",
             "Open designs from the workspace. Ignore the exported copies."),
      memory("/work/atlas#m7", "note", 11, {{"kind", "ruling"}, {"repo", "atlas"}},
             "Migrations run as scripts, never inside the app", "An app-side migration once ran twice on deploy.",
             "Write a numbered script. The deploy runs it once, before the app starts."),
      memory("/work/atlas#t1", "ticket", 1, {{"status", "queued"}, {"track", "app"}},
             "Search returns stale rows after a rename", "It looks like data loss to whoever renamed the thing.",
             "Renaming a project leaves its old title in search until the next rebuild."),
      memory("/work/atlas#t2", "ticket", 4, {{"status", "building"}, {"track", "app"}, {"urgent", "true"}},
             "Import screen times out over fifty megabytes",
             "The biggest customers have the biggest files and hit this first.",
             "Anything over fifty megabytes times out at the gateway before the import even starts."),
      memory("/work/atlas#t3", "ticket", 13, {{"status", "shipped"}, {"track", "app"}},
             "Session list drops its last row on resize", "A missing row reads as a missing session.",
             "Resizing the window clips the final row until you scroll."),
      memory("/work/atlas#t4", "ticket", 17, {{"status", "shipped"}, {"track", "app"}, {"phase", "p2"}},
             "Rebuild the search index after the schema change", "Old rows kept the old shape and failed to load.",
             "Run the rebuild once after the migration. It takes about ten minutes."),
      memory("/work/atlas#t5", "ticket", 22, {{"status", "on-hold"}, {"track", "app"}}, "Audit log misses deletes",
             "An audit trail without deletes cannot answer who removed what.",
             "Creates and edits are logged, deletes are not. Waiting on the storage change."),
      memory("/work/atlas#t6", "ticket", 7, {{"status", "queued"}, {"track", "app"}, {"kind", "bench"}},
             "Bench the importer against the ten biggest customer files",
             "Guessing at the limit is how the last timeout shipped.",
             "Run each file three times and record where it falls over."),
      memory("/work/atlas#t7", "ticket", 260, {{"status", "retired"}, {"track", "app"}}, "Old export format cleanup",
             "Two export paths meant two sets of bugs.", "The old format is frozen. Remove it once nobody asks for it."),
  };
  atlas.children = {scope("/work/atlas/docs", "docs")};
  work.children = {std::move(atlas)};
  root.children = {std::move(personal), std::move(work)};
  return {std::move(root), moments(40), 3};
}

const char* const kTypes[] = {"note", "decision", "ticket", "contact", "recipe", "skill", "quote", "idea", "howto"};
const char* const kRuleTexts[] = {
    "Answer in plain English; no jargon.",
    "Never paste a customer name into a prompt.",
    "Show the receipt before claiming a fix works.",
    "One build lane at a time; never thrash the machine.",
    "Ask before anything that cannot be undone.",
    "Write the test before the fix, every time.",
    "Migrations run as scripts, never inside the app.",
    "Any compiler warning fails the build outright.",
    "Say the recommendation first, the reasoning after.",
    "Keep long quotes out; summarise in your own words.",
    "Name the file and line for every claim about code.",
    ("A very long standing instruction that runs past the comfortable width of a single line, on purpose, so the "
     "layout has to cope with real overflow rather than tidy sample text."),
};
const char* const kAppNames[] = {"Safari", "Visual Studio Code", "Slack",    "Mail",    "Figma",
                                 "Terminal", "Notes",            "Calendar", "Xcode",   "Notion",
                                 "Zoom",   "Preview",            "Numbers",  "Obsidian"};
const char* const kTitles[] = {
    "Staging database is retired at the end of the month",
    "Standup moved to 9:30 on Mondays",
    "Postgres stays; the other idea is dead",
    "Search returns stale rows after a rename",
    "Import screen times out over fifty megabytes",
    "Release notes live in the shared drive, not the repo",
    "Marguerite owns the on-call rota until further notice",
    "Design files sit in the workspace, not in Files",
    "Invoices are approved on the first working day",
    "The old export format is frozen, not deleted",
    "Prefers a phone call over a long written thread",
    ("A deliberately long memory title that keeps going well past any sensible column width so truncation, "
     "wrapping and row height all have to be decided on purpose rather than by luck"),
};
const char* const kWhys[] = {
    "Anything still pointing at it breaks the moment the month turns.",
    "Re-litigating this costs a week every quarter.",
    "It looks like data loss, which is the worst kind of cosmetic bug.",
    "The biggest customers hit this first, so it is the one people see.",
    "Nobody announced the change and two people rebuilt the same thing.",
    "Guessing at the limit is how the last timeout shipped.",
    "An audit trail that misses the destructive action is worse than none.",
    ("A deliberately long why that runs on well past the width of the line it is given, so the one-line clamp has "
     "something real to bite on."),
};
const char* const kBodies[] = {
    "The staging database goes away at month end, so every connection string has to move to production before then.",
    "The database choice is settled and stays settled until somebody brings a genuinely new argument.",
    "Resizing the window clips the final row until you scroll, which reads as lost data.",
    "Anything over fifty megabytes times out at the gateway before the import even begins.",
    "Every design lives in the workspace; the folder copy is old and is not maintained.",
    "Run it against the ten largest real files and record where it actually falls over.",
    "Creates and edits are logged, deletes are not, so the record simply vanishes.",
    "Only one heavy build runs at a time and everything else waits on the lane lock.",
};

Filters generatedFilters(const std::string& type, int i) {
  Filters f;
  if (type == "ticket") {
    static const char* const status[] = {"queued", "building", "shipped", "on-hold", "retired"};
    f["status"] = status[i % 5];
    if (i % 3 != 0) f["track"] = i % 2 == 0 ? "app" : "web";
    if (i % 5 == 0) f["phase"] = "p" + std::to_string(i % 4 + 1);
  } else if (type == "note") {
    static const char* const kinds[] = {"process", "deadline", "ruling", "setup"};
    if (i % 2 == 0) f["kind"] = kinds[i % 4];
    if (i % 6 == 0) f["repo"] = "quorvan";
  } else if (type == "decision") {
    f["status"] = i % 2 == 1 ? "open" : "locked";
  } else if (type == "idea") {
    f["status"] = "raw";
    f["kind"] = "spark";
  } else if (type == "howto") {
    if (i % 2 == 0) f["tool"] = "rust";
  }
  return f;
}

EditorScope generated(std::string path, std::string title, int rules, int apps, int memories,
                      std::vector<std::string> folders = {}) {
  EditorScope s = scope(path, std::move(title));
  for (int i = 0; i < rules; ++i) {
    s.rules.push_back({path + "#r" + std::to_string(i), kRuleTexts[i % 12], i % 7 != 6});
  }
  for (int i = 0; i < apps; ++i) s.apps.push_back({path + "#a" + std::to_string(i), kAppNames[i % 14]});
  for (int i = 0; i < memories; ++i) {
    const std::string type = kTypes[i % 9];
    s.memories.push_back(EditorMemory{path + "#m" + std::to_string(i), type, kTitles[i % 12], kWhys[i % 8],
                                      kBodies[i % 8], generatedFilters(type, i), EditorSeedDay::daysAgo(i % 90)});
  }
  s.folderPaths = std::move(folders);
  return s;
}

SeedWorldData powerUser() {
  const std::string one = "/work/northwind";
  const std::string two = "/work/halcyon";
  EditorScope root = generated("/", "/", 11, 14, 46);
  EditorScope work = generated("/work", "Work", 8, 9, 38);
  EditorScope clientOne = generated(one, "Northwind Corporation \u2014 Platform Engineering", 6, 7, 31);
  EditorScope reporting =
      generated(one + "/reporting", "Quarterly Board Reporting & Investor Relations Workstream", 3, 4, 22);
  reporting.children = {
      generated(one + "/reporting/q3", "FY26 Q3 Close \u2014 Revenue, Retention & Runway Deck", 2, 2, 17)};
  EditorScope oncall = generated(one + "/oncall", "Production On-Call & Incident Retrospectives", 4, 5, 29);
  clientOne.children = {std::move(reporting), std::move(oncall)};
  EditorScope clientTwo = generated(two, "Halcyon Consulting Engagement (Confidential)", 5, 8, 26,
                                    {"~/Development/halcyon", "~/Documents/Halcyon Contracts"});
  clientTwo.children = {generated(two + "/migration", "Legacy Mainframe-to-Cloud Migration Programme", 3, 6, 24)};
  work.children = {std::move(clientOne), std::move(clientTwo),
                   generated("/work/hiring", "Hiring & Interview Loops", 2, 3, 14)};
  EditorScope personal = generated("/personal", "Personal", 9, 12, 33, {"~/Personal"});
  EditorScope travel = generated("/personal/travel", "Travel \u2014 Flights, Stays & Itineraries", 2, 5, 21);
  travel.children = {generated("/personal/travel/portugal",
                               "Portugal 2026 \u2014 Lisbon \u00B7 Porto \u00B7 Coimbra \u00B7 Faro", 1, 3, 16)};
  personal.children = {generated("/personal/health", "Health, Training & Physiotherapy Notes", 3, 4, 19),
                       std::move(travel),
                       generated("/personal/home", "Home Renovation & Contractor Correspondence", 4, 5, 18)};
  EditorScope finance = generated("/finance", "Finance", 7, 6, 27);
  finance.children = {
      generated("/finance/tax", "Tax Preparation & Deductible Receipts (Multi-Year)", 5, 4, 20),
      generated("/finance/investing", "Investing \u2014 Brokerage, Retirement & Crypto Ledger", 6, 8, 23)};
  root.children = {std::move(work), std::move(personal), std::move(finance),
                   generated("/research", "Research & Reading Queue", 6, 9, 25),
                   generated("/archive", "Archive \u2014 Everything Older Than Two Years", 3, 6, 0)};
  return {std::move(root), moments(18'442), 214};
}

}  // namespace

std::vector<EditorMoment> moments(std::int64_t count) {
  std::vector<EditorMoment> out;
  out.reserve(static_cast<std::size_t>(count));
  const double reference = EditorSeedDay::reference().seconds;
  for (std::int64_t i = 0; i < count; ++i) {
    EditorMoment m;
    m.id = "moment-" + std::to_string(i);
    m.at = Instant(reference - 420.0 * static_cast<double>(i));
    m.shade = 0.05 + 0.02 * static_cast<double>(i % 4);
    m.framed = true;
    out.push_back(std::move(m));
  }
  return out;
}

SeedWorldData build(SeedWorld world) {
  switch (world) {
    case SeedWorld::dayZero: return {EditorScope{}, {}, 0};
    case SeedWorld::someData: return someData();
    case SeedWorld::powerUser: return powerUser();
  }
  return {};
}

}  // namespace quorvan::editor::SeedWorlds
