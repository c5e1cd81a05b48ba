#include "QuorvanEditorFaces/EditorScopesModel.h"

#include <algorithm>
#include <cstdio>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::editor {

namespace {

std::vector<std::string_view> pathPieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto at = path.find('/', start);
    auto piece = path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Control characters written as Python escapes; everything else as it is.
std::string escapedControls(std::string_view value, bool quoting) {
  std::string out;
  for (unsigned char c : value) {
    if (quoting && (c == '\\' || c == '"')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string comment(std::string_view value) { return escapedControls(value, false); }

}  // namespace

std::string pythonQuoted(std::string_view value) { return "\"" + escapedControls(value, true) + "\""; }

std::int64_t memoryCount(const EditorScopeRow& row) {
  std::int64_t n = 0;
  for (const auto& k : row.kinds) n += k.count;
  return n;
}

std::int64_t depth(const EditorScopeRow& row) { return static_cast<std::int64_t>(pathPieces(row.path).size()); }

std::vector<EditorScopeRow> directoryOrdered(std::vector<EditorScopeRow> rows) {
  // UTF-8 byte order is Unicode scalar order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return rows;
}

std::int64_t treeIndent(const std::vector<EditorScopeRow>& board, const EditorScopeRow& row) {
  std::int64_t n = 0;
  for (const auto& other : board)
    if (other.path != row.path && EditorScopePaths::inScope(row.path, other.path)) ++n;
  return n;
}

std::vector<EditorScopeRow> subtree(const std::vector<EditorScopeRow>& rows, std::string_view scope) {
  std::vector<EditorScopeRow> out;
  for (const auto& r : rows)
    if (EditorScopePaths::inScope(r.path, scope)) out.push_back(r);
  return out;
}

namespace EditorScopePaths {

std::string parent(std::string_view path) {
  if (path == "/") return "/";
  auto at = path.rfind('/');
  if (at == std::string_view::npos || at == 0) return "/";
  return std::string(path.substr(0, at));
}

bool inScope(std::string_view path, std::string_view scope) {
  if (scope == "/" || path == scope) return true;
  return path.size() > scope.size() && path.substr(0, scope.size()) == scope && path[scope.size()] == '/';
}

std::string join(std::string_view base, std::string_view rest) {
  if (rest.empty()) return std::string(base);
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base == "/") return std::string(rest);
  return std::string(base) + std::string(rest);
}

std::string reparent(std::string_view path, std::string_view from, std::string_view to) {
  if (path == from) return std::string(to);
  if (path.size() > from.size() && path.substr(0, from.size()) == from && path[from.size()] == '/')
    return join(to, path.substr(from.size()));
  return std::string(path);
}

}  // namespace EditorScopePaths

namespace {

using engine::MemoryPath;

std::string filed(const std::vector<std::string>& pieces) {
  if (pieces.empty()) return std::string(MemoryPath::root);
  std::string out;
  for (const auto& p : pieces) out += "/" + p;
  return out;
}

// The store cleans every piece it is given and keeps no more than three of them, so a
// destination is planned in that form: what the preview shows is where the memories land.
EditorScopeMigration plan(const std::vector<EditorScopeRow>& board, std::string_view from, std::string_view to,
                          bool retire) {
  EditorScopeMigration m;
  m.kind = {retire, std::string(from), std::string(to)};
  if (from == MemoryPath::root) {
    // Every scope lies under the root: moving it would move everything to itself.
    m.refusal = std::string("The root scope / holds every other scope: it is never ") +
                (retire ? "retired" : "renamed") + ". Choose the scope to move.";
    return m;
  }
  m.affected = directoryOrdered(subtree(board, from));
  const std::string cleanTo = filed(MemoryPath::cleanedSegments(to));
  const bool saysRoot = text::trimmed(to, text::Trim::spacesAndTabs).find_first_not_of('/') == std::string_view::npos;
  if (cleanTo == MemoryPath::root && !saysRoot) {
    m.refusal = "\u201C" + std::string(to) +
                "\u201D keeps nothing a scope path can hold: a scope\u2019s pieces are written with the letters a to z "
                "and the digits 0 to 9.";
  }
  if (!retire && cleanTo == from) m.refusal = "That is the scope\u2019s own path.";
  for (const auto& r : m.affected) {
    const std::string whole = EditorScopePaths::reparent(r.path, from, cleanTo);
    const auto pieces = MemoryPath::cleanedSegments(whole);
    const std::string landed = MemoryPath::normalize(whole).path;
    m.destinations.push_back(landed);
    if (!m.refusal && pieces.size() > MemoryPath::maxDepth) {
      m.refusal = r.path + " would move to " + whole + ", deeper than the " + std::to_string(MemoryPath::maxDepth) +
                  " levels Quorvan keeps: it would be filed at " + landed +
                  " and its memories mixed with what is filed there. Choose a shorter path.";
    }
  }
  // Which moves merge: a destination that a scope outside the move uses, or that an
  // earlier moved scope lands on too.
  std::vector<std::string> staying;
  for (const auto& r : board)
    if (!EditorScopePaths::inScope(r.path, from)) staying.push_back(r.path);
  for (std::size_t i = 0; i < m.destinations.size(); ++i) {
    const auto& d = m.destinations[i];
    bool merges = std::find(staying.begin(), staying.end(), d) != staying.end();
    for (std::size_t j = 0; j < i && !merges; ++j) merges = m.destinations[j] == d;
    m.merges.push_back(merges);
  }
  if (m.refusal || retire) return m;
  // A rename never pours one scope into another: every destination must be a path no
  // scope outside the move uses, and no two moved scopes may land on one path.
  for (std::size_t i = 0; i < m.destinations.size() && !m.refusal; ++i) {
    const auto& d = m.destinations[i];
    if (std::find(staying.begin(), staying.end(), d) != staying.end()) {
      m.refusal = d + " is already a scope: moving " + m.affected[i].path +
                  " there would merge the two. Choose a path no scope uses \u2014 or, if a migration script "
                  "you ran for this move stopped partway, run that script again: it finishes its own moves.";
    }
    for (std::size_t j = 0; j < i && !m.refusal; ++j) {
      if (m.destinations[j] == d) {
        m.refusal = m.affected[j].path + " and " + m.affected[i].path + " would both land at " + d +
                    " and merge. Choose another path.";
      }
    }
  }
  return m;
}

}  // namespace

EditorScopeMigration EditorScopeMigration::rename(const std::vector<EditorScopeRow>& board, std::string_view from,
                                                  std::string_view to) {
  return plan(board, from, to, false);
}

EditorScopeMigration EditorScopeMigration::retire(const std::vector<EditorScopeRow>& board, std::string_view scope,
                                                  std::string_view destination) {
  return plan(board, scope, destination, true);
}

std::int64_t EditorScopeMigration::memoryCount() const {
  std::int64_t n = 0;
  for (const auto& r : affected) n += editor::memoryCount(r);
  return n;
}

std::int64_t EditorScopeMigration::folderCount() const {
  std::int64_t n = 0;
  for (const auto& r : affected) n += static_cast<std::int64_t>(r.folders.size());
  return n;
}

std::int64_t EditorScopeMigration::mergeCount() const {
  return static_cast<std::int64_t>(std::count(merges.begin(), merges.end(), true));
}

std::string EditorScopeMigration::summary() const {
  auto memories = plural(memoryCount(), "memory", "memories");
  auto scopes = plural(scopeCount(), "scope", "scopes");
  auto maps = std::to_string(folderCount()) + " folder " + (folderCount() == 1 ? "map" : "maps");
  if (!kind.retire) {
    return "Renaming " + kind.first + " \xE2\x86\x92 " + kind.second + " would move " + memories + ", update " + maps +
           ", and re-path " + scopes +
           ". It runs as a standalone migration script with a verified backup \xE2\x80\x94 never an in-place edit "
           "from this window.";
  }
  std::string merging;
  if (mergeCount() > 0)
    merging = " " + plural(mergeCount(), "scope merges", "scopes merge") +
              " into a scope that already holds memories (marked below): their memories join what is filed there.";
  return kind.first + " holds " + memories + " across " + scopes + ". Retiring it moves them to " + kind.second +
         " and rewrites " + maps + "." + merging +
         " A scope with contents never silently deletes; empty scopes just disappear.";
}

std::string EditorScopeMigration::scriptName(std::string_view day, int copy) const {
  std::string slug;
  for (auto p : pathPieces(subject())) slug += (slug.empty() ? "" : "-") + std::string(p);
  if (slug.empty()) slug = "root";
  return "migrate-scope-" + std::string(kind.retire ? "retire" : "rename") + "-" + slug + "-" + std::string(day) +
         (copy > 1 ? "-" + std::to_string(copy) : std::string()) + ".py";
}

std::string EditorScopeMigration::script(std::string_view day, std::string_view mcp, int copy) const {
  std::vector<std::string> lines;
  lines.push_back("#!/usr/bin/env python3");
  if (!kind.retire) {
    lines.push_back("# One-shot migration: RENAME the scope " + comment(kind.first) + " -> " + comment(kind.second) +
                    ", subtree included.");
  } else {
    lines.push_back("# One-shot migration: RETIRE the scope " + comment(kind.first) + ", moving its contents to " +
                    comment(kind.second) + ".");
  }
  lines.push_back("# Generated by the Quorvan Editor's Scopes face on " + comment(day) + ". The Editor NEVER performs");
  lines.push_back("# a scope rename or retire itself \xE2\x80\x94 it writes this, and you run it.");
  lines.push_back("#");
  lines.push_back("# Preview at generation time:");
  lines.push_back("#   " + std::to_string(memoryCount()) + " memories \xC2\xB7 " + std::to_string(scopeCount()) +
                  " scopes \xC2\xB7 " + std::to_string(folderCount()) + " folder maps");
  for (std::size_t i = 0; i < affected.size(); ++i) {
    const auto& r = affected[i];
    std::string line = "#   " + comment(r.path) + " -> " + comment(destinations[i]) + "   (" +
                       std::to_string(editor::memoryCount(r)) + " memories";
    if (!r.folders.empty()) {
      line += ", folders: ";
      for (std::size_t j = 0; j < r.folders.size(); ++j) line += (j ? ", " : "") + comment(r.folders[j]);
    }
    line += ")";
    if (i < merges.size() && merges[i]) line += "   MERGES into the scope already there";
    lines.push_back(line);
  }
  lines.push_back("#");
  std::string name = comment(scriptName(day, copy));
  lines.push_back("# Usage: " + name + "            (dry run - prints the diff)");
  lines.push_back("#        " + name + " --apply    (performs the move, after a verified backup)");
  lines.push_back("import hashlib, json, subprocess, sys, os, re, signal, time");
  lines.push_back("");
  lines.push_back("MCP = " + pythonQuoted(mcp));
  // The store lives in the support folder under the user's data folder; the script only
  // names it for the restore hint, since every read and write goes through the daemon.
  lines.push_back("DB = os.path.join(os.environ.get(\"XDG_DATA_HOME\") or os.path.expanduser(\"~/.local/share\"), \"" +
                  std::string(wire::ClientInstance::supportDirName) + "\", \"data.db\")");
  lines.push_back("");
  lines.push_back("# path -> path, exactly the moves the Editor previewed. Longest paths FIRST so a child");
  lines.push_back("# is matched before its parent's prefix could claim it.");
  lines.push_back("MOVES = [");
  std::vector<std::size_t> order(affected.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return text::scalars(affected[a].path).size() > text::scalars(affected[b].path).size();
  });
  for (auto i : order)
    lines.push_back("    (" + pythonQuoted(affected[i].path) + ", " + pythonQuoted(destinations[i]) + "),");
  lines.push_back("]");
  lines.push_back("");
  lines.push_back("# folder -> new scope, for every mapping the move re-points.");
  lines.push_back("FOLDERS = [");
  for (std::size_t i = 0; i < affected.size(); ++i)
    for (const auto& f : affected[i].folders)
      lines.push_back("    (" + pythonQuoted(f) + ", " + pythonQuoted(destinations[i]) + "),");
  lines.push_back("]");
  lines.push_back("");
  lines.push_back("# Destinations the preview showed merging into a scope that was already there. Any");
  lines.push_back("# other destination that holds memories when this runs stops the run.");
  lines.push_back("MERGES = [");
  std::vector<std::string> merged;
  for (std::size_t i = 0; i < affected.size() && i < merges.size(); ++i)
    if (merges[i] && std::find(merged.begin(), merged.end(), destinations[i]) == merged.end())
      merged.push_back(destinations[i]);
  for (const auto& d : merged) lines.push_back("    " + pythonQuoted(d) + ",");
  lines.push_back("]");
  lines.push_back("");
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  out += harness();
  if (out.empty() || out.back() != '\n') out += "\n";
  return out;
}

const std::string& EditorScopeMigration::harness() {
  static const std::string body = R"PY(# The store is encrypted under the daemon's key, which this script is never given, so
# it reads nothing from the database file itself: discovery, the backup and every
# write go through the daemon, one fresh quorvan-mcp process per tool call.


# Each tool call has a deadline; a call the daemon did not answer (stopped, busy,
# restarting) is tried again after a pause, for up to RETRY_FOR seconds, before the
# script counts it failed. Every write here sets a memory to where it goes, so a write
# sent again after a lost answer changes nothing more.
CALL_DEADLINE = float(os.environ.get("QUORVAN_SCRIPT_CALL_DEADLINE") or 30)
RETRY_FOR = float(os.environ.get("QUORVAN_SCRIPT_RETRY_FOR") or 120)
UNANSWERED = re.compile(r"isn.t running|did not answer|turned this connection away|try again in a moment")


def call_once(tool, arguments):
    messages = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                    "clientInfo": {"name": "migrate-scope", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
         "params": {"name": tool, "arguments": arguments}},
    ]
    data = "".join(json.dumps(m) + "\n" for m in messages)
    try:
        done = subprocess.run([MCP], input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, timeout=CALL_DEADLINE)
    except subprocess.TimeoutExpired:
        return None
    for line in done.stdout.splitlines():
        try:
            obj = json.loads(line)
        except ValueError:
            continue
        if isinstance(obj, dict) and obj.get("id") == 2:
            return obj.get("result") or {}
    return {}


def call(tool, arguments):
    # None: the call ran past its deadline. A quorvan-mcp that ended without an answer
    # is not waited for: it would end the same way again.
    started = time.monotonic()
    pause = 1.0
    while True:
        result = call_once(tool, arguments)
        if result is not None and not (result.get("isError") and UNANSWERED.search(text_of(result))):
            return result
        if time.monotonic() - started + pause > RETRY_FOR:
            # The daemon is gone for good: every further call would wait as long again.
            sys.exit("Quorvan did not answer " + tool + " for " + str(int(RETRY_FOR)) + " s" +
                     (" (" + text_of(result) + ")" if result else ""))
        print("  waiting for Quorvan: " + tool + " got no answer" +
              (" (" + text_of(result) + ")" if result else " within " + str(int(CALL_DEADLINE)) + " s") +
              "; trying again in " + str(int(pause)) + " s", flush=True)
        time.sleep(pause)
        pause = min(pause * 2, 10.0)


# What this script has sent, one JSON line per step, beside the script: a memory is noted
# before its write and again once the daemon confirmed it, and each run's backup is noted
# when it is made. A run stopped partway (a stalled daemon, a kill) is finished by running
# the script again: the memories it already moved are known as its own. Every step names
# this script's plan, so steps another script left in a journal of the same name (one
# written before, or by an older Quorvan) are never taken for this one's.
JOURNAL = os.path.abspath(__file__) + ".journal"
PLAN = hashlib.sha256(json.dumps([MOVES, FOLDERS, MERGES]).encode("utf-8")).hexdigest()[:16]


def journal():
    own, confirmed, backups, foreign, mapped = {}, set(), [], 0, set()
    try:
        with open(JOURNAL, errors="replace") as f:
            for line in f:
                try:
                    step = json.loads(line)
                except ValueError:
                    foreign += 1
                    continue
                if not isinstance(step, dict) or step.get("plan") != PLAN:
                    foreign += 1
                    continue
                if isinstance(step.get("backup"), str) and step["backup"] not in backups:
                    backups.append(step["backup"])
                to = step.get("to") if isinstance(step.get("to"), str) else None
                for key in ("tried", "moved"):
                    if isinstance(step.get(key), str):
                        own[step[key]] = to
                if isinstance(step.get("moved"), str):
                    confirmed.add(step["moved"])
                if isinstance(step.get("mapped"), str) and to is not None:
                    mapped.add((step["mapped"], to))
    except OSError:
        pass
    return own, confirmed, backups, foreign, mapped


def note(step):
    try:
        with open(JOURNAL, "a") as f:
            f.write(json.dumps(dict(step, plan=PLAN)) + "\n")
    except OSError as e:
        print("  (could not note the step in " + JOURNAL + ": " + str(e) + ")")


def succeeded(result):
    return bool(result) and not result.get("isError")


def text_of(result):
    return "\n".join(c.get("text", "") for c in result.get("content", []) if isinstance(c, dict))


def memories_under(scope):
    # Every memory filed at the scope or below it, by type. A listing shorter than its
    # type's count would move only part of the scope, so it stops the run instead.
    listed = call("memory_list_types", {"scope": scope})
    if not succeeded(listed):
        sys.exit("DISCOVERY FAILED for " + scope + ": " + (text_of(listed) or "no answer from quorvan-mcp"))
    text = text_of(listed)
    if text.startswith("no memory types"):
        return []
    body = text.split(": ", 1)[1] if ": " in text else ""
    ids = []
    for kind, count in re.findall(r"([a-z0-9-]+) \((\d+)\)", body):
        rows = call("memory_get_by_type", {"type": kind, "scope": scope})
        if not succeeded(rows):
            sys.exit("DISCOVERY FAILED for " + scope + " (" + kind + "): " + (text_of(rows) or "no answer"))
        found = re.findall(r"(?m)^\s*(m:\d+)", text_of(rows))
        if len(found) < int(count):
            sys.exit("DISCOVERY INCOMPLETE for " + scope + ": " + kind + " lists " + str(len(found)) + " of " +
                     count + " memories. Nothing written.")
        if kind == "rules-file":
            # The daemon makes an "inline" rules module wherever inline rules are filed
            # and makes it again where they land; it refuses to move one by hand.
            own = call("memory_get_by_type", {"type": kind, "scope": scope, "filters": {"name": "inline"}})
            if not succeeded(own):
                sys.exit("DISCOVERY FAILED for " + scope + " (inline rules modules): " + (text_of(own) or "no answer"))
            kept = set(re.findall(r"(?m)^\s*(m:\d+)", text_of(own)))
            for mid in sorted(kept):
                print("  " + mid + " stays: the daemon's inline rules module, made again where the inline rules land")
            found = [m for m in found if m not in kept]
        ids += found
    return ids


def filed_paths():
    # Every path that holds a memory. A listed scope's subtree can hold scopes the preview
    # never listed (filed after the script was written); their memories stay where they are.
    listed = call("scope_list_all", {})
    if not succeeded(listed):
        sys.exit("DISCOVERY FAILED for the scope list: " + (text_of(listed) or "no answer from quorvan-mcp"))
    paths = set()
    for line in text_of(listed).splitlines():
        parts = line.rsplit(" \u00b7 ", 2)
        if len(parts) == 3 and parts[0].startswith("/"):
            paths.add(parts[0])
    return paths


def filed_now(tops):
    # Where each memory under the given scopes is filed now: the deepest filed path that
    # lists it. None when the store could not be read.
    try:
        paths = [p for p in filed_paths() if any(within(p, top) for top in tops)]
        where = {}
        for path in sorted(paths, key=len, reverse=True):
            for mid in memories_under(path):
                where.setdefault(mid, path)
        return where
    except SystemExit as stopped:
        print("READ-BACK FAILED: " + str(stopped))
        return None


def within(path, scope):
    return scope == "/" or path == scope or path.startswith(scope + "/")


def shell(path):
    return "'" + path.replace("'", "'\\''") + "'"


LEGAL_PIECE = re.compile(r"^[a-z0-9]+(-[a-z0-9]+)*$")


def refusal(now, own):
    # What the Scopes face checked when it wrote this script, checked again against the
    # store as it is now: the root is never moved, no destination is deeper than the
    # three levels the store keeps, and no destination holds memories that the preview
    # did not show merging (a scope filed there since the script was written).
    listed = set(old for old, new in MOVES)
    for old, new in MOVES:
        if old == "/":
            return "the root scope / holds every other scope and is never renamed or retired"
        pieces = [p for p in new.split("/") if p]
        if len(pieces) > 3 or not all(LEGAL_PIECE.match(p) for p in pieces):
            return (old + " would move to " + new + ", which is not a path the store keeps as written "
                    "(at most three pieces of a-z, 0-9 and single dashes)")
    for old, new in MOVES:
        if new != old and new in now and new not in listed and new not in MERGES:
            # Memories an earlier run of this script moved there are its own, not a merge.
            foreign = [mid for mid in memories_under(new) if mid not in own] if own else True
            if foreign:
                return (new + " holds memories now that it did not hold when this script was written: moving " +
                        old + " there would merge the two")
    return None


def restore_hint(backup, earlier):
    # The old write-ahead log and its index would replay over the restored file, so they
    # go first. The copy lies beside the store it was made of, named after it. The copy
    # named is this run's own: an older one would take back more than this run did.
    store = backup.rsplit(".scope-migration-", 1)[0] if ".scope-migration-" in backup else DB
    print("restore with: rm -f " + shell(store + "-wal") + " " + shell(store + "-shm") + " && cp " +
          shell(backup) + " " + shell(store) + "   (stop the daemon first)")
    print("A restore puts the whole store back as it was when the backup was made: everything written "
          "since then is lost with it (the memories that did move, and any memory, moment or meeting "
          "filed meanwhile), not only this script's moves.")
    if earlier:
        print("That backup was made by this run; it keeps the moves of this script's earlier runs. The backup " +
              "from before its first run is " + earlier[0] + ", which loses everything written since then too.")


# An agent may go on filing under an old path while the moves run: what it filed there
# meanwhile is looked for and moved this many more times before the run says what is left.
RECHECKS = 3


def planned_moves():
    # Discovery moves exactly the memories filed at a listed path. Listings answer a whole
    # subtree, so the deepest scopes claim their memories first: a listed scope moves what
    # it claims, an unlisted one below a listed scope keeps what it claims.
    listed = set(old for old, new in MOVES)
    unlisted = [(path, None) for path in sorted(filed_paths())
                if path not in listed and any(within(path, old) for old in listed)]
    walk = sorted(list(MOVES) + unlisted, key=lambda move: len(move[0]), reverse=True)
    claimed, targets, found_at, kept = set(), [], {}, []
    for old, new in walk:
        n = 0
        for mid in memories_under(old):
            if mid not in claimed:
                claimed.add(mid)
                # A memory already filed at its destination is left alone: it gets no
                # write, so no new "edited" stamp.
                if new is not None and new != old:
                    targets.append((mid, old, new))
                n += 1
        if new is None:
            if n:
                kept.append((old, n))
        else:
            found_at[old] = n
    return targets, found_at, kept


def main():
    apply = "--apply" in sys.argv[1:]
    own, confirmed, backups, foreign, mapped = journal()
    stopped = refusal(filed_paths(), own)
    if stopped:
        print("REFUSED: " + stopped + ". Nothing written. Write the script again from the Scopes face.")
        return 1
    targets, found_at, kept = planned_moves()
    per_move = [(old, new, found_at[old]) for old, new in MOVES]

