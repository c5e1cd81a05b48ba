#include "QuorvanEditor/EditorLiveStore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "QuorvanFoundations/Text.h"
#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanWire/Bytes.h"
#include "QuorvanWire/LinkStages.h"

namespace quorvan::editor {

namespace {

using wire::GatewayRequest;
using wire::GatewayResponse;
namespace reply = wire::reply;

constexpr std::string_view kNotUnderstood = "Quorvan answered with something this mod does not understand.";
constexpr std::string_view kScopeBoardNotUnderstood =
    "Quorvan answered the scope board with something this mod does not understand.";
constexpr std::string_view kMeetingListNotUnderstood =
    "Quorvan answered the meeting list with something this mod does not understand.";
constexpr std::string_view kDeleteNotUnderstood =
    "Quorvan answered the delete with something this mod does not understand.";
constexpr std::string_view kIndexBuilding = "The search index is still building.";

std::int64_t wholeMillis(EditorLiveStore::Clock::duration d) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string shortest(double x) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::vector<std::string> splitOn(std::string_view text, std::string_view separator, bool dropEmpty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!(dropEmpty && piece.empty())) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + separator.size();
  }
  return out;
}

std::int64_t countOf(std::string_view piece) {
  std::string rest;
  for (const auto& part : splitOn(piece, " lines", false)) rest += part;
  std::string_view digits = rest;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits == "-") return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace

EditorLiveStore::EditorLiveStore(std::shared_ptr<wire::QuorvanClient> client, kit::MainQueue& main,
                                 kit::BlockingWork& work, LogSink log, Relay relay)
    : client_(std::move(client)), main_(main), work_(work), log_(std::move(log)), relay_(std::move(relay)) {
  if (!log_) {
    log_ = [](const std::string& line) { std::fprintf(stderr, "[quorvan-settings] editor-open %s\n", line.c_str()); };
  }
}

EditorLiveStore::~EditorLiveStore() { *alive_ = false; }

// ---- the request link -----------------------------------------------------------------------

void EditorLiveStore::serializedLeg(GatewayRequest request, Lane lane,
                                    std::function<void(GatewayResponse, LinkLeg)> done,
                                    std::optional<std::chrono::milliseconds> deadline) {
  LinkLeg leg;
  leg.arrived = main_.now();
  // The caller is answered once: by the reply, or by the deadline, whichever is first.
  auto answered = std::make_shared<bool>(false);
  auto once = std::make_shared<std::function<void(GatewayResponse, LinkLeg)>>(
      [answered, done = std::move(done)](GatewayResponse response, LinkLeg l) mutable {
        if (std::exchange(*answered, true)) return;
        done(std::move(response), l);
      });
  if (deadline) {
    std::weak_ptr<bool> alive = alive_;
    main_.postAfter(*deadline, [this, alive, answered, once, leg]() mutable {
      const auto live = alive.lock();
      if (!live || !*live || *answered) return;
      leg.replied = main_.now();
      if (leg.sent == Clock::time_point{}) leg.sent = leg.replied;
      (*once)(GatewayResponse::failure(std::string(notAnswering) + "."), leg);
    });
  }
  auto reply = [once](GatewayResponse response, LinkLeg l) { (*once)(std::move(response), l); };
  if (!linkBusy_) {
    linkBusy_ = true;
    start(std::move(request), leg, std::move(reply));
    return;
  }
  auto waiter = [this, answered, request = std::move(request), leg, reply = std::move(reply)]() mutable {
    if (*answered) {
      handOff();  // its caller stopped waiting: the link goes to the next one
      return;
    }
    start(std::move(request), leg, std::move(reply));
  };
  (lane == Lane::now ? nowQueue_ : laterQueue_).push_back(std::move(waiter));
}

void EditorLiveStore::start(GatewayRequest request, LinkLeg leg, std::function<void(GatewayResponse, LinkLeg)> done) {
  leg.sent = main_.now();
  std::weak_ptr<bool> alive = alive_;
  auto client = client_;
  kit::MainQueue* main = &main_;
  work_.run([this, alive, client, main, request = std::move(request), leg, done = std::move(done)]() mutable {
    wire::TimedResponse timed = client->sendTimed(request);
    main->post([this, alive, timed = std::move(timed), leg, done = std::move(done)]() mutable {
      const auto live = alive.lock();
      if (!live || !*live) return;  // the store is gone; nobody waits for this reply
      leg.replied = main_.now();
      leg.daemon = timed.daemon;
      handOff();
      done(std::move(timed.response), leg);
    });
  });
}

void EditorLiveStore::handOff() {
  std::deque<std::function<void()>>* queue = !nowQueue_.empty() ? &nowQueue_ : !laterQueue_.empty() ? &laterQueue_ : nullptr;
  if (!queue) {
    linkBusy_ = false;
    return;
  }
  auto next = std::move(queue->front());
  queue->pop_front();
  next();  // the link stays busy: the waiter owns it now
}

void EditorLiveStore::report(const LinkLeg& leg, std::string_view verbText, std::optional<Clock::time_point> rendered) {
  const auto queued = leg.sent - leg.arrived;
  const auto wireTime = leg.replied - leg.sent;
  const std::optional<Clock::duration> render =
      rendered ? std::optional<Clock::duration>(*rendered - leg.replied) : std::nullopt;
  const auto limit = std::chrono::milliseconds(100);
  if (!(wireTime > limit || queued > limit || (render && *render > limit))) return;
  wire::LinkStages stages;
  stages.queued = std::chrono::duration_cast<wire::Duration>(queued);
  stages.wire = std::chrono::duration_cast<wire::Duration>(wireTime);
  stages.daemon = leg.daemon;
  if (render) stages.render = std::chrono::duration_cast<wire::Duration>(*render);
  stages.total = std::chrono::duration_cast<wire::Duration>((rendered ? *rendered : leg.replied) - leg.arrived);
  const std::string line = stages.line(verbText);
  log_(line);
  note(line);
}

void EditorLiveStore::note(const std::string& line) {
  if (relay_) {
    relay_(line);
    return;
  }
  if (!ownRelay_) ownRelay_ = std::make_unique<kit::DiagnosticRelay>(wire::DiagnosticSource::editor, client_);
  ownRelay_->note(line);
}

std::string EditorLiveStore::verb(const GatewayRequest& request) {
  return std::visit(
      [](const auto& family) {
        using F = std::decay_t<decltype(family)>;
        std::string head = std::is_same_v<F, wire::ReadRequest>      ? "read"
                           : std::is_same_v<F, wire::ControlRequest> ? "control"
                           : std::is_same_v<F, wire::NotesRequest>   ? "notes"
                                                                     : "diagnostic";
        return head + "." + std::string(std::visit([](const auto& c) { return c.caseName; }, family.value));
      },
      request.value);
}

void EditorLiveStore::milestone(std::string_view name, Clock::time_point legStart, Clock::time_point loadStart) {
  const auto now = main_.now();
  log_("open leg " + std::string(name) + " " + std::to_string(wholeMillis(now - legStart)) + "ms (t+" +
       std::to_string(wholeMillis(now - loadStart)) + "ms)");
}

// ---- queries ----------------------------------------------------------------------------------

std::string EditorLiveStore::spelling(const FilterValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.value)) return "s:" + *s;
  if (const auto* b = std::get_if<bool>(&value.value)) return *b ? "b:true" : "b:false";
  const double x = std::get<double>(value.value);
  std::string text = shortest(x);
  if (std::isfinite(x) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return "n:" + text;
}

std::string EditorLiveStore::label(const FilterValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.value)) return *s;
  if (const auto* b = std::get_if<bool>(&value.value)) return *b ? "true" : "false";
  const double x = std::get<double>(value.value);
  if (std::isfinite(x) && std::round(x) == x && std::fabs(x) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(x));
  }
  return shortest(x);
}

std::vector<wire::FilterPair> EditorLiveStore::wireFilters(const std::map<std::string, std::set<EditorPick>>& filters) {
  std::vector<wire::FilterPair> out;
  for (const auto& [key, picks] : filters) {  // keys ascending
    std::vector<const EditorPick*> byName;
    for (const auto& p : picks) byName.push_back(&p);
    std::stable_sort(byName.begin(), byName.end(), [](const EditorPick* a, const EditorPick* b) { return a->name < b->name; });
    for (const EditorPick* pick : byName) {
      std::vector<FilterValue> members = pick->members;
      std::stable_sort(members.begin(), members.end(),
                       [](const FilterValue& a, const FilterValue& b) { return spelling(a) < spelling(b); });
      for (auto& m : members) out.push_back({key, std::move(m)});
    }
  }
  return out;
}

