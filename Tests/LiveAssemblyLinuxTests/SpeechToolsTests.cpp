// The speech tools as the daemon builds and runs them (the real executables, with
// nothing but PATH and HOME of the environment) while the user's data folder lives
// away from ~/.local/share: they read the speaker models where the daemon seeds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/ScopedVariable.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/LiveAssemblyLinux/LiveAssemblyLinux.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanSpeech/Diarize/DirazModels.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

TEST(SpeechTools, FindTheSpeakerModelsTheDaemonSeedsUnderARelocatedDataFolder) {
  testing::TempDir dir;
  // HOME holds no models at all; the data folder is somewhere else entirely.
  const testing::ScopedVariable home("HOME", (dir.path() / "home").string());
  fs::create_directories(dir.path() / "home");
  auto folders = engine::UserFolders::underHome((dir.path() / "home").string());
  folders.dataHome = (dir.path() / "elsewhere" / "data").string();
  engine::UserFolders::setCurrent(folders);
  struct Restore {
    ~Restore() { engine::UserFolders::setCurrent(std::nullopt); }
  } restore;
  EXPECT_EQ(speakerModelsFolder(), folders.dataHome + "/Quorvan/models/voices/diraz");

  const std::string meeting = "meeting:zoom:relocated";
  engine::InMemoryDataStore store;
  store.startSegment(meeting, "them", 0, 1'700'000'000, 0);
  store.putPenAudio(meeting, "them", 0, engine::WavCodec::encode(std::vector<std::int16_t>(2 * 16000, 0)));
  const auto wav = (dir.path() / "mic.wav").string();
  {
    std::ofstream out(wav, std::ios::binary);
    const auto bytes = engine::WavCodec::encode(std::vector<std::int16_t>(2 * 16000, 0));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::create_directories(dir.path() / "scratch");
  const engine::MicFloor floor{0.2, 0.25, 0.1};

  // Both sides: without the models the diarizer waits for them and the speech floor is
  // off (no dropped-seconds figure); with them where the daemon seeds them, both work.
  for (const bool seeded : {false, true}) {
    if (seeded) speech::DirazModels::writeBuiltIn(speakerModelsFolder());
    auto tools = speechTools(store, (dir.path() / "scratch").string(), false, QUORVAN_TRANSCRIBE_BINARY,
                             QUORVAN_DIARIZE_BINARY);
    const auto diarized = tools.diarizer->diarize(meeting, 60);
    EXPECT_EQ(diarized.exitCode, seeded ? 0 : 2) << (seeded ? "seeded" : "absent");
    const auto heard = tools.transcriber->transcribe(wav, 60, floor);
    ASSERT_EQ(heard.exitCode, 0) << (seeded ? "seeded" : "absent");
    ASSERT_TRUE(heard.report);
    EXPECT_EQ(heard.report->micFloorDroppedSeconds.has_value(), seeded) << (seeded ? "seeded" : "absent");
  }
}

}  // namespace
}  // namespace quorvan::platform
