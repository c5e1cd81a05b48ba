// The memory editor's faceted browse over the text index, and the index's audit. Pages
// of moments are enriched from the store: which moments have a screen frame, the
// agent-session details of transcript moments, and a short passage around the term.
// Every enrichment read is optional: its failure leaves its fields empty.
#include <algorithm>
#include <cmath>
#include <exception>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::daemon {

namespace {

using Reply = wire::GatewayResponse;

// The page's ids that are numbers, with the number of each; other ids never reach the store.
struct ParsedIds {
  std::vector<std::int64_t> numbers;
  std::vector<std::pair<std::string, std::int64_t>> parsed;  // page order
  std::vector<std::string> unparsed;
};

ParsedIds parse(const std::vector<std::string>& ids) {
  ParsedIds out;
  for (const auto& id : ids) {
    if (auto n = engine::parseDecimalInt64(id)) {
      out.parsed.emplace_back(id, *n);
      if (std::find(out.numbers.begin(), out.numbers.end(), *n) == out.numbers.end()) out.numbers.push_back(*n);
    } else {
      out.unparsed.push_back(id);
    }
  }
  return out;
}

// A store read whose failure leaves its answer empty.
template <class F>
auto optionalRead(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

bool isLetterOrNumber(char32_t c) {
  const int cat = text::category(c);
  constexpr int decimalDigit = 9, letterNumber = 10, otherNumber = 11;  // ICU's general categories
  return text::isLetter(c) || cat == decimalDigit || cat == letterNumber || cat == otherNumber;
}

// The user-visible characters [from, to) of a text split into characters.
std::string headCharacters(const std::vector<std::string>& clusters, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < clusters.size(); ++i) out += clusters[i];
  return out;
}

std::string clockText(double seconds) {
  // Formatting is stateless here; one pattern and the current zone serve every request.
  return engine::DateFormat::format(seconds, "yyyy-MM-dd HH:mm");
}

}  // namespace

Reply GatewayRead::textIndexAudit(bool reindex) const {
  if (!textIndex) return wire::reply::Unimplemented{std::string(wire::ReadRequest::TextIndexAudit::verb)};
  auto audit = textIndex->audit(reindex);
  auto count = [&](engine::TextKind kind) {
    auto it = audit.byKind.find(kind);
    return it == audit.byKind.end() ? std::int64_t{0} : it->second;
  };
  wire::TextIndexAuditAnswer answer;
  answer.ready = audit.ready;
  answer.rows = audit.rows;
  answer.memories = count(engine::TextKind::memory);
  answer.moments = count(engine::TextKind::moment);
  answer.meetings = count(engine::TextKind::meeting);
  answer.pending = audit.pending;
  answer.added = audit.added;
  answer.removed = audit.removed;
  answer.megabytes = audit.bytes / (1024 * 1024);
  return wire::reply::TextIndexAudit{{answer}};
}