void EditorLiveStore::query(const EditorAsk& ask, Done<EditorAnswer> asker) {
  // The asker hears within the read's deadline from when it asked, whatever it waits
  // behind: an answer, or that Quorvan is not answering (never an empty page). A long
  // list is read in many pages, each bounded by the deadline: while they keep coming the
  // daemon is answering, so the deadline runs from the last page that came in, or a
  // list longer than a few seconds' worth of pages could never be read whole.
  auto answered = std::make_shared<bool>(false);
  auto once = std::make_shared<Done<EditorAnswer>>(std::move(asker));
  armQueryDeadline(main_.now(), answered, once, ask);
  Done<EditorAnswer> done = [answered, once](EditorAnswer answer) {
    if (std::exchange(*answered, true)) return;
    (*once)(std::move(answer));
  };
  if (inFlight_) {
    auto overtaken = std::move(waiting_);
    waiting_.clear();
    queued_ = ask;
    waiting_.push_back(std::move(done));
    for (auto& caller : overtaken) caller(EditorAnswer::pending());
    return;
  }
  inFlight_ = true;
  answerFor(ask, [this, done = std::move(done)](EditorAnswer answer) mutable {
    drainQueries(std::move(answer), std::move(done));
  });
}

void EditorLiveStore::armQueryDeadline(Clock::time_point since, std::shared_ptr<bool> answered,
                                       std::shared_ptr<Done<EditorAnswer>> asker, EditorAsk ask) {
  std::weak_ptr<bool> alive = alive_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + readDeadline - main_.now());
  main_.postAfter(std::max(left, std::chrono::milliseconds(0)),
                  [this, alive, since, answered = std::move(answered), asker = std::move(asker), ask = std::move(ask)] {
                    const auto live = alive.lock();
                    if (!live || !*live || *answered) return;
                    if (lastPageAt_ > since) {
                      armQueryDeadline(lastPageAt_, answered, asker, ask);
                      return;
                    }
                    *answered = true;
                    (*asker)(EditorAnswer::failed(std::string(notAnswering) + ".", ask));
                  });
}

void EditorLiveStore::drainQueries(EditorAnswer current, Done<EditorAnswer> first) {
  if (!queued_) {
    inFlight_ = false;
    first(std::move(current));
    settleFollow();
    return;
  }
  EditorAsk next = std::move(*queued_);
  queued_.reset();
  auto takers = std::move(waiting_);
  waiting_.clear();
  if (current.ask && *current.ask == next) {
    for (auto& t : takers) t(current);
    drainQueries(std::move(current), std::move(first));
    return;
  }
  answerFor(next, [this, takers = std::move(takers), first = std::move(first)](EditorAnswer answer) mutable {
    for (auto& t : takers) t(answer);
    drainQueries(std::move(answer), std::move(first));
  });
}

void EditorLiveStore::answerFor(const EditorAsk& ask, Done<EditorAnswer> done) {
  const std::int64_t limit = std::max<std::int64_t>(ask.limit, 1);
  if (limit <= pageRows) {
    browsePage(ask, std::max<std::int64_t>(ask.offset, 0), limit,
               [ask, done = std::move(done)](EditorAnswer answer, std::optional<std::int64_t>) {
                 answer.ask = ask;
                 done(std::move(answer));
               });
    return;
  }
  readPages(ask, 0, std::move(done));
}

// One request of at most a page; the answer carries the page's own ask.
void EditorLiveStore::browsePage(const EditorAsk& ask, std::int64_t offset, std::int64_t limit, PageDone done) {
  EditorAsk page = ask;
  page.offset = offset;
  page.limit = limit;
  wire::ReadRequest::TextBrowse browse;
  if (!ask.term.empty()) browse.term = ask.term;
  browse.type = ask.type;
  browse.scopes.assign(ask.scopes.begin(), ask.scopes.end());  // a set: already ascending
  browse.limit = limit;
  browse.kind = std::string(rawValue(ask.kind));
  if (ask.sort) browse.order = std::string(word(*ask.sort));
  browse.filters = wireFilters(ask.filters);
  browse.offset = offset;
  serializedLeg(
      GatewayRequest(std::move(browse)), Lane::now,
      [this, page, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
        EditorAnswer answer;
        std::optional<std::int64_t> storeGeneration;
        if (const auto* b = response.as<reply::TextBrowse>()) {
          lastPageAt_ = main_.now();
          answer = b->value.ready ? settled(b->value, page) : EditorAnswer::warming(page);
          if (b->value.ready) storeGeneration = b->value.generation;
        } else if (const auto* f = response.as<reply::Failure>()) {
          answer = EditorAnswer::failed(f->message, page);
        } else {
          answer = EditorAnswer::failed(std::string(kNotUnderstood), page);
        }
        report(leg, "read.textBrowse", main_.now());
        noteStoreGeneration(page.kind, storeGeneration);
        done(std::move(answer), storeGeneration);
      },
      readDeadline);
}

// The rows read of a question, all of one state of the store, kept while a newer state
// of it is read. Only a read that reached its ask is kept: the first pages of a read the
// store moved under would answer with a list cut short, and the one kept stays instead.
void EditorLiveStore::setAside(const EditorAsk& question, std::int64_t from) {
  if (paged_ && paged_->whole && paged_->question == question && paged_->offset == from && paged_->answer.ready())
    whole_ = std::move(paged_);
}

