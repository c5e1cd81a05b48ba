#include "QuorvanRules/Runtime/ModShelf.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanResources/ResourceBundle.h"
#include "QuorvanRules/Runtime/ModSpawn.h"
#include "QuorvanRules/Delivery/CompiledStamp.h"

namespace quorvan::rules {

namespace fs = std::filesystem;

namespace {

bool isSlug(const std::string& name) {
  const auto legal = engine::MemoryPath::legalKind(name);
  return legal && *legal == name && name.size() <= 64;
}

ModLibrary::Fault malformed(std::string mod, std::string file, std::string reason) {
  return ModLibrary::Fault{false, std::move(mod), std::move(file), std::move(reason)};
}

std::string shelfFirst80(const std::string& s) {
  std::size_t n = 0, i = 0;
  while (i < s.size() && n < 80) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    ++n;
  }
  return s.substr(0, std::min(i, s.size()));
}

std::optional<std::string> readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// ---- ModLibrary ----

std::string ModLibrary::Fault::message() const {
  if (notInstalled) return "the mod library isn't installed in this build";
  return "the shipped mod '" + mod + "' is damaged in this build \xE2\x80\x94 " + file + ": " + reason;
}

std::optional<std::string> ModLibrary::directory() {
  auto bundle = resources::ResourceBundle::find(std::string(bundleName));
  if (!bundle) return std::nullopt;
  return *bundle + "/" + std::string(directoryName);
}

ModLibrary::Shelf ModLibrary::shipped() {
  auto d = directory();
  if (!d) return Fault{true, {}, {}, {}};
  return mods(*d);
}

std::optional<std::pair<ModFileKind, std::optional<std::string>>> ModLibrary::placement(const std::string& path) {
  if (path == ModFileKinds::dataFileName) return std::pair{ModFileKind::data, std::optional<std::string>()};
  const auto slash = path.find('/');
  if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos) return std::nullopt;
  if (path.substr(0, slash) != "behaviors") return std::nullopt;
  auto file = path.substr(slash + 1);
  if (file.size() < 4 || file.compare(file.size() - 3, 3, ".md") != 0) return std::nullopt;
  auto name = file.substr(0, file.size() - 3);
  if (!isSlug(name)) return std::nullopt;
  return std::pair{ModFileKind::behavior, std::optional<std::string>(name)};
}

std::string ModLibrary::body(const std::string& text) {
  const auto nl = text.find('\n');
  if (CompiledStamp::rev(text) && nl != std::string::npos) return text.substr(nl + 1);
  return text;
}

std::variant<ModLibrary::File, std::string> ModLibrary::parse(const std::string& text, const std::string& path) {
  auto place = placement(path);
  if (!place)
    return std::string("not a compiled mod file \xE2\x80\x94 the two shapes are data.md and behaviors/<name>.md, where "
                       "<name> is one lowercase word of [a-z0-9-]");
  if (!CompiledStamp::rev(text))
    return std::string("its first line carries no `\xC2\xB7rev N\xC2\xB7` stamp \xE2\x80\x94 a shipped file is a "
                       "COMPILED artifact, and without the stamp there is no line to strip back off before it is "
                       "stored");
  if (text.empty() || text.back() != '\n')
    return std::string("it does not end with a newline \xE2\x80\x94 the compile lane appends one, so this file could "
                       "never compile back to itself byte for byte");
  return File{path, text, body(text), place->first, place->second};
}

