#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanLocalModels/ModelStore.h"

namespace quorvan::localmodels {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

// An old host home with two models sharing one layer.
void plant(const fs::path& home) {
  const fs::path store = home / "models";
  fs::create_directories(store / "blobs");
  writeFile(store / "blobs/sha256-shared", std::string(1000, 's'));
  writeFile(store / "blobs/sha256-a1", std::string(3000, 'a'));
  writeFile(store / "blobs/sha256-acfg", "{}");
  writeFile(store / "blobs/sha256-b1", std::string(5000, 'b'));
  fs::create_directories(store / "manifests/registry.ollama.ai/library/gemma3");
  fs::create_directories(store / "manifests/registry.ollama.ai/ns/other");
  writeFile(store / "manifests/registry.ollama.ai/library/gemma3/4b",
            R"({"config":{"digest":"sha256:acfg"},"layers":[{"digest":"sha256:a1"},{"digest":"sha256:shared"}]})");
  writeFile(store / "manifests/registry.ollama.ai/ns/other/latest", R"({"layers":[{"digest":"sha256:shared"},{"digest":"sha256:b1"}]})");
}

TEST(ModelStore, NamesAndManifestPaths) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"gemma3:4b", "manifests/R/library/gemma3/4b"},
      {"ns/model", "manifests/R/ns/model/latest"},
      {"hub/ns/model:q4", "manifests/R/ns/model/q4"},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(ModelStore::manifestRelPath(name, "R"), path) << name;

  TempDir dir;
  plant(dir.path());
  EXPECT_EQ(ModelStore::manifestModels((dir / "models/manifests").string()),
            (std::vector<std::string>{"gemma3:4b", "ns/other:latest"}));
  writeFile(dir / "broken", "not json");
  EXPECT_TRUE(ModelStore::blobNames((dir / "broken").string()).empty());
  EXPECT_EQ(ModelStore::blobNames((dir / "models/manifests/registry.ollama.ai/ns/other/latest").string()),
            (std::vector<std::string>{"sha256-shared", "sha256-b1"}));
  writeFile(dir / "empty", "");
  EXPECT_EQ(ModelStore::digest((dir / "empty").string()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ModelStore, MoveKeepsSharedLayersAndDeleteCountsWhatItFreed) {
  TempDir dir;
  plant(dir / "old");
  const std::string ours = (dir / "ours/store").string();
  fs::create_directories(ours + "/blobs");
  writeFile(ours + "/blobs/sha256-a1", "already here");  // an existing layer is kept as it is
  ModelStore::moveModel("gemma3:4b", (dir / "old").string(), ours);
  EXPECT_TRUE(fs::exists(ours + "/manifests/registry.ollama.ai/library/gemma3/4b"));
  EXPECT_FALSE(fs::exists(dir / "old/models/manifests/registry.ollama.ai/library/gemma3/4b"));
  EXPECT_TRUE(fs::exists(dir / "old/models/blobs/sha256-shared")) << "another model still uses it";
  EXPECT_FALSE(fs::exists(dir / "old/models/blobs/sha256-acfg"));
  EXPECT_EQ(fs::file_size(ours + "/blobs/sha256-acfg"), 2u);
  EXPECT_EQ(fs::file_size(ours + "/blobs/sha256-a1"), 12u);
  EXPECT_THROW(ModelStore::moveModel("gone:1", (dir / "old").string(), ours), ModelStoreError);

  plant(dir / "again");
  EXPECT_EQ(ModelStore::deleteModel("gemma3:4b", (dir / "again").string()), 3002) << "the shared layer stays";
  EXPECT_TRUE(fs::exists(dir / "again/models/blobs/sha256-shared"));
  EXPECT_EQ(ModelStore::deleteModel("gemma3:4b", (dir / "again").string()), 0);
}

TEST(ByteCount, Labels) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {-1, "0 B"}, {999999, "999999 B"}, {1000000, "1 MB"}, {1500000, "2 MB"},
      {999999999, "1000 MB"}, {1000000000, "1.0 GB"}, {2500000000, "2.5 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(ByteCount::label(n), text) << n;
}

}  // namespace
}  // namespace quorvan::localmodels