Reply GatewayRead::textBrowse(const wire::ReadRequest::TextBrowse& r) const {
  const Reply warming = wire::reply::TextBrowse{{wire::TextBrowseAnswer::warming()}};
  if (!textIndex) return warming;
  const std::string term = r.term.value_or("");
  const engine::TextKind page =
      r.kind ? engine::TextKinds::fromRawValue(*r.kind).value_or(engine::TextKind::memory) : engine::TextKind::memory;
  const auto needles = recall::BrowseIndex::needles(term, recall::BrowseDrift::none);
  const auto asked = r.order ? recall::BrowseOrders::fromRawValue(*r.order) : std::nullopt;
  const auto order = recall::BrowseOrders::defaulting(asked, !needles.empty());
  recall::BrowseIndex::Picks picks;
  for (const auto& pair : r.filters) picks[pair.key].push_back(engine::FilterValue{pair.value.value});

  // The generation of the paged kind's rows, read before the page, so the page is never
  // older than the generation it carries: a change published in between costs the
  // reader one more read, never a missed change. Only the paged kind's: the capture's
  // steady moments do not make a memories list read itself again.
  std::int64_t generation = 0;
  const auto generations = textIndex->generationsAtRead();
  if (const auto found = generations.find(std::string(engine::TextKinds::rawValue(page))); found != generations.end())
    generation = found->second;

  auto browse = textIndex->browse(term, textIndex->maintainedKinds(), page, r.type, r.scopes, picks,
                                  std::clamp<std::int64_t>(r.limit.value_or(browseLimit), 0, recall::BrowseIndex::maxPageRows),
                                  std::clamp<std::int64_t>(r.offset, 0, recall::BrowseIndex::maxOffset), order);
  if (!browse) return warming;

  std::set<std::string> framed;
  std::map<std::string, TranscriptDetails> details;
  std::map<std::string, std::string> passages;
  if (page == engine::TextKind::moment) {
    std::vector<std::string> ids;
    for (const auto& hit : browse->page) ids.push_back(hit.row.id);
    framed = framedRows(ids);
    details = transcriptCards(ids, framed);
    if (!needles.empty()) passages = momentPassages(ids, needles);
  }

  wire::TextBrowseAnswer answer;
  answer.ready = true;
  answer.total = browse->total;
  for (const auto& hit : browse->page) {
    const auto& row = hit.row;
    wire::TextBrowseRow out;
    out.id = row.id;
    out.type = row.type;
    out.scope = row.scope;
    out.title = !row.title.empty() ? row.title : !row.text.empty() ? row.text : clockText(row.at.seconds);
    out.at = row.at.seconds;
    for (const auto& [key, value] : row.filters) out.filters.push_back(wire::FilterPair{key, {value.value}});
    out.score = wire::TextBrowseRow::clampScore(hit.score);
    if (auto d = details.find(row.id); d != details.end()) {
      out.app = d->second.bundle;
      out.abstract = d->second.abstract;
      out.files = d->second.files;
      out.fileCount = d->second.fileCount;
      out.sessionTool = d->second.tool;
    }
    if (auto p = passages.find(row.id); p != passages.end()) out.passage = p->second;
    out.framed = page != engine::TextKind::moment || framed.contains(row.id);
    answer.rows.push_back(std::move(out));
  }
  for (const auto& [name, count] : browse->byType) answer.byType.push_back({name, count});
  for (const auto& [name, count] : browse->byScope) answer.byScope.push_back({name, count});
  for (const auto& [kind, count] : browse->byKind) answer.byKind.push_back({kind, count, std::nullopt});
  for (const auto& key : browse->byFilter) {
    wire::FilterKeyCensus census{key.key, key.count, {}};
    for (const auto& v : key.values) census.values.push_back({wire::FilterValue{v.value.value}, v.count});
    answer.byFilter.push_back(std::move(census));
  }
  answer.order = std::string(recall::BrowseOrders::rawValue(browse->order));
  answer.narrowed = browse->narrowed;
  answer.generation = generation;
  return wire::reply::TextBrowse{{std::move(answer)}};
}

std::set<std::string> GatewayRead::framedRows(const std::vector<std::string>& ids) const {
  const std::set<std::string> all(ids.begin(), ids.end());
  auto parsed = parse(ids);
  if (parsed.numbers.empty() || !reader) return all;
  std::set<std::int64_t> framedNumbers;
  try {
    framedNumbers = reader->framedMoments(parsed.numbers);
  } catch (const std::exception&) {
    return all;  // unknown: every row keeps its frame link
  }
  std::set<std::string> out(parsed.unparsed.begin(), parsed.unparsed.end());
  for (const auto& [id, n] : parsed.parsed) {
    if (framedNumbers.contains(n)) out.insert(id);
  }
  return out;
}

