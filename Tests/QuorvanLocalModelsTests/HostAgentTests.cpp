#include <gtest/gtest.h>

#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/SetupTools.h"
#include "SetupFixtures.h"

namespace quorvan::localmodels {
namespace {

using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using testing::LoopbackServer;
using testing::SetupHome;

TEST(HostAgent, UnitTextKeepsOddPathsWholeAndRefusesControlCharacters) {
  const std::string binary = "/opt/my \"odd\" 100%/back\\slash $HOME/ollama";
  const std::string store = "/home/u/a%20b/$store \"x\"";
  const std::string text = HostAgent::unitText(binary, "/home/u/.local/state/Quorvan/quorvan-ollama.log", store);
  EXPECT_NE(text.find("Environment=\"LLAMA_ARG_CACHE_RAM=256\"\n"), std::string::npos);
  EXPECT_NE(text.find("Restart=always\nRestartSec=30\n"), std::string::npos);
  auto unit = HostAgent::parse(text);
  ASSERT_TRUE(unit);
  ASSERT_EQ(unit->exec.size(), 2u);
  EXPECT_EQ(unit->exec[0], binary);
  EXPECT_EQ(unit->exec[1], "serve");
  EXPECT_EQ(unit->environment["OLLAMA_MODELS"], store);
  EXPECT_EQ(unit->environment["LLAMA_ARG_CACHE_RAM"], "256");

  const auto bare = HostAgent::parse(HostAgent::unitText("/usr/bin/ollama", "/l/log", std::nullopt));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->environment.size(), 1u) << "without a store only the cap is set";

  for (const std::string& bad : {std::string("/x\nExecStartPre=/bin/rm -rf /home"), std::string("relative/ollama"),
                                std::string("/x\x7f")}) {
    EXPECT_THROW(HostAgent::unitText(bad, "/l/log", std::nullopt), SetupError) << bad;
    EXPECT_THROW(HostAgent::unitText("/usr/bin/ollama", "/l/log", bad), SetupError) << bad;
  }
}

TEST(HostAgent, ReadsWhatAnExistingUnitLacks) {
  struct Case {
    std::optional<std::string> text;
    bool lacksCap, lacksModels;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {"not a unit at all", false, false},
      {"[Unit]\nDescription=x\n", false, false},
      {"[Service]\nExecStart=/usr/bin/ollama serve\n", true, true},
      {"[Service]\nEnvironment=OLLAMA_MODELS=/m\n", true, false},
      {"[Service]\nEnvironment=\"LLAMA_ARG_CACHE_RAM=1\" 'OLLAMA_MODELS=/a b'\n", false, false},
      {"[Service]\n# Environment=LLAMA_ARG_CACHE_RAM=1\n", true, true},
      {"[Install]\nEnvironment=LLAMA_ARG_CACHE_RAM=1\n[Service]\n", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostAgent::lacksCap(c.text), c.lacksCap) << c.text.value_or("(none)");
    EXPECT_EQ(HostAgent::lacksModelsDir(c.text), c.lacksModels) << c.text.value_or("(none)");
  }
  EXPECT_EQ(SetupTools::supervisedBinary(std::string("[Service]\nExecStart=-/usr/bin/ollama serve\n")), "/usr/bin/ollama");
  EXPECT_FALSE(SetupTools::supervisedBinary(std::string("[Service]\nExecStart=\"\" serve\n")));
}

TEST(HostAgent, ParsesTheMainPid) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"4242\n", 4242}, {"MainPID=77\n", 77}, {"\n\n  4242  \n", 4242}, {"0\n", std::nullopt},
      {"", std::nullopt}, {"abc\n4242\n", std::nullopt}, {"42x\n", std::nullopt}, {"-5\n", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(HostAgent::parseAgentPid(text), pid) << text;
}

