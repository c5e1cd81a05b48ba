// ClientInstance: every name by which the installation is found, as the client
// processes (menu-bar app, settings app, MCP server) and the client-side code the
// daemon links spell them: the product's identifiers, folder and log-file names.
//
// It is the clients' twin of the engine's Instance table and must give the same
// values, because the daemon and the clients meet through these names (a test holds
// the two tables together). On Linux the identifiers also name the gateway's socket
// and the D-Bus signals; the notification names stay plain texts here. Constants
// and pure functions; safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvan::wire::ClientInstance {

inline constexpr std::string_view productName = "Quorvan";
inline constexpr std::string_view supportDirName = "Quorvan";  // under the user's data folder
inline constexpr std::string_view dotRootName = ".quorvan";    // in the home folder
inline constexpr std::string_view distDirName = "dist";
inline constexpr std::string_view logStem = "quorvan";
inline constexpr std::string_view databaseName = "data.db";
inline constexpr std::string_view segment = "";
inline constexpr std::string_view dataSuffix = "";
inline constexpr std::string_view displaySuffix = "";

// The maker's reverse-DNS domain followed by ".quorvan": the root of every identifier.
inline constexpr std::string_view bundlePrefix = "dev.quorvan.quorvan";
inline constexpr std::string_view logSubsystem = bundlePrefix;
inline constexpr std::string_view gatewayID = "dev.quorvan.quorvan.gateway";
inline constexpr std::string_view menubarID = "dev.quorvan.quorvan.menubar";
inline constexpr std::string_view settingsID = "dev.quorvan.quorvan.settings";
inline constexpr std::string_view ollamaAgentLabel = "dev.quorvan.quorvan.ollama";
// Asks the settings app to open or raise a window.
inline constexpr std::string_view openWindowNotification = "dev.quorvan.quorvan.open-window";
// Tells that the onboarding journey's window is visible.
inline constexpr std::string_view journeyVisibleNotification = "dev.quorvan.quorvan.journey-visible";

inline constexpr std::string_view daemonLogName = "quorvan.log";
inline constexpr std::string_view traceLogName = "quorvan-trace.log";
inline constexpr std::string_view ollamaLogName = "quorvan-ollama.log";
// Beside the logs (off the data folder's disk): the device the daemon last served its
// data folder from, kept by the daemon once it serves. Its presence says the data folder
// was there before: a folder missing now is a disk not mounted yet, not a first run.
inline constexpr std::string_view dataFolderDeviceRecordName = "data-folder-device";

inline constexpr std::string_view dotRoot = "~/.quorvan";  // the tilde is kept
inline constexpr std::string_view runbooksRoot = "~/.quorvan/runbooks";

// The support folder names of the production and the development build.
inline constexpr std::array<std::string_view, 2> allSupportDirNames = {"Quorvan", "Quorvan Dev"};
// The daemon, the settings app and the menu-bar app, each in its production and development form.
inline constexpr std::array<std::string_view, 6> allOwnBundleIDs = {
    "dev.quorvan.quorvan.gateway",  "dev.quorvan.quorvan.dev.gateway", "dev.quorvan.quorvan.settings",
    "dev.quorvan.quorvan.dev.settings", "dev.quorvan.quorvan.menubar",  "dev.quorvan.quorvan.dev.menubar",
};

// The home folder of the user folders in force + "/" + dotRootName (and "/runbooks").
std::string dotRootExpanded();
std::string runbooksRootExpanded();

// The daemon's log under a home folder: home + "/.local/state/Quorvan/quorvan.log".
// Joined as given: no slash is added or removed and nothing is expanded.
std::string daemonLogPath(std::string_view home);
// The product's support folder inside a data folder: support + "/Quorvan".
std::string supportRoot(std::string_view support);
// Whether the path is (or lies in) the support folder of any build of the product,
// after expanding a leading tilde, resolving "." and ".." and following links.
bool isUnderAnySupportRoot(std::string_view path);

}  // namespace quorvan::wire::ClientInstance