    if foreign:
        print("(" + str(foreign) + " lines of " + JOURNAL + " are not this script's steps and are left out)")
    if confirmed:
        print(str(len(confirmed)) + " memories were moved by an earlier run of this script (noted in " + JOURNAL +
              "); this run finishes the rest")
    print(str(len(targets)) + " memories to move across " + str(len(MOVES)) + " scopes")
    for old, new, n in per_move:
        merge = "   merges into the scope already there" if new in MERGES else ""
        print("  " + old + " -> " + new + "   (" + str(n) + " memories)" + merge)
    for folder, new in FOLDERS:
        print("  folder " + folder + " -> " + new +
              ("   (mapped by an earlier run)" if (folder, new) in mapped else ""))
    for path, n in kept:
        print("  " + path + " stays   (" + str(n) + " memories, not in the preview)")

    # A folder this script already mapped (noted in its journal once the daemon confirmed
    # it) is not mapped again; a run with no memory to move and no folder left writes
    # nothing at all, not even a backup.
    folders = [(folder, new) for folder, new in FOLDERS if (folder, new) not in mapped]
    if not targets and not folders:
        print("Nothing left to move: every memory is filed where this script moves it" +
              (" and every folder is mapped" if FOLDERS else "") + ". Nothing written, no backup made.")
        return 0