TEST(HostAgent, SupervisesWithTheStoreRuleAndCapsAnOldUnit) {
  SetupHome home;
  const auto& env = home.env;
  HostAgent::superviseHost(env, "/usr/bin/ollama");
  auto unit = HostAgent::parse(*env.agentText());
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->environment["OLLAMA_MODELS"], env.ourStore()) << "no unit yet: our own store";
  EXPECT_TRUE(std::filesystem::is_directory(env.ourStore()));
  EXPECT_EQ(home.services->unitText(env.unitName()), *env.agentText());
  const auto calls = home.services->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_NE(calls.back().find("restart"), std::string::npos) << "the new text runs: " << calls.back();

  // An old unit without a store keeps none; one without the cap gets it, keeping its program.
  writeFile(env.agentPath(), "[Service]\nExecStart=/opt/ollama/bin/ollama serve\nEnvironment=OLLAMA_MODELS=/srv/m\n");
  HostAgent::capHostIfUncapped(env);
  unit = HostAgent::parse(*env.agentText());
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->exec[0], "/opt/ollama/bin/ollama");
  EXPECT_EQ(unit->environment["OLLAMA_MODELS"], "/srv/m");
  EXPECT_EQ(unit->environment["LLAMA_ARG_CACHE_RAM"], "256");
  EXPECT_NE(home.log().find("model-setup: host unit capped — prompt cache 256 MiB, host restarted"), std::string::npos);

  writeFile(env.agentPath(), "[Service]\nExecStart=/usr/bin/ollama serve\n");
  HostAgent::superviseHost(env, "/usr/bin/ollama");
  EXPECT_FALSE(HostAgent::parse(*env.agentText())->environment.count("OLLAMA_MODELS"));

  // A restart the manager refuses puts the old text back.
  const std::string old = "[Service]\nExecStart=/usr/bin/ollama serve\n";
  writeFile(env.agentPath(), old);
  home.services->setFailing(true);
  HostAgent::capHostIfUncapped(env);
  EXPECT_EQ(readFile(env.agentPath()), old);

  // A unit the manager does not know (the direct supervisor after a restart) runs again.
  home.services->setFailing(false);
  writeFile(env.agentPath(), "[Service]\nExecStart=/usr/bin/ollama serve\nEnvironment=OLLAMA_MODELS=/srv/m LLAMA_ARG_CACHE_RAM=256\n");
  auto fresh = std::make_shared<kit::FakeServiceManager>();
  SetupEnv other = env;
  other.services = fresh;
  EXPECT_TRUE(HostAgent::reviveHost(other));
  EXPECT_FALSE(HostAgent::reviveHost(other)) << "once it knows the unit, nothing more";
  EXPECT_EQ(HostAgent::parse(*fresh->unitText(env.unitName()))->environment["OLLAMA_MODELS"], "/srv/m");

  // A file that is no unit is left alone, without a word.
  home.services->setFailing(false);
  writeFile(env.agentPath(), "garbage");
  HostAgent::capHostIfUncapped(env);
  EXPECT_EQ(readFile(env.agentPath()), "garbage");
}

// Any web server answers 200 on the model server's address; only the model server
// answers its list of models, and only it is a host that is "already running".
TEST(HostAgent, OnlyTheModelServersAnswerMakesAHost) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* type;
    bool host;
  };
  const Case cases[] = {
      {"the model server", 200, R"({"models":[{"name":"gemma3:4b"}]})", "application/json", true},
      {"the model server with no model yet", 200, R"({"models":[]})", "application/json", true},
      {"a web page for every path", 200, "<!doctype html><html><body>It works!</body></html>", "text/html", false},
      {"JSON of another service", 200, R"({"status":"ok"})", "application/json", false},
      {"models that are not a list", 200, R"({"models":"none"})", "application/json", false},
      {"an error", 503, R"({"models":[]})", "application/json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHome home;
    LoopbackServer server;
    server.server.Get(R"(/.*)", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.type);
    });
    server.start();
    home.env.endpoint = server.base();
    EXPECT_EQ(HostAgent::hostAnswers(home.env), c.host);
  }
}

TEST(SetupTools, FoldersAndTheOldModelsFolder) {
  EXPECT_EQ(SetupTools::instanceRootOf("/d/Quorvan/models/naming/store"), "/d/Quorvan");
  EXPECT_FALSE(SetupTools::instanceRootOf("/d/Quorvan/naming/store"));
  EXPECT_FALSE(SetupTools::instanceRootOf("models/x"));
  SetupHome home;
  const std::string root = home.env.instanceRoot();
  std::filesystem::create_directories(root + "/Models");
  EXPECT_THROW(SetupTools::makeModelsDir(root + "/models/naming/store"), SetupError);
  EXPECT_FALSE(std::filesystem::exists(root + "/models"));
  std::filesystem::remove(root + "/Models");
  SetupTools::makeModelsDir(root + "/models/naming/store");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/models/naming/store"));

  EXPECT_EQ(SetupTools::modelsDirForWrite(home.env, std::string("[Service]\nEnvironment=OLLAMA_MODELS=\n")), "");
  EXPECT_EQ(SetupTools::ollamaStore(home.env, std::string("[Service]\nEnvironment=OLLAMA_MODELS=\n")),
            home.env.defaultStore());
  EXPECT_EQ(SetupTools::ollamaStore(home.env, std::nullopt), home.env.ourStore());
}

TEST(ToolRunner, FailureTextsAndBounds) {
  SetupHome home;
  auto& env = home.env;
  try {
    runTool(*env.tools, env, {"/bin/sh", "-c", "exit 1"}, "it failed");
    FAIL();
  } catch (const SetupError& e) {
    EXPECT_EQ(e.message(), "it failed");
  }
  try {
    runTool(*env.tools, env, {"/bin/sh", "-c", "echo '  bad thing ' >&2; exit 3"}, "it failed");
    FAIL();
  } catch (const SetupError& e) {
    EXPECT_EQ(e.message(), "it failed (bad thing)");
  }
  env.toolSeconds = 0.5;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(runTool(*env.tools, env, {"/bin/sh", "-c", "sleep 30"}, "hung"), SetupError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a hung tool is stopped";
  EXPECT_THROW(runTool(*env.tools, env, {"/nonexistent/tool"}, "x"), SetupError);
}

}  // namespace
}  // namespace quorvan::localmodels