// A question longer than a page: the rows already read for it are kept, and only the
// pages past them are asked for, one after the other, each of at most a page. A page
// whose total differs from the kept rows' (the store moved meanwhile) starts the rows
// again, a few times at most. A page that ends short ends the list: the count said is
// what is reached.
void EditorLiveStore::readPages(const EditorAsk& ask, int restarts, Done<EditorAnswer> done) {
  const std::int64_t want = ask.limit;
  const std::int64_t from = std::max<std::int64_t>(ask.offset, 0);
  EditorAsk question = ask;
  question.limit = 0;
  question.offset = 0;
  const bool moments = ask.kind == EditorKind::moment;
  auto count = [moments](const EditorAnswer& a) {
    return static_cast<std::int64_t>(moments ? a.moments.size() : a.rows.size());
  };
  // Rows of one state of the store held for this question while the store moved since:
  // one page from the top brings them to the store's newest state when what changed is
  // rows filed above them (an agent writing, newest first), however fast it writes; a
  // full read of every page would be overtaken again and again.
  if (paged_ && paged_->question == question && paged_->offset == from &&
      (paged_->generation != generation_ || paged_->behind) && paged_->answer.ready() && count(paged_->answer) > 0) {
    if (restarts < pageRestarts) {
      refreshTop(ask, restarts, std::move(done));
      return;
    }
    // Moved under every refresh: the rows held, all of one state, answer.
    paged_->generation = generation_;
    paged_->behind = false;
  }
  if (!paged_ || !(paged_->question == question) || paged_->generation != generation_ || paged_->offset != from) {
    // The rows of an earlier state of the same question stay at hand while they are read
    // again: a read the store overtakes answers with them rather than with nothing.
    setAside(question, from);
    paged_ = PagedRows{question, generation_, from, EditorAnswer::pending(), std::nullopt, main_.now()};
  }
  // The answer takes a read's rows up to the ask: the memories the read holds are
  // shared with it (a page scrolled in costs nothing per row already read), and no
  // moment past the ask is copied.
  const auto answerWith = [want, ask](PagedRows& read) {
    auto tiles = std::move(read.answer.moments);
    EditorAnswer out = read.answer;
    out.rows = read.answer.rows.prefix(static_cast<std::size_t>(want));
    out.moments.assign(tiles.begin(),
                       tiles.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(tiles.size(), want)));
    read.answer.moments = std::move(tiles);
    out.ask = ask;
    return out;
  };
  const EditorAnswer& kept = paged_->answer;
  const std::int64_t got = count(kept);
  if (kept.ready() && (got >= want || from + got >= kept.total)) {
    if (!std::exchange(paged_->timed, true)) wholeRead_ = main_.now() - paged_->started;
    paged_->whole = true;
    whole_.reset();
    done(answerWith(*paged_));
    return;
  }
  // A read the store moved under (or whose page came while the index republished) keeps
  // the rows of the earlier state on screen and is asked again a moment later: the list
  // never blanks, nor claims the index is building, because agents write fast.
  // A long list overtaken once is read again no sooner than a few times its last read
  // took: while agents write faster than it can be read whole, each try costs the
  // window and the daemon a full read, and the earlier rows stand meanwhile.
  const auto keepEarlier = [this, question, from, answerWith](Done<EditorAnswer>& reply) {
    if (!whole_ || !(whole_->question == question) || whole_->offset != from) return false;
    reply(answerWith(*whole_));
    const auto now = main_.now();
    if (!againDue_) {
      againDue_ = true;
      readAgainAt_ = now + std::max<Clock::duration>(overtakenRetry, wholeRead_ * overtakenPace);
      std::weak_ptr<bool> alive = alive_;
      main_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(readAgainAt_ - now), [this, alive] {
        const auto live = alive.lock();
        if (!live || !*live) return;
        againDue_ = false;
        ++generation_;
        announce();
      });
    }
    return true;
  };
  if (againDue_ && paged_->answer.state.kind == EditorAnswerState::Case::pending && keepEarlier(done)) return;
  browsePage(ask, from + got, pageRows,
             [this, ask, question, from, got, restarts, count, moments, keepEarlier,
              done = std::move(done)](EditorAnswer page, std::optional<std::int64_t> pageGeneration) mutable {
               if (!page.ready()) {
                 setAside(question, from);
                 paged_.reset();
                 if (page.state.kind == EditorAnswerState::Case::warming && keepEarlier(done)) return;
                 page.ask = ask;
                 done(std::move(page));
                 return;
               }
               // The read still the one held (the store's generation may have moved with
               // this very page: what moved is weighed below).
               const bool same = paged_ && paged_->question == question && paged_->offset == from &&
                                 count(paged_->answer) == got;
               // The store moved between two pages when the daemon says so, when the count
               // changed, or when the new page repeats a row already kept (rows shifted
               // down under the read): joining them would show cards twice.
               bool moved = same && paged_->answer.ready() &&
                            (page.total != paged_->answer.total ||
                             (pageGeneration && paged_->storeGeneration && *pageGeneration != *paged_->storeGeneration));
               if (same && !moved && paged_->answer.ready()) {
                 std::set<std::string> held;
                 for (const auto& hit : paged_->answer.rows) held.insert(hit.memory.id);
                 for (const auto& m : paged_->answer.moments) held.insert(m.id);
                 for (const auto& hit : page.rows) moved = moved || held.count(hit.memory.id) > 0;
                 for (const auto& m : page.moments) moved = moved || held.count(m.id) > 0;
               }
               if (same && moved && paged_->answer.ready() && shifted(paged_->answer, page)) {
                 // Only rows filed above moved the rows down by as many: the page's first
                 // ones are the held rows' last, and the rest follows them in the state
                 // held. The rows stay of that state, and are brought to the newest from
                 // the top before they answer.
                 const auto k = page.total - paged_->answer.total;
                 auto& held = paged_->answer;
                 const auto skip = static_cast<std::ptrdiff_t>(k);
                 const std::int64_t added = count(page);
                 if (moments) {
                   held.moments.insert(held.moments.end(), std::make_move_iterator(page.moments.begin() + skip),
                                       std::make_move_iterator(page.moments.end()));
                 } else {
                   auto& more = page.rows.edit();
                   auto& rows = held.rows.edit();
                   rows.insert(rows.end(), std::make_move_iterator(more.begin() + skip),
                               std::make_move_iterator(more.end()));
                 }
                 if (added < pageRows) held.total = std::min(held.total, from + count(held));
                 paged_->behind = true;
                 readPages(ask, restarts, std::move(done));
                 return;
               }
               if (!same || moved) {
                 setAside(question, from);
                 paged_.reset();
                 // A newer ask of the question waits behind this read (asked on the
                 // store's change): it reads the newer state, so this one does not.
                 bool asked = false;
                 if (queued_) {
                   EditorAsk next = *queued_;
                   next.limit = 0;
                   next.offset = 0;
                   asked = next == question;
                 }
                 if (restarts >= pageRestarts || asked) {
                   // The store kept moving under the read: the rows of the earlier state
                   // answer, else this one says it was overtaken. Pages of two states are
                   // never joined.
                   if (keepEarlier(done)) return;
                   done(EditorAnswer::pending());
                   return;
                 }
                 readPages(ask, restarts + 1, std::move(done));
                 return;
               }
               EditorAnswer& held = paged_->answer;
               auto rows = std::move(held.rows);
               auto tiles = std::move(held.moments);
               const std::int64_t added = count(page);
               rows.append(std::move(page.rows));
               tiles.insert(tiles.end(), std::make_move_iterator(page.moments.begin()),
                            std::make_move_iterator(page.moments.end()));
               held = std::move(page);
               held.rows = std::move(rows);
               held.moments = std::move(tiles);
               if (!paged_->storeGeneration) paged_->storeGeneration = pageGeneration;
               // A page cut short ends the list where it ends, whatever the count said.
               if (added < pageRows) held.total = std::min(held.total, from + count(held));
               paged_->generation = generation_;
               readPages(ask, restarts, std::move(done));
             });
}

namespace {

// The ids of an answer's rows, memories or moments, in order.
std::vector<std::string> rowIds(const EditorAnswer& a) {
  std::vector<std::string> out;
  out.reserve(a.rows.size() + a.moments.size());
  for (const auto& hit : a.rows) out.push_back(hit.memory.id);
  for (const auto& m : a.moments) out.push_back(m.id);
  return out;
}

bool sameRow(const EditorAnswer& a, std::size_t i, const EditorAnswer& b, std::size_t j) {
  if (!a.moments.empty() || !b.moments.empty()) {
    const auto& x = a.moments[i];
    const auto& y = b.moments[j];
    return x.id == y.id && x.title == y.title && x.at == y.at;
  }
  const auto& x = a.rows[i];
  const auto& y = b.rows[j];
  return x.memory == y.memory && x.scopeID == y.scopeID;
}

}  // namespace

// A page read past the held rows at a state k rows longer, whose first k rows are the
// held rows' last k and whose rest holds none of them: rows were filed above, nothing
// else moved in what the page shows.
bool EditorLiveStore::shifted(const EditorAnswer& held, const EditorAnswer& page) {
  const auto k = page.total - held.total;
  const auto heldIds = rowIds(held);
  const auto pageIds = rowIds(page);
  if (k <= 0 || k > static_cast<std::int64_t>(pageIds.size()) || k > static_cast<std::int64_t>(heldIds.size()))
    return false;
  const auto n = static_cast<std::size_t>(k);
  for (std::size_t i = 0; i < n; ++i)
    if (pageIds[i] != heldIds[heldIds.size() - n + i]) return false;
  const std::set<std::string> kept(heldIds.begin(), heldIds.end());
  for (std::size_t i = n; i < pageIds.size(); ++i)
    if (kept.count(pageIds[i])) return false;
  return true;
}

// The held rows under a first page read at a newer state: when the page's rows from
// some row j on are the held rows' first ones, unchanged, and the count grew by j, the
// j rows above them were filed since and nothing else changed in the page: the answer
// is the page's j new rows over the rows held, with the page's counts. Nothing new on
// top (the store moved elsewhere: an edit further down, a deletion) splices nothing.
std::optional<EditorAnswer> EditorLiveStore::spliced(const EditorAnswer& held, const EditorAnswer& top) {
  const auto heldIds = rowIds(held);
  const auto topIds = rowIds(top);
  if (heldIds.empty() || topIds.empty()) return std::nullopt;
  const auto at = std::find(topIds.begin(), topIds.end(), heldIds.front());
  if (at == topIds.end() || at == topIds.begin()) return std::nullopt;
  const auto j = static_cast<std::size_t>(at - topIds.begin());
  if (top.total != held.total + static_cast<std::int64_t>(j)) return std::nullopt;
  for (std::size_t i = j; i < topIds.size() && i - j < heldIds.size(); ++i)
    if (!sameRow(top, i, held, i - j)) return std::nullopt;
  EditorAnswer out = top;
  if (!top.moments.empty()) {
    out.moments.resize(j);
    out.moments.insert(out.moments.end(), held.moments.begin(), held.moments.end());
  } else {
    out.rows.truncate(j);
    out.rows.append(held.rows);
  }
  return out;
}