    if not apply:
        print("DRY RUN - nothing written. Re-run with --apply.")
        return 0

    # The daemon makes the backup: it alone holds the store's key, and its online copy
    # includes what the write-ahead log holds, which a copy of the file would miss. It
    # answers only once the copy opened under the store's key and matched it table by table.
    made = call("store_backup", {"label": "scope-migration"})
    said = text_of(made)
    found = re.search(r"backup verified: (.+) \((\d+) notes\)", said)
    if not succeeded(made) or not found:
        print("BACKUP FAILED: " + (said or "quorvan-mcp gave no answer") + ". Nothing written.")
        return 1
    backup = found.group(1)
    print("backup verified: " + backup + " (" + found.group(2) + " notes)")
    earlier = [b for b in backups if b != backup]
    note({"backup": backup})

    # Whatever stops the run (a signal, an interrupt, a daemon that never came back), it
    # ends by saying what moved, what did not, and how to finish or undo it.
    def stop_on_signal(number, frame):
        raise SystemExit("stopped by signal " + str(number))
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    total = len(targets) + len(folders)
    failed, tried, left = [], set(), []
    done = 0

    def move(batch):
        nonlocal done
        for mid, old, new in batch:
            tried.add(mid)
            note({"tried": mid, "to": new})
            moved = call("memory_edit", {"id": mid, "scope": new})
            if not succeeded(moved):
                print("FAILED: " + mid + ": " + (text_of(moved) or "no answer from quorvan-mcp"), flush=True)
                failed.append(mid)
            else:
                note({"moved": mid, "to": new})
                done += 1

