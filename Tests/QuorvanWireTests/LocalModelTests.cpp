#include <gtest/gtest.h>

#include "QuorvanWire/LocalModel.h"

namespace quorvan::wire {
namespace {

TEST(LocalModel, ReadyAmongNames) {
  EXPECT_TRUE(LocalModel::ready(std::vector<std::string>{"plumewick/gemma3-4b-text"}));
  EXPECT_TRUE(LocalModel::ready(std::vector<std::string>{"a", "plumewick/gemma3-4b-text:latest"}));
  EXPECT_FALSE(LocalModel::ready(std::vector<std::string>{"plumewick/gemma3-4b-text-2"}));
  EXPECT_FALSE(LocalModel::ready(std::vector<std::string>{"Plumewick/gemma3-4b-text"}));
  EXPECT_FALSE(LocalModel::ready(std::vector<std::string>{}));
  EXPECT_EQ(LocalModel::endpoint, "http://127.0.0.1:11434");
}

TEST(ModelsFolder, Layout) {
  const std::string s = "/home/a/.local/share";
  EXPECT_EQ(ModelsFolder::root(s), "/home/a/.local/share/Quorvan/models");
  EXPECT_EQ(ModelsFolder::naming(s), s + "/Quorvan/models/naming");
  EXPECT_EQ(ModelsFolder::namingRuntime(s), s + "/Quorvan/models/naming/runtime");
  EXPECT_EQ(ModelsFolder::namingBinary(s), s + "/Quorvan/models/naming/runtime/bin/ollama");
  EXPECT_EQ(ModelsFolder::namingStore(s), s + "/Quorvan/models/naming/store");
  EXPECT_EQ(ModelsFolder::speech(s), s + "/Quorvan/models/speech");
  EXPECT_EQ(ModelsFolder::voices(s), s + "/Quorvan/models/voices");
}

}  // namespace
}  // namespace quorvan::wire
