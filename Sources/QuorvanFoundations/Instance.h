// Instance: the single table of the installation's names. Identifiers under which the
// product's processes register, its folder and log-file names, and two recognisers
// built on them. Engine code takes its names from here instead of spelling them; the
// wire module keeps a twin table for clients that must give the same values.
//
// Every identifier is the maker's domain "dev.quorvan" followed by ".quorvan" and a
// suffix. The development build's names appear only in the two sets, so that a
// production installation treats a development installation's apps and folders as
// its own too. Constants; safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvan::engine::Instance {

inline constexpr std::string_view bundlePrefix = "dev.quorvan.quorvan";
inline constexpr std::string_view gatewayID = "dev.quorvan.quorvan.gateway";
inline constexpr std::string_view menubarID = "dev.quorvan.quorvan.menubar";
inline constexpr std::string_view settingsID = "dev.quorvan.quorvan.settings";
inline constexpr std::string_view ollamaAgentLabel = "dev.quorvan.quorvan.ollama";
inline constexpr std::string_view openWindowNotification = "dev.quorvan.quorvan.open-window";
inline constexpr std::string_view logSubsystem = bundlePrefix;

inline constexpr std::string_view productName = "Quorvan";
inline constexpr std::string_view supportDirName = "Quorvan";
inline constexpr std::string_view dotRootName = ".quorvan";
inline constexpr std::string_view dotRoot = "~/.quorvan";  // keeps the tilde
inline constexpr std::string_view logStem = "quorvan";
inline constexpr std::string_view daemonLogName = "quorvan.log";
inline constexpr std::string_view traceLogName = "quorvan-trace.log";
inline constexpr std::string_view ollamaLogName = "quorvan-ollama.log";

inline constexpr std::array<std::string_view, 2> allSupportDirNames = {"Quorvan", "Quorvan Dev"};
inline constexpr std::array<std::string_view, 6> allOwnBundleIDs = {
    "dev.quorvan.quorvan.gateway",  "dev.quorvan.quorvan.dev.gateway", "dev.quorvan.quorvan.settings",
    "dev.quorvan.quorvan.dev.settings", "dev.quorvan.quorvan.menubar",  "dev.quorvan.quorvan.dev.menubar",
};

// The programs an installation ships, in <root>/bin and <root>/libexec/quorvan. The
// windowed apps' windows carry their program's name as their window instance and the
// product's name as their class ("quorvan-settings", "Quorvan").
inline constexpr std::array<std::string_view, 9> ownProgramNames = {
    "quorvan",         "quorvan-menu",       "quorvan-settings", "quorvan-service",  "quorvan-mcp",
    "quorvan-hook",    "quorvan-transcribe", "quorvan-diarize",  "quorvan-migrator",
};

// Unused by the engine; kept so the table matches its twin.
inline constexpr std::string_view segment = "";
inline constexpr std::string_view dataSuffix = "";
inline constexpr std::string_view displaySuffix = "";
inline constexpr std::string_view distDirName = "dist";

// The logs folder under a home folder: home + "/.local/state/Quorvan". Joined as given:
// no slash is added or removed and nothing is expanded.
std::string logsDir(std::string_view home);
// The daemon's log: logsDir(home) + "/quorvan.log".
std::string daemonLogPath(std::string_view home);
// The product's support folder inside a data folder: support + "/Quorvan".
std::string supportRoot(std::string_view support);

bool isOwnBundleID(std::string_view id);
// Whether a name an app goes by (an id, a window class or instance, a desktop-file id)
// is the product's own: one of allOwnBundleIDs, or, in any case, the product's name or
// one of its programs' names.
bool isOwnAppName(std::string_view name);

// Whether the path is one of the product's support folders (any name of
// allSupportDirNames) or lies inside one. A leading tilde is expanded, "." and ".."
// are resolved and symbolic links followed first. A support folder is recognised in
// the current data folder (UserFolders) and under any ".local/share".
bool isUnderAnySupportRoot(std::string_view path);

}  // namespace quorvan::engine::Instance