// The first page of a held question read again at the store's newest state: spliced over
// the held rows when only rows filed above changed, else the first page of a read afresh.
void EditorLiveStore::refreshTop(const EditorAsk& ask, int restarts, Done<EditorAnswer> done) {
  const std::int64_t from = std::max<std::int64_t>(ask.offset, 0);
  EditorAsk question = ask;
  question.limit = 0;
  question.offset = 0;
  browsePage(ask, from, pageRows,
             [this, ask, question, from, restarts, done = std::move(done)](
                 EditorAnswer page, std::optional<std::int64_t> pageGeneration) mutable {
               const bool held = paged_ && paged_->question == question && paged_->offset == from;
               if (!page.ready()) {
                 // Warming or failed: the held rows answer when the index republishes; a
                 // failure is said.
                 if (held && page.state.kind == EditorAnswerState::Case::warming) {
                   // Read again a moment later: the store moved, and the rows held are
                   // of the state before.
                   if (!againDue_) {
                     againDue_ = true;
                     std::weak_ptr<bool> alive = alive_;
                     main_.postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(overtakenRetry),
                                     [this, alive] {
                                       const auto live = alive.lock();
                                       if (!live || !*live) return;
                                       againDue_ = false;
                                       ++generation_;
                                       announce();
                                     });
                   }
                   readPages(ask, pageRestarts, std::move(done));
                   return;
                 }
                 page.ask = ask;
                 done(std::move(page));
                 return;
               }
               const bool moments = ask.kind == EditorKind::moment;
               const auto rowsIn = static_cast<std::int64_t>(moments ? page.moments.size() : page.rows.size());
               std::optional<EditorAnswer> joined;
               if (held && paged_->answer.ready()) joined = spliced(paged_->answer, page);
               if (joined) {
                 paged_->answer = std::move(*joined);
               } else {
                 // Not only rows filed above: the rows are read afresh from this page on.
                 setAside(question, from);
                 paged_ = PagedRows{question, generation_, from, std::move(page), pageGeneration, main_.now()};
                 if (rowsIn < pageRows) {
                   const auto n = static_cast<std::int64_t>(moments ? paged_->answer.moments.size()
                                                                    : paged_->answer.rows.size());
                   paged_->answer.total = std::min(paged_->answer.total, from + n);
                 }
               }
               paged_->generation = generation_;
               paged_->storeGeneration = pageGeneration;
               paged_->behind = false;
               readPages(ask, restarts + 1, std::move(done));
             });
}

EditorAnswer EditorLiveStore::settled(const wire::TextBrowseAnswer& b, const EditorAsk& ask) {
  EditorAnswer out;
  out.ask = ask;
  out.state = {EditorAnswerState::Case::settled, {}};
  out.narrowed = b.narrowed;
  out.total = b.total;
  // A term the daemon found nothing to search in comes back unnarrowed, with every row:
  // that is no match for it, so the answer lists none (the standing counts still hold).
  out.unsearchable = !b.narrowed && !text::trimmed(ask.term).empty();
  if (out.unsearchable) out.total = 0;
  static const std::vector<wire::TextBrowseRow> none;
  const auto& listed = out.unsearchable ? none : b.rows;
  for (const auto& row : listed) {
    EditorMemoryHit hit;
    hit.memory.id = row.id;
    hit.memory.type = row.type;
    hit.memory.title = row.title;
    for (const auto& pair : row.filters) hit.memory.filters[pair.key] = label(pair.value);
    hit.memory.day = Instant(row.at);
    hit.scopeID = row.scope;
    hit.score = row.score;
    out.rows.push_back(std::move(hit));
  }
  for (const auto& kc : b.byKind) {
    if (const auto kind = editorKindFrom(kc.kind)) out.kindCounts[*kind] = kc.count;
  }
  const bool unfiltered = (ask.term.empty() || !b.narrowed) && ask.scopes.empty() && ask.filters.empty();
  bool changed = false;
  if (unfiltered) {
    if (ask.kind == EditorKind::memory) {
      std::vector<EditorCount> types;
      for (const auto& nc : b.byType) types.push_back({nc.name, nc.count, {}});
      changed = changed || types != memoryTypeCounts_;
      memoryTypeCounts_ = std::move(types);
      if (!ask.type) baselineTotal_ = b.total;
    }
    const auto moments = out.kindCounts.find(EditorKind::moment);
    if (moments != out.kindCounts.end()) {
      changed = changed || momentCount_ != moments->second;
      momentCount_ = moments->second;
    }
  }
  std::int64_t slice = baselineTotal_;
  if (ask.type) {
    for (const auto& c : memoryTypeCounts_) {
      if (c.name == *ask.type) {
        slice = c.count;
        break;
      }
    }
  }
  out.sliceTotal = std::max(slice, b.total);
  out.order = b.order ? memorySortFrom(*b.order).value_or(EditorMemorySort::newest) : EditorMemorySort::newest;
  if (out.unsearchable) {
    if (changed) announce();
    return out;
  }
  for (const auto& nc : b.byType) out.typeCounts.push_back({nc.name, nc.count, {}});
  for (const auto& nc : b.byScope) out.scopeCounts.push_back({nc.name, nc.count, {}});
  for (const auto& census : b.byFilter) {
    out.filterKeyCounts.push_back({census.key, census.count, {}});
    std::vector<EditorCount> groups;
    for (const auto& v : census.values) {
      const std::string name = label(v.value);
      auto found = std::find_if(groups.begin(), groups.end(), [&](const EditorCount& g) { return g.name == name; });
      if (found == groups.end()) {
        groups.push_back({name, v.count, {v.value}});
      } else {
        found->count += v.count;
        found->members.push_back(v.value);
      }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const EditorCount& a, const EditorCount& c) {
      if (a.count != c.count) return a.count > c.count;
      return a.name < c.name;
    });
    out.filterValueCounts[census.key] = std::move(groups);
  }
  if (ask.kind == EditorKind::moment) {
    for (const auto& row : b.rows) {
      EditorMoment m;
      m.id = row.id;
      m.at = Instant(row.at);
      m.title = row.title;
      m.bundle = row.app;
      m.abstract = row.abstract;
      m.score = row.score;
      m.passage = row.passage;
      m.files = row.files.value_or(std::vector<std::string>{});
      m.fileCount = row.fileCount.value_or(0);
      m.framed = row.framed;
      m.sessionTool = row.sessionTool;
      out.moments.push_back(std::move(m));
    }
  }
  if (changed) announce();
  return out;
}

void EditorLiveStore::noteStoreGeneration(EditorKind kind, const std::optional<std::int64_t>& generation) {
  if (!generation) return;
  const auto seen = storeSeen_.find(kind);
  const bool moved = seen != storeSeen_.end() && seen->second != *generation;
  storeSeen_[kind] = *generation;
  if (!moved) return;
  if (!following_) movedAt_ = main_.now();
  following_ = true;
  ++generation_;
  announce();
}

void EditorLiveStore::settleFollow() {
  if (!following_) return;
  // Posted behind what the answer set off (the faces' redraws are queued already).
  std::weak_ptr<bool> alive = alive_;
  main_.post([this, alive] {
    const auto live = alive.lock();
    if (!live || !*live || !following_ || inFlight_) return;
    following_ = false;
    const auto now = main_.now();
    lookAgainAt_ = now + (now - movedAt_);
  });
}

void EditorLiveStore::storeMoved(std::int64_t generation, bool held) {
  const bool heldChanged = toldHeld_ && *toldHeld_ != held;
  const bool firstTold = !toldHeld_;
  toldHeld_ = held;
  // Held (the terms taken back while the window is open): nothing read before stays on
  // show. A failed read keeps the last board and lists, as an outage should, so they are
  // let go here, before the faces read again and meet the hold.
  if (held && (heldChanged || firstTold)) forgetWhatWasServed();
  if (heldChanged) {
    // What may be served changed (the terms agreed, or taken back): every face reads
    // again, from the store's newest state.
    toldGeneration_.reset();
    load();
    return;
  }
  toldGeneration_ = generation;
  weighTold();
}

void EditorLiveStore::forgetWhatWasServed() {
  rootScope_ = EditorScope{};
  scopeBoard_.clear();
  boardRead_ = false;
  momentCount_.reset();
  meetingCount_.reset();
  meetings_ = std::vector<EditorMeeting>{};
  meetingsLoaded_ = false;
  memoryTypeCounts_.clear();
  modsBoard_.reset();
  modsLoaded_ = false;
  tiles_.clear();
  tileOrder_.clear();
  paged_.reset();
  whole_.reset();
  ++generation_;
  announce();
}