    try:
        move(targets)
        for folder, new in folders:
            answered = call("scope_map_folder", {"folder": folder, "scope": new})
            if not succeeded(answered):
                print("FAILED: folder " + folder + ": " + (text_of(answered) or "no answer from quorvan-mcp"),
                      flush=True)
                failed.append("folder " + folder)
            else:
                note({"mapped": folder, "to": new})
                done += 1

        # Memories filed under an old path while the moves ran go where the rest went.
        for look in range(RECHECKS + 1):
            late = [t for t in planned_moves()[0] if t[0] not in tried]
            if not late or look == RECHECKS:
                left = late
                break
            print("  " + str(len(late)) + " memories were filed under the old paths while this ran; moving them too",
                  flush=True)
            targets += late
            total += len(late)
            move(late)

        # Read back where each memory was filed: the store writes a path in its own normal
        # form, so one that landed anywhere but its destination is a failure, never a quiet merge.
        moved = [(mid, new) for mid, old, new in targets if mid not in failed]
        landed = filed_now(set("/" + new.split("/")[1] if new != "/" else "/" for mid, new in moved))
        for mid, new in moved:
            where = landed.get(mid) if landed is not None else None
            if where != new:
                print("FAILED: " + mid + " landed at " + (where or "a scope the read-back could not find") +
                      ", not " + new)
                failed.append(mid)
    except (Exception, KeyboardInterrupt, SystemExit) as why:
        print("STOPPED before the end" + (": " + str(why) if str(why) else "") + ".")
        print("moved " + str(done) + "/" + str(total) + " before the stop; failures: " + str(len(failed)) +
              "; not yet tried: " + str(total - done - len(failed)))
        if failed:
            print("not moved as planned: " + ", ".join(failed))
        print("Run this script again with --apply to finish: it knows the memories it already moved.")
        restore_hint(backup, earlier)
        return 1
    print("applied " + str(total - len(failed)) + "/" + str(total) + "; failures: " + str(len(failed)) +
          ("; left behind under the old paths: " + str(len(left)) if left else ""))
    if failed:
        print("not moved as planned: " + ", ".join(failed))
        print("Run this script again with --apply to try them again: it knows the memories it already moved.")
        restore_hint(backup, earlier)
    if left:
        where = {}
        for mid, old, new in left:
            where[old] = where.get(old, 0) + 1
        print("LEFT BEHIND: " + str(len(left)) + " memories are still filed under the old " +
              ("path" if len(where) == 1 else "paths") + " (" +
              ", ".join(old + ": " + str(n) for old, n in sorted(where.items())) + "), filed there while this ran " +
              "and still arriving after " + str(RECHECKS) + " more looks. Stop whatever files there (an agent " +
              "still using the old path), then run this script again with --apply to move them: it knows the " +
              "memories it already moved.")
    return 1 if failed or left else 0


if __name__ == "__main__":
    sys.exit(main())
)PY";
  return body;
}

}  // namespace quorvan::editor
