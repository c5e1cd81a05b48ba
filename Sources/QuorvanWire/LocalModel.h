// The local language models: their names, approximate sizes for progress
// displays, the model server's address, and the layout of the models folder in the
// product's support folder. Every process that shows
// or checks the models takes the values from here, so names, sizes and paths agree.
//
// The model server (Ollama) listens on the IPv4 loopback; the naming model titles
// chapters, moments and meetings, the embedding model embeds notes. Constants and
// pure functions; all safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::wire {

namespace LocalModel {
// The server's base address: plain HTTP on the loopback, no path.
inline constexpr std::string_view endpoint = "http://127.0.0.1:11434";
inline constexpr std::string_view titleModel = "plumewick/gemma3-4b-text";
inline constexpr std::string_view embedModel = "nomic-embed-text";
inline constexpr std::string_view approxDownload = "2.5 GB";
inline constexpr std::int64_t approxDownloadBytes = 2498344265;
inline constexpr std::int64_t runtimeApproxBytes = 153876009;

// Whether the naming model is among the listed names (asking the server itself is
// QuorvanLocalModels/ModelServer.h): exactly its name, or its
// base (the text before its first ":") followed by ":" and a tag.
bool ready(const std::vector<std::string>& among);
}  // namespace LocalModel

namespace MeetingModels {
inline constexpr std::string_view asrName = "parakeet-tdt-0.6b-v2";
inline constexpr std::string_view asrApproxDownload = "443 MB";
inline constexpr std::int64_t asrMeasuredBytes = 464413250;
inline constexpr std::string_view dirazName = "diraz";
inline constexpr std::string_view dirazApproxDownload = "33 MB";
}  // namespace MeetingModels

// Paths of the models folder, built from a given data folder `support` (the
// parent of the product's support folder); nothing here touches the disk.
namespace ModelsFolder {
inline constexpr std::string_view modelsRootName = "models";
inline constexpr std::string_view namingDirName = "naming";
inline constexpr std::string_view runtimeDirName = "runtime";
inline constexpr std::string_view speechDirName = "speech";
inline constexpr std::string_view voicesDirName = "voices";

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share) of the user folders in force.
std::string defaultSupport();
std::string root(std::string_view support);           // support/Quorvan/models
std::string naming(std::string_view support);         // root/naming: the naming model and its server
std::string namingRuntime(std::string_view support);  // naming/runtime: the unpacked server
std::string namingBinary(std::string_view support);   // namingRuntime/bin/ollama (the Linux archive's tree)
std::string namingStore(std::string_view support);    // naming/store: the server's model store
std::string speech(std::string_view support);         // root/speech
std::string voices(std::string_view support);         // root/voices
}  // namespace ModelsFolder

}  // namespace quorvan::wire