// The generation told is weighed as a look's answer is, at the same pace: while a run of
// changes is followed, once followBound has passed since it began; after one, not before
// lookAgainAt_. A load under way reads the newest state itself, so the generation told
// waits for it to end.
void EditorLiveStore::weighTold() {
  if (!toldGeneration_ || toldWaits_) return;
  const auto now = main_.now();
  auto at = now;
  if (!loaded_ || reloading_ || watchingStore_)
    at = now + std::chrono::duration_cast<Clock::duration>(storeWatchEvery);
  else if (following_ && now - movedAt_ < followBound)
    at = movedAt_ + followBound;
  else if (now < lookAgainAt_)
    at = lookAgainAt_;
  if (at > now) {
    toldWaits_ = true;
    std::weak_ptr<bool> alive = alive_;
    main_.postAfter(std::chrono::ceil<std::chrono::milliseconds>(at - now), [this, alive] {
      const auto live = alive.lock();
      if (!live || !*live) return;
      toldWaits_ = false;
      weighTold();
    });
    return;
  }
  following_ = false;
  const auto generation = *toldGeneration_;
  toldGeneration_.reset();
  noteStoreGeneration(EditorKind::memory, generation);
}

void EditorLiveStore::watchStore() {
  if (!loaded_ || reloading_ || watchingStore_) return;
  const auto now = main_.now();
  if (following_ && now - movedAt_ < followBound) return;
  following_ = false;
  if (now < lookAgainAt_) return;
  watchingStore_ = true;
  wire::ReadRequest::TextBrowse look;
  look.limit = 1;
  look.kind = std::string(rawValue(EditorKind::memory));
  serializedLeg(
      GatewayRequest(std::move(look)), Lane::later,
      [this](GatewayResponse response, LinkLeg leg) {
        report(leg, "read.textBrowse", std::nullopt);
        watchingStore_ = false;
        const auto* b = response.as<reply::TextBrowse>();
        if (!b || !b->value.ready) return;
        if (b->value.generation) {
          noteStoreGeneration(EditorKind::memory, b->value.generation);
        } else if (b->value.total != baselineTotal_) {
          // A daemon that serves no generation: the count of memories is the sign left.
          ++generation_;
          announce();
        }
      },
      readDeadline);
}

void EditorLiveStore::detail(const std::string& id, Done<std::optional<EditorMemoryDetail>> done) {
  wire::ReadRequest::Grab grab;
  grab.id = id;
  serializedLeg(GatewayRequest(std::move(grab)), Lane::now,
                [this, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
                  report(leg, "read.grab", std::nullopt);
                  const auto* thing = response.as<reply::Thing>();
                  if (!thing || !thing->value) {
                    done(std::nullopt);
                    return;
                  }
                  const wire::Card& card = *thing->value;
                  done(EditorMemoryDetail{card.id, card.why, card.snippet.value_or("")});
                },
                readDeadline);
}

// ---- loading ----------------------------------------------------------------------------------

EditorScope EditorLiveStore::tree(const std::vector<wire::ScopeBoardEntry>& entries) {
  std::map<std::string, EditorScope> nodes;
  std::map<std::string, std::vector<std::string>> children;
  nodes["/"] = EditorScope{};
  std::function<void(const std::string&)> ensure = [&](const std::string& path) {
    if (nodes.count(path)) return;
    std::string titleText = "/";
    for (const auto& piece : splitOn(path, "/", true)) titleText = piece;
    EditorScope node;
    node.id = path;
    node.title = titleText;
    nodes[path] = node;
    const std::size_t slash = path.rfind('/');
    const std::string parent = (slash == std::string::npos || slash == 0) ? "/" : path.substr(0, slash);
    ensure(parent);
    children[parent].push_back(path);
  };
  auto sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const wire::ScopeBoardEntry& a, const wire::ScopeBoardEntry& b) { return a.path < b.path; });
  for (const auto& e : sorted) {
    if (e.path != "/") ensure(e.path);
  }
  for (const auto& e : entries) {
    const auto found = nodes.find(e.path);
    if (found != nodes.end()) found->second.folderPaths = e.folders;
  }
  std::function<EditorScope(const std::string&)> build = [&](const std::string& path) {
    EditorScope node;
    const auto found = nodes.find(path);
    if (found != nodes.end()) {
      node = found->second;
    } else {
      node.id = node.title = path;
    }
    auto kids = children[path];
    std::sort(kids.begin(), kids.end());
    for (const auto& k : kids) node.children.push_back(build(k));
    return node;
  };
  return build("/");
}

std::vector<EditorScopeRow> EditorLiveStore::board(const std::vector<wire::ScopeBoardEntry>& entries) {
  std::vector<EditorScopeRow> out;
  for (const auto& e : entries) {
    EditorScopeRow row{e.path, e.folders, {}};
    for (const auto& k : e.kinds) row.kinds.push_back({k.kind, k.count, {}});
    out.push_back(std::move(row));
  }
  return out;
}

void EditorLiveStore::load(std::function<void()> done) {
  if (done) loadDone_.push_back(std::move(done));
  if (reloading_) {
    reloadAgain_ = true;
    return;
  }
  reloading_ = true;
  reloadAgain_ = false;
  runLoads();
}

void EditorLiveStore::runLoads() {
  loadOnce([this]() {
    if (reloadAgain_) {
      reloadAgain_ = false;
      runLoads();
      return;
    }
    reloading_ = false;
    auto finished = std::move(loadDone_);
    loadDone_.clear();
    for (auto& f : finished) f();
  });
}

void EditorLiveStore::loadOnce(std::function<void()> done) {
  const auto loadStart = main_.now();
  meetingsLoaded_ = false;
  modsLoaded_ = false;
  frameDoorOpen_ = true;
  storeSeen_.clear();  // the load reads everything again: its answers set what was seen
  announce();
  const auto legStart = main_.now();
  serializedLeg(GatewayRequest(wire::NotesRequest::ScopeBoard{}), Lane::now,
                [this, loadStart, legStart, done = std::move(done)](GatewayResponse response, LinkLeg leg) mutable {
                  report(leg, "notes.scopeBoard", std::nullopt);
                  std::optional<EditorScope> newRoot;
                  std::vector<EditorScopeRow> rows;
                  std::optional<std::string> scopeError;
                  if (const auto* sb = response.as<reply::ScopeBoard>()) {
                    newRoot = tree(sb->value);
                    rows = board(sb->value);
                  } else if (const auto* f = response.as<reply::Failure>()) {
                    scopeError = f->message;
                  } else {
                    scopeError = std::string(kScopeBoardNotUnderstood);
                  }
                  milestone("scopeBoard", legStart, loadStart);
                  const auto browseStart = main_.now();
                  EditorAsk baseline;
                  baseline.limit = 1;
                  // Read beside the faces' questions, not queued among them: a question
                  // asked after it would otherwise overtake it, and the load would take
                  // that for the index still building.
                  browsePage(baseline, 0, 1,
                             [this, loadStart, browseStart, newRoot = std::move(newRoot), rows = std::move(rows),
                              scopeError, done = std::move(done)](EditorAnswer answer, std::optional<std::int64_t>) mutable {
                    milestone("baselineBrowse", browseStart, loadStart);
                    std::optional<std::string> error;
                    bool warming = false;
                    switch (answer.state.kind) {
                      case EditorAnswerState::Case::settled: error = scopeError; break;
                      case EditorAnswerState::Case::pending:
                      case EditorAnswerState::Case::warming:
                        error = scopeError ? *scopeError : std::string(kIndexBuilding);
                        warming = true;
                        break;
                      case EditorAnswerState::Case::failed:
                        error = scopeError ? *scopeError : answer.state.message;
                        break;
                    }
                    // A board read while the index builds is still the board: the
                    // Scopes face shows it rather than "No scopes yet".
                    if (newRoot && warming) {
                      rootScope_ = std::move(*newRoot);
                      scopeBoard_ = std::move(rows);
                      boardRead_ = true;
                    }
                    if (error) {
                      loadError_ = error;
                      loaded_ = false;
                      ++generation_;
                      // Whether the index builds or the daemon is away or not answering,
                      // the faces read again once it can answer; Try again reads at once.
                      if (warming || ++failedLoads_ <= loadRetries) retryWhileWarming();
                      announce();
                      done();
                      return;
                    }
                    rootScope_ = std::move(*newRoot);
                    scopeBoard_ = std::move(rows);
                    boardRead_ = true;
                    warmingWait_ = warmingRetry;
                    failedLoads_ = 0;
                    const auto moments = answer.kindCounts.find(EditorKind::moment);
                    if (moments != answer.kindCounts.end()) momentCount_ = moments->second;
                    loadError_.reset();
                    loaded_ = true;
                    announce();
                    const auto meetingsStart = main_.now();
                    readMeetings([this, loadStart, meetingsStart, done = std::move(done)]() {
                      milestone("meetingList", meetingsStart, loadStart);
                      ++generation_;
                      announce();
                      done();
                    });
                  });
                },
                readDeadline);
}