std::map<std::string, GatewayRead::TranscriptDetails> GatewayRead::transcriptCards(
    const std::vector<std::string>& ids, const std::set<std::string>& framed) const {
  auto parsed = parse(ids);
  if (parsed.numbers.empty() || !reader) return {};
  auto bundles = optionalRead([&] { return reader->momentWindowBundles(parsed.numbers); });
  std::vector<std::int64_t> unframed;
  for (const auto& [id, n] : parsed.parsed) {
    if (!framed.contains(id) && std::find(unframed.begin(), unframed.end(), n) == unframed.end()) unframed.push_back(n);
  }
  std::map<std::int64_t, std::string> agentTools;
  if (!unframed.empty()) agentTools = optionalRead([&] { return reader->momentAgentTools(unframed); });

  struct Described {
    std::string id;
    std::int64_t number;
    std::optional<std::string> pseudoBundle;
    std::string tool;
  };
  std::vector<Described> described;
  for (const auto& [id, n] : parsed.parsed) {
    std::optional<std::string> pseudo;
    std::optional<std::string> tool;
    if (auto b = bundles.find(n); b != bundles.end()) {
      if ((tool = engine::TranscriptIdentity::tool(b->second))) pseudo = b->second;
    }
    if (!tool && !framed.contains(id)) {
      if (auto t = agentTools.find(n); t != agentTools.end()) tool = t->second;
    }
    if (tool) described.push_back({id, n, pseudo, *tool});
  }
  if (described.empty()) return {};
  std::vector<std::int64_t> numbers;
  for (const auto& d : described) {
    if (std::find(numbers.begin(), numbers.end(), d.number) == numbers.end()) numbers.push_back(d.number);
  }
  auto texts = optionalRead([&] { return reader->cleanTextHeads(numbers, static_cast<std::int64_t>(abstractCap) + 1); });
  auto files = optionalRead([&] { return reader->momentFiles(numbers); });

  std::map<std::string, TranscriptDetails> out;
  std::size_t spent = 0;
  for (const auto& d : described) {
    TranscriptDetails entry;
    entry.tool = d.tool;
    entry.bundle = d.pseudoBundle;
    if (auto t = texts.find(d.number); t != texts.end()) {
      auto clusters = text::graphemes(text::trimmed(t->second));
      if (!clusters.empty()) {
        const std::size_t kept = std::min(clusters.size(), abstractCap);
        if (spent + kept <= abstractBudget) {
          entry.abstract = headCharacters(clusters, 0, kept);
          spent += kept;
        }
      }
    }
    if (auto f = files.find(d.number); f != files.end() && !f->second.empty()) {
      entry.files = std::vector<std::string>(f->second.begin(),
                                             f->second.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(f->second.size(), filesShown)));
      entry.fileCount = static_cast<std::int64_t>(f->second.size());
    }
    out.emplace(d.id, std::move(entry));
  }
  return out;
}

std::map<std::string, std::string> GatewayRead::momentPassages(const std::vector<std::string>& ids,
                                                               const std::vector<std::string>& needles) const {
  const std::vector<std::string> head(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(ids.size(), passagePages)));
  auto parsed = parse(head);
  if (parsed.numbers.empty() || needles.empty() || !reader) return {};
  std::map<std::int64_t, std::string> texts;
  try {
    texts = reader->cleanTextHeads(parsed.numbers, passageHead);
  } catch (const std::exception&) {
    return {};
  }
  std::map<std::string, std::string> out;
  for (const auto& [id, n] : parsed.parsed) {
    auto t = texts.find(n);
    if (t == texts.end()) continue;
    if (auto p = passage(t->second, needles)) out.emplace(id, std::move(*p));
  }
  return out;
}

std::optional<std::string> GatewayRead::passage(std::string_view text, const std::vector<std::string>& needles) {
  const auto clusters = text::graphemes(text);
  std::vector<std::string> folded;
  folded.reserve(clusters.size());
  for (const auto& c : clusters) folded.push_back(text::lower(c));

  std::vector<std::vector<std::string>> ordered;
  for (const auto& n : needles) ordered.push_back(text::graphemes(text::lower(n)));
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

  for (const auto& needle : ordered) {
    if (needle.empty() || needle.size() > folded.size()) continue;
    std::size_t from = 0;
    while (from + needle.size() <= folded.size()) {
      auto hit = std::search(folded.begin() + static_cast<std::ptrdiff_t>(from), folded.end(), needle.begin(),
                             needle.end());
      if (hit == folded.end()) break;
      const std::size_t start = static_cast<std::size_t>(hit - folded.begin());
      const std::size_t end = start + needle.size();
      bool counts = start == 0;
      if (!counts) {
        auto before = text::scalars(clusters[start - 1]);
        counts = before.empty() || !isLetterOrNumber(before.front());
      }
      if (!counts) {
        from = end;
        continue;
      }
      const std::size_t first = start > passageReach ? start - passageReach : 0;
      const std::size_t last = std::min(clusters.size(), end + passageReach);
      std::string body = headCharacters(clusters, first, last);
      std::replace(body.begin(), body.end(), '\n', ' ');
      std::string out(text::trimmed(body, text::Trim::spacesAndTabs));
      if (first > 0) out = "\u2026" + out;
      if (last < clusters.size()) out += "\u2026";
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace quorvan::daemon