ModLibrary::Shelf ModLibrary::mods(const std::string& folder) {
  std::error_code ec;
  std::vector<std::string> folders;
  fs::directory_iterator it(folder, ec);
  if (ec) return Fault{true, {}, {}, {}};
  for (const auto& e : it) {
    std::error_code dec;
    if (e.is_directory(dec) && !dec) folders.push_back(e.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  std::vector<ShippedMod> out;
  for (const auto& slug : folders) {
    if (!isSlug(slug))
      return malformed(slug, slug, "the directory name is not a mod slug \xE2\x80\x94 one lowercase word of [a-z0-9-], at "
                                   "most 64 characters");
    const fs::path root = fs::path(folder) / slug;
    std::vector<File> files;
    std::error_code wec;
    fs::recursive_directory_iterator walk(root, wec);
    if (wec) return Fault{true, {}, {}, {}};
    for (auto w = fs::begin(walk); w != fs::end(walk); w.increment(wec)) {
      if (wec) return Fault{true, {}, {}, {}};
      const auto name = w->path().filename().string();
      if (!name.empty() && name[0] == '.') {
        if (w->is_directory()) w.disable_recursion_pending();
        continue;
      }
      std::error_code fec;
      if (!w->is_regular_file(fec) || fec) continue;
      const auto rel = fs::relative(w->path(), root).generic_string();
      auto text = readText(w->path());
      if (!text || !text::isValidUtf8(*text)) return malformed(slug, rel, "it does not read as UTF-8 text");
      auto parsed = parse(*text, rel);
      if (auto* refusal = std::get_if<std::string>(&parsed)) return malformed(slug, rel, *refusal);
      files.push_back(std::get<File>(std::move(parsed)));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
      if ((a.kind == ModFileKind::data) != (b.kind == ModFileKind::data)) return a.kind == ModFileKind::data;
      return a.path < b.path;
    });
    if (files.empty() || files.front().kind != ModFileKind::data)
      return malformed(slug, "data.md",
                       "the shipped mod carries no data.md \xE2\x80\x94 it is the mandatory spine, so this mod could "
                       "install and then compile to nothing");
    out.push_back(ShippedMod{slug, std::move(files)});
  }
  return out;
}

// ---- ModInstallDoor ----

std::string ModInstallDoor::title(const std::string& slug, const std::string& path) {
  auto pieces = pathPieces(path);
  return slug + " mod \xE2\x80\x94 " + (pieces.empty() ? path : pieces.back());
}

ModInstallReply ModInstallDoor::install(const std::string& name, const std::string& writer,
                                        engine::Instant now) const {
  auto shelf = shelf_();
  if (auto* fault = std::get_if<ModLibrary::Fault>(&shelf)) return {false, fault->message()};
  const auto& shipped = std::get<std::vector<ModLibrary::ShippedMod>>(shelf);
  const auto key = engine::MemoryPath::legalKind(name);
  const ModLibrary::ShippedMod* mod = nullptr;
  for (const auto& m : shipped)
    if (key && m.slug == *key) mod = &m;
  if (!mod) {
    std::vector<std::string> slugs;
    for (const auto& m : shipped) slugs.push_back(m.slug);
    std::sort(slugs.begin(), slugs.end());
    std::string list;
    for (const auto& s : slugs) list += (list.empty() ? "" : ", ") + s;
    return {false, "there is no mod called \"" + shelfFirst80(name) + "\" in Quorvan's mod library \xE2\x80\x94 it holds: " +
                       (slugs.empty() ? std::string("nothing \xE2\x80\x94 this build ships no mods") : list)};
  }
  std::vector<engine::Note> existing;
  try {
    existing = repo_->notesByKind(std::string(ModMemory::kind), std::nullopt);
  } catch (const std::exception& e) {
    engine::Trace::log("mods", [&] { return std::string("mod_install read FAILED: ") + e.what(); });
    return {false, "mod_install could not read the memory store, so it could not tell whether the " + *key +
                       " mod is already installed \xE2\x80\x94 nothing was written. (" + e.what() + ")"};
  }
  std::set<std::string> paths, ids;
  for (const auto& n : existing) {
    auto it = n.filters.find(std::string(ModMemory::modKey));
    if (it == n.filters.end() || !it->second.stringValue()) continue;
    const auto legal = engine::MemoryPath::legalKind(*it->second.stringValue());
    if (!legal || *legal != *key) continue;
    paths.insert(n.path);
    ids.insert("m:" + std::to_string(n.id));
  }
  if (!paths.empty()) {
    std::string p, i;
    for (const auto& x : paths) p += (p.empty() ? "" : ", ") + x;
    for (const auto& x : ids) i += (i.empty() ? "" : ", ") + x;
    return {false, "the " + *key + " mod is already installed at " + p + " (" + i +
                       ") \xE2\x80\x94 nothing was changed. mod_install only ever installs a mod that is ABSENT: your "
                       "copy is yours, and it will never be written over with the shipped one. To start again from "
                       "the shelf, delete those memories first."};
  }
  std::vector<std::string> written;
  auto list = [&] {
    std::string out;
    for (const auto& w : written) out += (out.empty() ? "" : ", ") + w;
    return out.empty() ? std::string("none") : out;
  };
  for (const auto& f : mod->files) {
    engine::NoteFilters filters{{std::string(ModMemory::modKey), engine::FilterValue::string(*key)},
                                {std::string(ModMemory::fileKey),
                                 engine::FilterValue::string(std::string(ModFileKinds::rawValue(f.kind)))}};
    if (f.behavior) filters[std::string(ModMemory::nameKey)] = engine::FilterValue::string(*f.behavior);
    try {
      const auto id = repo_->write(f.text,
                                   "the " + *key + " mod's " + f.path +
                                       ", installed verbatim from Quorvan's shipped shelf (mod_install)",
                                   writer.empty() ? std::string("unknown") : writer, std::string(ModMemory::kind),
                                   std::string(scope), filters, title(*key, f.path), std::nullopt, std::nullopt, now);
      written.push_back("m:" + std::to_string(id) + " (" + f.path + ")");
    } catch (const std::exception& e) {
      engine::Trace::log("mods",
                         [&] { return "mod_install write FAILED at " + *key + "/" + f.path + ": " + e.what(); });
      return {false, "mod_install failed part-way through the " + *key + " mod at " + f.path + ": " + e.what() +
                         ". These memories DID land and are still there: " + list() + ". Delete them before trying again."};
    }
  }
  return {true, "Installed the " + *key + " mod under " + std::string(scope) + " \xE2\x80\x94 " +
                    std::to_string(written.size()) + (written.size() == 1 ? " memory" : " memories") + ": " + list() +
                    ". The next compile pass writes them to mods/" + *key + "/."};
}

// ---- ModSeed ----

const std::vector<std::string>& ModSeed::defaults() {
  static const std::vector<std::string> d{"tasks"};
  return d;
}

void ModSeed::seedOnce(engine::DataStore& settings, std::shared_ptr<engine::NotesStore> repo, engine::Instant now,
                       std::function<ModLibrary::Shelf()> shelf) {
  try {
    if (settings.setting(std::string(marker)) == std::optional<std::string>("true")) return;
  } catch (...) {
    // Unreadable: the install door's own already-installed test keeps a second copy out.
  }
  ModInstallDoor door(std::move(repo), std::move(shelf));
  for (const auto& name : defaults()) {
    const auto reply = door.install(name, "quorvan", now);
    engine::Trace::log("mods", [&] {
      return reply.ok ? "default install (fresh store): " + reply.text
                      : "default install of " + name + " REFUSED: " + reply.text;
    });
  }
  try {
    settings.putSetting(std::string(marker), "true");
  } catch (...) {
    // Not recorded: the next start tries again and is refused as already installed.
  }
}

// ---- ModBoard ----

wire::ModBoardAnswer ModBoard::board(const std::vector<ModInstallation>& mods, const std::vector<RejectedMod>& rejected,
                                     const std::vector<ModRunRow>& runs, const ModRegistry::LaneStateFn& laneState,
                                     const ModSandbox* sandbox) {
  wire::ModBoardAnswer out;
  out.runEnvironment = ModSpawnPlan::inheritedEnvironment();
  if (sandbox) {
    out.runReach = sandbox->reaches();
    if (!sandbox->trouble().empty()) out.runSandboxTrouble = sandbox->trouble();
  }
  for (const auto& m : mods) {
    wire::ModBoardEntry e;
    e.slug = m.mod.slug;
    e.scope = m.mod.scope;
    e.rev = m.rev;
    e.hint = m.mod.hint;
    e.files = compiledFileNames(m.mod);
    if (m.mod.unsandboxed) e.unsandboxed = true;
    for (const auto& b : m.mod.behaviors) {
      wire::ModBehaviorEntry be;
      be.name = b.name;
      be.trigger = b.trigger.line();
      be.wake = b.isWake();
      if (b.isWake()) {
        be.tools = b.tools;
        be.maxMutations = b.maxMutations;
        if (laneState) {
          const auto s = laneState(ModLaneID{m.mod.slug, b.name});
          if (s != ModLaneState::idle) be.laneState = std::string(ModLaneStates::rawValue(s));
        }
      }
      e.behaviors.push_back(std::move(be));
    }
    out.mods.push_back(std::move(e));
  }
  for (const auto& r : rejected) {
    wire::ModRejectionEntry e;
    e.slug = r.slug;
    e.scope = r.scope;
    e.behavior = r.behavior;
    e.reason = r.reason;
    out.rejected.push_back(std::move(e));
  }
  for (const auto& r : runs) {
    wire::ModRunEntry e;
    e.mod = r.mod;
    e.behavior = r.behavior;
    e.scope = r.scope;
    e.trigger = r.trigger;
    e.startedAt = r.startedAt.seconds;
    e.endedAt = r.endedAt.seconds;
    e.exit = r.exit;
    e.turns = r.turns;
    e.outcome = r.outcome;
    e.outputPath = r.outputPath;
    e.report = r.report;
    e.mutations = r.mutations;
    e.detail = r.detail;
    e.id = r.id;
    out.runs.push_back(std::move(e));
  }
  return out;
}

}  // namespace quorvan::rules