void EditorLiveStore::retryWhileWarming() {
  if (warmingRetryDue_) return;
  warmingRetryDue_ = true;
  const auto wait = warmingWait_;
  warmingWait_ = std::min(warmingWait_ * 2, warmingRetryCap);
  std::weak_ptr<bool> alive = alive_;
  main_.postAfter(wait, [this, alive] {
    const auto live = alive.lock();
    if (!live || !*live) return;
    warmingRetryDue_ = false;
    load();
  });
}

void EditorLiveStore::readMeetings(std::function<void()> done) {
  if (loadingMeetings_) {
    meetingsAgain_ = true;
    done();
    return;
  }
  loadingMeetings_ = true;
  meetingsAgain_ = false;
  fetchMeetings([this, done = std::move(done)](EditorMeetingsResult result) {
    if (auto* list = std::get_if<std::vector<EditorMeeting>>(&result)) {
      meetingCount_ = static_cast<std::int64_t>(list->size());
      meetings_ = std::move(*list);
      meetingsError_.reset();
      meetingsLoaded_ = true;
    } else {
      meetingsError_ = std::get<EditorFailed>(result).message;
      meetingsLoaded_ = false;
    }
    loadingMeetings_ = false;
    announce();
    done();
    // A read asked for while this one ran may have wanted a meeting this one missed.
    if (meetingsAgain_) readMeetings([] {});
  });
}

void EditorLiveStore::loadMeetings() { readMeetings([] {}); }

void EditorLiveStore::watchMeetings() {
  if (watching_) return;
  watching_ = true;
  serializedLeg(GatewayRequest(wire::ReadRequest::MeetingLive{}), Lane::later,
                [this](GatewayResponse response, LinkLeg leg) {
                  report(leg, "read.meetingLive", std::nullopt);
                  watching_ = false;
                  const std::size_t listed = meetings_ ? meetings_->size() : 0;
                  if (const auto* flag = response.as<reply::Flag>()) {
                    if (meetingLive_ && !flag->value) {
                      // The meeting is listed once its lines are transcribed, a while
                      // after the call ended: the list is read on each look until then.
                      lookAfterEnd_ = kLooksAfterEnd;
                      listedAtEnd_ = listed;
                    }
                    meetingLive_ = flag->value;
                  }
                  if (lookAfterEnd_ == 0) return;
                  if (listed > listedAtEnd_) {
                    lookAfterEnd_ = 0;
                    return;
                  }
                  --lookAfterEnd_;
                  loadMeetings();
                });
}

// ---- the meeting list -------------------------------------------------------------------------

void EditorLiveStore::fetchMeetings(Done<EditorMeetingsResult> done) {
  serializedLeg(GatewayRequest(wire::ReadRequest::MeetingList{}), Lane::later,
                [this, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
                  report(leg, "read.meetingList", std::nullopt);
                  if (const auto* t = response.as<reply::Text>()) {
                    done(parseMeetingList(t->value));
                  } else if (const auto* f = response.as<reply::Failure>()) {
                    done(EditorFailed{f->message});
                  } else {
                    done(EditorFailed{std::string(kMeetingListNotUnderstood)});
                  }
                });
}

std::vector<EditorMeeting> EditorLiveStore::parseMeetingList(std::string_view text) {
  std::vector<EditorMeeting> out;
  for (const auto& line : splitOn(text, "\n", true)) {
    if (line.rfind("- ", 0) != 0) continue;
    const auto pieces = splitOn(std::string_view(line).substr(2), " \u00B7 ", false);
    if (pieces.size() != 5 && pieces.size() != 6) continue;
    EditorMeeting m;
    m.id = pieces[0];
    std::tie(m.day, m.from, m.to) = parseSpan(pieces[1]);
    m.duration = pieces[2];
    std::size_t speakerPiece = 3;
    const std::string& fourth = pieces[3];
    if (pieces.size() == 6 && !fourth.empty() && fourth.front() == '"' && fourth.back() == '"') {
      m.title = unquote(fourth);
      speakerPiece = 4;
    }
    if (m.title) m.titleSource = "model";
    m.speakers = parseSpeakers(pieces[speakerPiece]);
    m.lines = countOf(pieces[speakerPiece + 1]);
    out.push_back(std::move(m));
  }
  return out;
}

std::tuple<std::string, std::string, std::string> EditorLiveStore::parseSpan(std::string_view text) {
  const std::size_t space = text.find(' ');
  std::vector<std::string> halves;
  if (space != std::string_view::npos) {
    for (auto piece : {text.substr(0, space), text.substr(space + 1)}) {
      if (!piece.empty()) halves.emplace_back(piece);
    }
  } else if (!text.empty()) {
    halves.emplace_back(text);
  }
  if (halves.size() != 2) return {std::string(text), "", ""};
  const auto times = splitOn(halves[1], "\u2013", true);
  if (times.size() == 2) return {halves[0], times[0], times[1]};
  return {halves[0], halves[1], ""};
}

std::optional<std::string> EditorLiveStore::unquote(std::string_view text) {
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (inner.empty()) return std::nullopt;
    return std::string(inner);
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> EditorLiveStore::parseSpeakers(std::string_view text) {
  if (text == "no named speakers" || text == "1 unnamed guest") return {};
  // "2 unnamed guests", "3 unnamed guests", ...: voices the diarizer split but nobody named.
  constexpr std::string_view guests = " unnamed guests";
  if (text.size() > guests.size() && text.ends_with(guests) &&
      std::all_of(text.begin(), text.end() - guests.size(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  return splitOn(text, ", ", true);
}

// ---- transcripts ------------------------------------------------------------------------------

void EditorLiveStore::transcript(const std::string& meeting, Done<EditorTranscriptResult> done) {
  wire::ReadRequest::MeetingTranscript request;
  request.id = meeting;
  serializedLeg(GatewayRequest(std::move(request)), Lane::now,
                [this, meeting, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
                  report(leg, "read.meetingTranscript", std::nullopt);
                  if (const auto* t = response.as<reply::Transcript>()) {
                    EditorTranscript words{t->value.meeting, t->value.title, t->value.titleSource, t->value.who, {}};
                    for (const auto& row : t->value.lines) {
                      words.lines.push_back({row.rowid, row.speaker, row.text, row.witness, row.at});
                    }
                    done(EditorTranscriptWords{std::move(words)});
                  } else if (const auto* f = response.as<reply::Failure>()) {
                    if (f->message.rfind("no transcript", 0) == 0) {
                      done(EditorTranscriptWords{EditorTranscript{meeting, std::nullopt, std::nullopt, {}, {}}});
                    } else {
                      done(EditorFailed{f->message});
                    }
                  } else {
                    done(EditorFailed{std::string(kNotUnderstood)});
                  }
                });
}

void EditorLiveStore::deleteLine(const std::string& meeting, std::int64_t rowid, const std::string& witness,
                                 Done<EditorLineDelete> done) {
  wire::ControlRequest::DeleteUtterance request;
  request.meeting = meeting;
  request.rowid = rowid;
  request.witness = witness;
  serializedLeg(
      GatewayRequest(std::move(request)), Lane::now,
      [this, meeting, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
        report(leg, "control.deleteUtterance", std::nullopt);
        if (const auto* f = response.as<reply::Failure>()) {
          done(EditorFailed{f->message});
        } else if (const auto* u = response.as<reply::Unimplemented>()) {
          done(EditorFailed{"This build of Quorvan has no " + u->verb + " door."});
        } else if (const auto* d = response.as<reply::LineDelete>()) {
          if (d->value != wire::LineDeleteOutcome::deleted) {
            done(EditorLineRefused{});
            return;
          }
          ++generation_;
          announce();
          transcript(meeting, [this, meeting, done](EditorTranscriptResult first) {
            if (auto* w = std::get_if<EditorTranscriptWords>(&first)) {
              done(EditorLineDeleted{std::move(w->transcript)});
              return;
            }
            transcript(meeting, [done](EditorTranscriptResult second) {
              if (auto* w = std::get_if<EditorTranscriptWords>(&second)) {
                done(EditorLineDeleted{std::move(w->transcript)});
              } else {
                done(EditorLineDeleted{std::nullopt});
              }
            });
          });
        } else {
          done(EditorFailed{std::string(kDeleteNotUnderstood)});
        }
      });
}

// ---- thumbnails -------------------------------------------------------------------------------

void EditorLiveStore::showTiles(const std::vector<std::int64_t>& keys) {
  wanted_.clear();
  for (auto k : keys) {
    if (!tiles_.count(k)) wanted_.push_back(k);
  }
  if (wanted_.empty() || fetching_) return;
  fetching_ = true;
  drainTiles();
}

void EditorLiveStore::drainTiles() {
  while (!wanted_.empty() && tiles_.count(wanted_.front())) wanted_.pop_front();
  if (wanted_.empty()) {
    fetching_ = false;
    return;
  }
  const std::int64_t key = wanted_.front();
  wanted_.pop_front();
  fetchTile(key, [this, key](EditorTile tile) {
    remember(key, std::move(tile));
    drainTiles();
  });
}

void EditorLiveStore::fetchTile(std::int64_t key, Done<EditorTile> done) {
  wire::ReadRequest::GetThumbnail thumb;
  thumb.momentID = key;
  serializedLeg(GatewayRequest(thumb), Lane::later, [this, key, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
    report(leg, "read.getThumbnail", std::nullopt);
    if (const auto* image = response.as<reply::Image>()) {
      if (auto bytes = wire::base64Decode(image->base64)) {
        done(EditorTileImage{std::string(bytes->begin(), bytes->end())});
        return;
      }
    }
    if (!frameDoorOpen_) {
      done(EditorTileNone{});
      return;
    }
    wire::ReadRequest::GetScreen screen;
    screen.momentID = key;
    serializedLeg(GatewayRequest(screen), Lane::later, [this, done](GatewayResponse screenReply, LinkLeg screenLeg) {
      report(screenLeg, "read.getScreen", std::nullopt);
      if (screenReply.as<reply::Unimplemented>()) {
        frameDoorOpen_ = false;
        done(EditorTileNone{});
      } else if (const auto* image = screenReply.as<reply::Image>()) {
        if (auto bytes = wire::base64Decode(image->base64)) {
          done(EditorTileImage{std::string(bytes->begin(), bytes->end())});
        } else {
          done(EditorTileNone{});
        }
      } else {
        done(EditorTileNone{});
      }
    });
  });
}

void EditorLiveStore::remember(std::int64_t key, EditorTile tile) {
  if (!tiles_.count(key)) tileOrder_.push_back(key);
  tiles_[key] = std::move(tile);
  while (tileOrder_.size() > tileCacheLimit) {
    tiles_.erase(tileOrder_.front());
    tileOrder_.pop_front();
  }
  announce();
}

// ---- the mods board ---------------------------------------------------------------------------

namespace {
constexpr std::string_view kModsNotUnderstood =
    "Quorvan answered the mods board with something this mod does not understand.";
}

void EditorLiveStore::loadMods() {
  if (modsLoaded_ || loadingMods_) return;
  readMods();
}

void EditorLiveStore::readMods() {
  if (loadingMods_) return;
  loadingMods_ = true;
  serializedLeg(GatewayRequest(wire::ReadRequest::ModBoard{}), Lane::now, [this](GatewayResponse response, LinkLeg leg) {
    report(leg, "read.modBoard", std::nullopt);
    if (const auto* b = response.as<reply::ModBoard>()) {
      modsBoard_ = board(b->value);
      modsError_.reset();
      modsLoaded_ = true;
    } else if (response.as<reply::Unimplemented>()) {
      modsError_ = std::string(olderDaemonMods);
    } else if (const auto* f = response.as<reply::Failure>()) {
      // A daemon older than the board cannot even read the question.
      modsError_ = f->message == wire::GatewayWire::malformedRequest ? std::string(olderDaemonMods) : f->message;
    } else {
      modsError_ = std::string(kModsNotUnderstood);
    }
    loadingMods_ = false;
    announce();
  });
}

EditorModsBoard EditorLiveStore::board(const wire::ModBoardAnswer& answer) {
  EditorModsBoard out;
  for (const auto& m : answer.mods) {
    EditorInstalledMod mod{m.slug, m.scope, m.rev, m.hint, m.files, {}, m.unsandboxed.value_or(false)};
    for (const auto& b : m.behaviors) {
      mod.behaviors.push_back({b.name, b.trigger, b.wake, b.tools, b.maxMutations, b.laneState});
    }
    out.mods.push_back(std::move(mod));
  }
  for (const auto& r : answer.rejected) out.rejected.push_back({r.slug, r.scope, r.behavior, r.reason});
  if (answer.runEnvironment) out.runEnvironment = *answer.runEnvironment;
  if (answer.runReach) out.runReach = *answer.runReach;
  if (answer.runSandboxTrouble) out.runSandboxTrouble = *answer.runSandboxTrouble;
  for (const auto& r : answer.runs) {
    out.runs.push_back({r.mod, r.behavior, r.scope, r.trigger, Instant(r.startedAt), Instant(r.endedAt), r.exit,
                        r.turns, EditorRunOutcome::from(r.outcome), r.outputPath, r.report, r.mutations, r.detail,
                        r.id});
  }
  return out;
}

namespace {
constexpr std::string_view kReportNotUnderstood =
    "Quorvan answered for the run's report with something this mod does not understand.";
}

void EditorLiveStore::modRunReport(std::int64_t run, Done<EditorRunReport> done) {
  serializedLeg(
      GatewayRequest(wire::ReadRequest::ModRunReport{run}), Lane::now,
      [this, done](GatewayResponse response, LinkLeg leg) {
        report(leg, "read.modRunReport", std::nullopt);
        done(runReport(response));
      },
      readDeadline);
}

EditorRunReport EditorLiveStore::runReport(const GatewayResponse& response) {
  EditorRunReport out;
  if (const auto* t = response.as<reply::Text>()) {
    out.report = t->value;
  } else if (response.as<reply::Unimplemented>()) {
    out.error = std::string(olderDaemonReport);
  } else if (const auto* f = response.as<reply::Failure>()) {
    // A daemon older than the read cannot even read the question.
    out.error = f->message == wire::GatewayWire::malformedRequest ? std::string(olderDaemonReport) : f->message;
  } else {
    out.error = std::string(kReportNotUnderstood);
  }
  return out;
}

// ---- the rules picture ------------------------------------------------------------------------

namespace {
constexpr std::string_view kRulesCardNotUnderstood =
    "Quorvan answered the rules card with something this mod does not understand.";
constexpr std::string_view kWriteNotUnderstood = "Quorvan answered the write with something this mod does not understand.";
}  // namespace

void EditorLiveStore::takeCard(EditorRulesPicture& picture, const std::string& scope, const GatewayResponse& response) {
  if (const auto* card = response.as<reply::RulesCard>()) {
    if (card->scope == scope) {
      picture.card = EditorRulesCard::parse(card->scope, card->card);
    } else {
      picture.gap = EditorRulesGap::scopeMismatch(scope, card->scope);
    }
  } else if (response.as<reply::StandingWalk>()) {
    picture.gap = EditorRulesGap::nothingCompiled(scope);
  } else if (const auto* f = response.as<reply::Failure>()) {
    picture.gap = EditorRulesGap::failed(f->message);
  } else {
    picture.gap = EditorRulesGap::failed(std::string(kRulesCardNotUnderstood));
  }
}

void EditorLiveStore::takeStack(EditorRulesPicture& picture, const std::string& scope, const GatewayResponse& response) {
  if (const auto* walk = response.as<reply::StandingWalk>()) {
    if (!walk->value) {
      picture.stack = EditorRulesStack{scope, {}, 0};
      return;
    }
    if (walk->value->path != scope) {
      if (picture.card) picture.gap = EditorRulesGap::scopeMismatch(scope, walk->value->path);
      return;
    }
    EditorRulesStack stack{walk->value->path, {}, walk->value->overflow};
    for (const auto& level : walk->value->levels) {
      EditorRulesStack::Level out{level.path, {}};
      for (const auto& rule : level.rules) out.rules.push_back({"", rule, level.path});
      stack.levels.push_back(std::move(out));
    }
    picture.stack = std::move(stack);
  } else if (const auto* f = response.as<reply::Failure>()) {
    if (picture.card) picture.gap = EditorRulesGap::failed(f->message);
  }
}

std::vector<EditorRuleFileGroup> EditorLiveStore::groupsOf(const EditorAnswer& answer, bool legacyIsDark) {
  std::vector<std::pair<EditorRuleLine, std::map<std::string, std::string>>> rules;
  for (const auto& hit : answer.rows) rules.push_back({{hit.memory.id, hit.memory.title, hit.scopeID}, hit.memory.filters});
  return EditorRulesFiles::grouped(rules, legacyIsDark);
}

void EditorLiveStore::countFiledRules(EditorRulesCard& card, const std::vector<EditorRuleFileGroup>& filed,
                                      const std::string& scope) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& group : filed) {
    if (group.tier != EditorRuleTier::file) continue;
    for (const auto& rule : group.rules) {
      if (rule.scope == scope) ++counts[group.name];
    }
  }
  for (auto& entry : card.files) {
    const auto found = counts.find(entry.name);
    if (entry.scope == scope && found != counts.end() && found->second > 0) {
      entry.ruleCount = found->second;
    } else {
      entry.ruleCount.reset();
    }
  }
}

void EditorLiveStore::filedRules(const std::string& scope, bool legacyIsDark, Done<std::vector<EditorRuleFileGroup>> done) {
  EditorAsk ask;
  ask.type = "rule";
  ask.kind = EditorKind::memory;
  if (scope != "/") ask.scopes = {scope};
  ask.limit = 500;
  ask.offset = 0;
  query(ask, [legacyIsDark, done = std::move(done)](EditorAnswer answer) { done(groupsOf(answer, legacyIsDark)); });
}

void EditorLiveStore::rulesPicture(const std::string& scope, Done<EditorRulesPicture> done) {
  std::weak_ptr<bool> alive = alive_;
  if (!rootScope_.find(scope)) {
    // Nothing is asked about a scope the board does not carry; what is filed there still shows.
    filedRules(scope, false, [scope, done = std::move(done)](std::vector<EditorRuleFileGroup> groups) {
      EditorRulesPicture picture;
      picture.filed = std::move(groups);
      picture.gap = EditorRulesGap::unaddressableScope(scope);
      done(std::move(picture));
    });
    return;
  }
  auto standing = [&scope](bool card) {
    wire::ReadRequest::StandingRules ask;
    ask.card = card;
    ask.scope = scope;
    return GatewayRequest(std::move(ask));
  };
  serializedLeg(standing(true), Lane::now,
                [this, scope, stackAsk = standing(false), done = std::move(done)](GatewayResponse cardReply,
                                                                                  LinkLeg cardLeg) mutable {
                  report(cardLeg, "read.standingRules", std::nullopt);
                  EditorRulesPicture picture;
                  takeCard(picture, scope, cardReply);
                  serializedLeg(
                      std::move(stackAsk), Lane::now,
                      [this, scope, picture = std::move(picture), done = std::move(done)](GatewayResponse stackReply,
                                                                                         LinkLeg stackLeg) mutable {
                        report(stackLeg, "read.standingRules", std::nullopt);
                        takeStack(picture, scope, stackReply);
                        const bool dark = picture.card && picture.card->isNewShape();
                        filedRules(scope, dark,
                                   [scope, picture = std::move(picture),
                                    done = std::move(done)](std::vector<EditorRuleFileGroup> groups) mutable {
                                     picture.filed = std::move(groups);
                                     if (picture.card) countFiledRules(*picture.card, picture.filed, scope);
                                     done(std::move(picture));
                                   });
                      });
                });
}

// ---- writes -----------------------------------------------------------------------------------

std::string EditorLiveStore::illegalFileName(const std::string& name) {
  return "\u201C" + name +
         "\u201D isn\u2019t a legal rules-file name: one lowercase word, letters, "
         "digits and dashes, no leading or trailing dash, and not one of the reserved "
         "words. It becomes a filename and a card attribute.";
}

void EditorLiveStore::write(GatewayRequest request, Done<EditorWriteOutcome> done) {
  const std::string verbText = verb(request);
  serializedLeg(request, Lane::now,
                [this, request, verbText, done = std::move(done)](GatewayResponse response, LinkLeg leg) mutable {
                  report(leg, verbText, std::nullopt);
                  std::optional<EditorWriteOutcome> wrote;
                  if (const auto* t = response.as<reply::Text>()) {
                    wrote = EditorWriteOutcome::wrote(t->value);
                  } else if (const auto* n = response.as<reply::NoteID>()) {
                    wrote = EditorWriteOutcome::wrote("Saved " + n->id + ".");
                  } else if (const auto* u = response.as<reply::Unimplemented>()) {
                    done(EditorWriteOutcome::refused("This build of Quorvan has no " + u->verb + " door."));
                    return;
                  } else if (const auto* f = response.as<reply::Failure>()) {
                    done(EditorWriteOutcome::refused(f->message));
                    return;
                  } else {
                    done(EditorWriteOutcome::refused(std::string(kWriteNotUnderstood)));
                    return;
                  }
                  // Our own write: the reads it sets off adopt the daemon's new generation.
                  storeSeen_.clear();
                  ++generation_;
                  announce();
                  refreshBoards(request, [done = std::move(done), outcome = std::move(*wrote)]() { done(outcome); });
                });
}

void EditorLiveStore::refreshBoards(const GatewayRequest& accepted, std::function<void()> done) {
  const auto* notes = std::get_if<wire::NotesRequest>(&accepted.value);
  if (notes && std::holds_alternative<wire::NotesRequest::Write>(notes->value)) {
    // The settled answer republishes the type counts and the totals; the answer itself is not needed.
    EditorAsk baseline;
    baseline.limit = 1;
    query(baseline, [done = std::move(done)](EditorAnswer) { done(); });
    const auto& w = std::get<wire::NotesRequest::Write>(notes->value);
    if (w.type == "rule") readAfterRuleCompile();
  } else if (notes && std::holds_alternative<wire::NotesRequest::Patch>(notes->value)) {
    readAfterRuleCompile();  // the editor patches rule lines only
    done();
  } else if (notes && std::holds_alternative<wire::NotesRequest::MapPath>(notes->value)) {
    reloadScopeBoard(std::move(done));
  } else {
    done();
  }
}

void EditorLiveStore::readAfterRuleCompile() {
  std::weak_ptr<bool> alive = alive_;
  for (const auto delay : ruleCompileReads) {
    main_.postAfter(delay, [this, alive] {
      const auto live = alive.lock();
      if (!live || !*live) return;
      ++generation_;
      announce();
    });
  }
}

void EditorLiveStore::refreshScopeBoard() {
  if (reloading_) return;  // a load reads the board itself
  if (readingBoard_) {
    // Asked while a read runs: that read may have been sent before what the asker wants
    // to see (a move applied since), so the board is read once more after it.
    boardAgain_ = true;
    return;
  }
  readingBoard_ = true;
  reloadScopeBoard([this] {
    readingBoard_ = false;
    if (std::exchange(boardAgain_, false)) refreshScopeBoard();
  });
}

void EditorLiveStore::reloadScopeBoard(std::function<void()> done) {
  serializedLeg(GatewayRequest(wire::NotesRequest::ScopeBoard{}), Lane::now,
                [this, done = std::move(done)](GatewayResponse response, LinkLeg leg) {
                  report(leg, "notes.scopeBoard", std::nullopt);
                  // Any other reply keeps the board as it was; the write itself is done either way.
                  if (const auto* sb = response.as<reply::ScopeBoard>()) {
                    rootScope_ = tree(sb->value);
                    scopeBoard_ = board(sb->value);
                    boardRead_ = true;
                    announce();
                  }
                  done();
                },
                readDeadline);
}

void EditorLiveStore::editRuleLine(const std::string& id, const std::string& from, const std::string& to,
                                   Done<EditorWriteOutcome> done) {
  wire::NotesRequest::Patch patch;
  patch.id = id;
  patch.field = "text";
  patch.find = from;
  patch.replace = to;
  patch.replaceAll = false;
  write(GatewayRequest(std::move(patch)), std::move(done));
}

void EditorLiveStore::addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
                              const std::string& scope, Done<EditorWriteOutcome> done) {
  if (placement.file && !EditorRulesFiles::normalizedName(*placement.file)) {
    done(EditorWriteOutcome::refused(illegalFileName(*placement.file)));
    return;
  }
  wire::NotesRequest::Write note;
  note.text = text;
  note.why = why;
  note.writer = "quorvan-editor";
  note.type = "rule";
  note.path = scope;
  // The name travels as typed; the daemon and the card agree on its normal form.
  if (placement.file) note.filters = wire::FilterMap{{"rules-file", wire::FilterValue::string(*placement.file)}};
  write(GatewayRequest(std::move(note)), std::move(done));
}

void EditorLiveStore::mapFolder(const std::string& folder, const std::string& scope, Done<EditorWriteOutcome> done) {
  write(GatewayRequest(wire::NotesRequest::MapPath{folder, scope}), std::move(done));
}

}  // namespace quorvan::editor
