// The local model client against a fake model server on loopback: endpoint admission,
// the request bodies, status and shape checks, vector validation and the deadline.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "QuorvanDaemon/Gateway/Models/OllamaWire.h"

using namespace quorvan::daemon;
using namespace std::chrono_literals;

namespace {

// Answers "/<case>/api/generate" and "/<case>/api/embed" with a fixed status and body,
// records what it was sent, and holds the "hang" case until the server goes.
class FakeOllamaServer {
 public:
  struct Answer {
    int status;
    std::string body;
  };

  explicit FakeOllamaServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    server_.Post(R"(/(\w+)/api/(generate|embed))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> g(lock_);
        ++hits_;
        lastBody_ = req.body;
        lastContentType_ = req.get_header_value("Content-Type");
      }
      if (req.matches[1] == "hang") {
        std::unique_lock<std::mutex> g(lock_);
        released_.wait_for(g, 5s, [this] { return release_; });
        return;
      }
      auto it = answers_.find(req.matches[1]);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (res.status == 301) res.set_header("Location", "/" + std::string(req.matches[1]) + "/api/other");
      res.set_content(it->second.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeOllamaServer() {
    {
      std::lock_guard<std::mutex> g(lock_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& name, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + "/api/" + path;
  }
  int hits() {
    std::lock_guard<std::mutex> g(lock_);
    return hits_;
  }
  nlohmann::json lastBody() {
    std::lock_guard<std::mutex> g(lock_);
    return nlohmann::json::parse(lastBody_);
  }
  std::string lastContentType() {
    std::lock_guard<std::mutex> g(lock_);
    return lastContentType_;
  }

 private:
  std::map<std::string, Answer> answers_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;  // guards the fields below
  std::condition_variable released_;
  bool release_ = false;
  int hits_ = 0;
  std::string lastBody_, lastContentType_;
};

std::optional<std::string> generateAt(const std::string& url, double timeout = 5) {
  return OllamaWire::generate(ClampedPrompt("name this", 8000, 4000), "m", url, timeout, EgressGate::allowing(url));
}

}  // namespace

TEST(EgressGate, OnlyTheLoopbackEndpointItWasBuiltFrom) {
  auto gate = EgressGate::allowing("http://127.0.0.1:11434/api/embed");
  EXPECT_TRUE(gate.allows("http://127.0.0.1:11434/api/generate"));
  EXPECT_TRUE(gate.allows("HTTP://127.0.0.1:11434/x"));
  for (const char* refused : {"http://127.0.0.1:11435/api/embed", "https://127.0.0.1:11434/api/embed",
                              "http://localhost:11434/api/embed", "http://127.0.0.1/api/embed",
                              "http://10.0.0.1:11434/api/embed", "not a url"})
    EXPECT_FALSE(gate.allows(refused)) << refused;
  auto six = EgressGate::allowing("http://[::1]:11434/api/embed");
  ASSERT_EQ(six.allowed.size(), 1u);
  EXPECT_EQ(six.allowed.begin()->host, "::1");
  EXPECT_TRUE(six.allows("http://[::1]:11434/api/generate"));
  EXPECT_TRUE(EgressGate::allowing("http://localhost:11434").allowed.empty());
  EXPECT_TRUE(EgressGate::allowing("http://127.0.0.1").allowed.empty());
}

TEST(ClampedPrompt, KeepsBothEndsOfALongPrompt) {
  EXPECT_EQ(ClampedPrompt("abcdef", 6, 2).text, "abcdef");
  EXPECT_EQ(ClampedPrompt("abcdefg", 6, 2).text, "ab\n…\nfg");
  EXPECT_EQ(ClampedPrompt("éééééé€", 6, 1).text, "é\n…\n€");  // characters, not bytes
}

TEST(OllamaWire, GenerateAnswersOnlyAPlain200WithAResponse) {
  FakeOllamaServer server({
      {"ok", {200, R"({"response":"Fixing the build","done":true,"context":[1,2]})"}},
      {"empty", {200, R"({"response":""})"}},
      {"nocontent", {204, ""}},
      {"moved", {301, R"({"response":"elsewhere"})"}},
      {"failed", {500, R"({"response":"x"})"}},
      {"shape", {200, R"({"text":"x"})"}},
      {"garbage", {200, "<html>"}},
  });
  EXPECT_EQ(generateAt(server.url("ok", "generate")), "Fixing the build");
  EXPECT_EQ(server.lastContentType(), "application/json");
  EXPECT_EQ(generateAt(server.url("empty", "generate")), "");
  for (const char* name : {"nocontent", "moved", "failed", "shape", "garbage", "missing"})
    EXPECT_EQ(generateAt(server.url(name, "generate")), std::nullopt) << name;

  // Refused endpoints open no connection.
  int before = server.hits();
  for (const std::string& url : {"http://localhost:" + server.url("ok", "generate").substr(17), std::string("http://127.0.0.1/ok/api/generate")})
    EXPECT_EQ(generateAt(url), std::nullopt) << url;
  EXPECT_EQ(OllamaWire::generate(ClampedPrompt("p", 10, 5), "m", server.url("ok", "generate"), 5,
                                 EgressGate::allowing("http://127.0.0.1:1/")),
            std::nullopt);
  EXPECT_EQ(server.hits(), before);
}

TEST(OllamaWire, GenerateBodies) {
  FakeOllamaServer server({{"ok", {200, R"({"response":"t"})"}}});
  auto url = server.url("ok", "generate");
  OllamaWire::generate(ClampedPrompt("p", 10, 5), "plumewick/gemma3-4b-text", url, 5, EgressGate::allowing(url), 0.0);
  auto body = server.lastBody();
  EXPECT_EQ(body["model"], "plumewick/gemma3-4b-text");
  EXPECT_EQ(body["prompt"], "p");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["keep_alive"], 300);
  EXPECT_EQ(body["options"], (nlohmann::json{{"temperature", 0}}));

  OllamaWire::generate(ClampedPrompt("p", 10, 5), "m", url, 5, EgressGate::allowing(url));
  EXPECT_FALSE(server.lastBody().contains("options"));
  OllamaWire::generate(ClampedPrompt("p", 10, 5), "m", url, 5, EgressGate::allowing(url), std::nullopt, 42);
  EXPECT_EQ(server.lastBody()["options"], (nlohmann::json{{"seed", 42}}));
}

TEST(OllamaWire, AServerThatNeverAnswersIsCutOffAtTheDeadline) {
  FakeOllamaServer server({});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(generateAt(server.url("hang", "generate"), 0.05), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A server that streams without end: the reply is cut at its cap and the transfer ends
// there, long before the call's deadline, instead of filling the daemon's memory.
TEST(OllamaWire, AnEndlessReplyIsCutAtItsCap) {
  httplib::Server server;
  std::atomic<std::size_t> streamed{0};
  std::atomic<bool> streamEnded{false};
  server.Post("/api/generate", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/json",
        [&](std::size_t, httplib::DataSink& sink) {
          static const std::string chunk = std::string(R"({"response":")") + std::string(64 * 1024 - 13, 'x');
          if (!sink.write(chunk.data(), chunk.size())) {
            streamEnded = true;
            return false;
          }
          streamed += chunk.size();
          return streamed < (std::size_t{256} << 20);  // bounded, should the cap fail
        },
        [&](bool) { streamEnded = true; });
  });
  const std::string big = R"({"response":")" + std::string(OllamaDefaults::maxReplyBytes - 1024, 'y') + R"("})";
  server.Post("/fits/api/generate", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(generateAt(base + "/api/generate", 60), std::nullopt);
  for (int i = 0; i < 2000 && !streamEnded; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(streamEnded) << "the transfer went on after the cap";
  // What went out beyond the cap is what the sockets' buffers held.
  EXPECT_LT(streamed.load(), OllamaDefaults::maxReplyBytes + (std::size_t{32} << 20));
  // A reply under the cap is read whole.
  const auto fits = generateAt(base + "/fits/api/generate", 60);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), OllamaDefaults::maxReplyBytes - 1024);
  server.stop();
  thread.join();
}

TEST(OllamaWire, EmbeddingsAreCheckedAndNormalised) {
  FakeOllamaServer server({
      {"pair", {200, R"({"embeddings":[[3,4]],"model":"x"})"}},
      {"zeros", {200, R"({"embeddings":[[0,0]]})"}},
      {"two", {200, R"({"embeddings":[[3,4],[1,0]]})"}},
      {"wide", {200, R"({"embeddings":[[1,2,3]]})"}},
      {"words", {200, R"({"embeddings":[["a","b"]]})"}},
  });
  auto embed = [&](const std::string& name, std::vector<std::string> texts = {"t"}) {
    auto url = server.url(name, "embed");
    return OllamaWire::embed(texts, "e", 2, url, 5, EgressGate::allowing(url));
  };
  EXPECT_EQ(embed("pair"), (std::vector<Vector>{{0.6f, 0.8f}}));
  EXPECT_EQ(server.lastBody(), (nlohmann::json{{"model", "e"}, {"input", {"t"}}, {"keep_alive", 300}}));
  EXPECT_EQ(embed("zeros"), (std::vector<Vector>{{0.0f, 0.0f}}));
  EXPECT_EQ(embed("two", {"a", "b"}), (std::vector<Vector>{{0.6f, 0.8f}, {1.0f, 0.0f}}));
  for (const char* bad : {"two", "wide", "words", "missing"}) EXPECT_EQ(embed(bad), std::nullopt) << bad;
  int before = server.hits();
  EXPECT_EQ(embed("pair", {}), std::nullopt);
  EXPECT_EQ(server.hits(), before);
}

TEST(OllamaWire, FingerprintPrefixesAndWidth) {
  std::string vector = "[";
  for (int i = 0; i < 768; ++i) vector += (i ? ",0" : "2");
  vector += "]";
  FakeOllamaServer server({{"fp", {200, R"({"embeddings":[)" + vector + "]}"}},
                          {"short", {200, R"({"embeddings":[[1,2]]})"}}});
  OllamaFingerprintWire wire("nomic-embed-text", server.url("fp", "embed"));
  std::string longText(20000, 'x');
  auto doc = wire.document(longText, 5);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->size(), 768u);
  EXPECT_EQ((*doc)[0], 1.0f);
  EXPECT_EQ(server.lastBody()["input"][0], "search_document: " + longText);
  EXPECT_TRUE(wire.query(ClampedPrompt("abcdefg", 6, 2), 5));
  EXPECT_EQ(server.lastBody()["input"][0], "search_query: ab\n…\nfg");
  EXPECT_EQ(OllamaFingerprintWire("m", server.url("short", "embed")).query(ClampedPrompt("q", 10, 5), 5), std::nullopt);
  EXPECT_EQ(OllamaFingerprintWire::standard().endpoint, "http://127.0.0.1:11434/api/embed");
}

// ---- the naming models ----------------------------------------------------------------

#include "QuorvanDaemon/Gateway/Models/OllamaTitleModels.h"
#include "QuorvanDaemon/Gateway/Models/PrimeGate.h"

using quorvan::engine::AppSubjectVerdict;
using quorvan::engine::TitleReply;

TEST(TitleModels, AnswersAreReadFromTheOneObjectInTheText) {
  const std::pair<const char*, std::optional<std::string>> titles[] = {
      {R"(Sure! {"title":"fixing websocket reconnect"} hope that helps)", "fixing websocket reconnect"},
      {R"({"title":""})", ""},
      {R"({"title":" padded ","other":1})", " padded "},
      {"no braces", std::nullopt},
      {R"(} before {)", std::nullopt},
      {R"({"title":7})", std::nullopt},
      {R"({"title":"a"} and {"title":"b"})", std::nullopt},
      {R"({"name":"a"})", std::nullopt},
  };
  for (const auto& [text, title] : titles) EXPECT_EQ(OllamaTitleModel::parseTitle(text), title) << text;
  EXPECT_EQ(OllamaMomentTitleModel::parseSubject(R"(x {"subject": false} y)"), false);
  EXPECT_EQ(OllamaMomentTitleModel::parseSubject(R"({"subject": true})"), true);
  EXPECT_EQ(OllamaMomentTitleModel::parseSubject(R"({"subject": "true"})"), std::nullopt);
}

TEST(TitleModels, Prompts) {
  auto moment = OllamaMomentTitleModel::prompt("Slack", "  slack ", "ocr text", std::nullopt);
  EXPECT_EQ(moment.find("Window title: "), std::string::npos);
  EXPECT_NE(moment.find("App name: Slack\nScreen text: ocr text\n\nFollow these rules exactly:"), std::string::npos);
  EXPECT_NE(moment.find("BAD: Slack Conversation\n\nReturn exactly:\n{\"title\":\"<title or empty string>\"}"),
            std::string::npos);
  EXPECT_EQ(OllamaMomentTitleModel::prompt("Slack", "", "o", std::nullopt).find("Window title"), std::string::npos);
  auto titled = OllamaMomentTitleModel::prompt("Slack", "#eng-build", "o", std::string("Too generic."));
  EXPECT_NE(titled.find("App name: Slack\nWindow title: #eng-build\nScreen text: o"), std::string::npos);
  EXPECT_NE(titled.find("BAD: Slack Conversation\n\nToo generic.\n\nReturn exactly:"), std::string::npos);

  EXPECT_NE(OllamaTitleModel::prompt({"only one"}).find("most time-consuming first:\n\nonly one\n\nWrite a single"),
            std::string::npos);
  EXPECT_NE(OllamaTitleModel::prompt({"a", "b"}).find("\n\na\nb\n\nWrite"), std::string::npos);
  EXPECT_EQ(OllamaMomentTitleModel::subjectPrompt("Figma", "t").substr(0, 72),
            "Screen text: t\n\nLook at the screen text again. Is the app \"Figma\" itself");
  auto meeting = OllamaMeetingTitleModel::prompt("Zoom", "hello");
  EXPECT_NE(meeting.find("Meeting app: Zoom\n\n"), std::string::npos);
  EXPECT_NE(meeting.find("--- BEGIN MEETING SPEECH ---\nhello\n--- END MEETING SPEECH ---"), std::string::npos);
}

TEST(TitleModels, AgainstTheServer) {
  FakeOllamaServer server({{"ok", {200, R"({"response":"Here: {\"title\":\"pricing\"}"})"}},
                          {"yes", {200, R"({"response":"{\"subject\": true}"})"}},
                          {"junk", {200, R"({"response":"I cannot name that."})"}}});
  OllamaMomentTitleModel moment("m", 5, server.url("ok", "generate"));
  EXPECT_EQ(moment.title("Slack", "w", "o", std::nullopt), TitleReply::titled("pricing"));
  EXPECT_EQ(server.lastBody()["options"], (nlohmann::json{{"temperature", 0}}));
  EXPECT_EQ(OllamaMomentTitleModel("m", 5, server.url("yes", "generate")).appSubject("Figma", "o"),
            AppSubjectVerdict::subject(true));
  EXPECT_EQ(OllamaMomentTitleModel("m", 5, server.url("junk", "generate")).appSubject("Figma", "o"),
            AppSubjectVerdict::garbled());
  EXPECT_EQ(OllamaTitleModel("m", 5, server.url("ok", "generate")).title({"a"}), "pricing");
  EXPECT_EQ(OllamaTitleModel("m", 5, server.url("junk", "generate")).title({"a"}), std::nullopt);

  OllamaMeetingTitleModel meeting("m", 5, server.url("ok", "generate"));
  EXPECT_EQ(meeting.title("Zoom", std::string(50000, 'w')), TitleReply::titled("pricing"));
  auto body = server.lastBody();
  EXPECT_EQ(body["options"], (nlohmann::json{{"temperature", 0}, {"seed", 0}}));
  std::string sent = body["prompt"];
  EXPECT_EQ(sent.substr(0, 22), "Your task is to name w");
  EXPECT_NE(sent.find("\n…\n"), std::string::npos);
  const std::string tail = "Return exactly:\n{\"title\":\"<title or empty string>\"}";
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
  EXPECT_EQ(meeting.title("Zoom", "x"), TitleReply::titled("pricing"));
  EXPECT_EQ(OllamaMeetingTitleModel("m", 5, server.url("junk", "generate")).title("Zoom", "x"), TitleReply::garbled());
  EXPECT_EQ(OllamaMeetingTitleModel("m", 5, "http://127.0.0.1:1/api/generate").title("Zoom", "x"),
            TitleReply::transportNil());
}

namespace {
struct CountingChapterModel : quorvan::engine::ChapterTitleModel {
  mutable std::atomic<int> calls{0};
  std::optional<std::string> title(const std::vector<std::string>&) const override {
    ++calls;
    return "t";
  }
};
}  // namespace

TEST(PrimeGate, TitlesWaitForPrimesUpToTheCap) {
  auto gate = std::make_shared<PrimeGate>();
  gate->leave();
  EXPECT_EQ(gate->activeCount(), 0);
  auto inner = std::make_shared<CountingChapterModel>();
  PrimeGatedChapterTitleModel gated(inner, gate);
  EXPECT_EQ(gated.title({"a"}), "t");

  gate->enter();
  gate->enter();
  EXPECT_EQ(gate->activeCount(), 2);
  std::thread primes([&] {
    std::this_thread::sleep_for(5ms);
    gate->leave();
    std::this_thread::sleep_for(5ms);
    gate->leave();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gated.title({"a"}), "t");
  auto waited = std::chrono::steady_clock::now() - start;
  primes.join();
  EXPECT_GE(waited, 9ms);
  EXPECT_LT(waited, 2s);

  gate->enter();  // a prime that never ends only delays, up to the cap
  start = std::chrono::steady_clock::now();
  gate->yieldToPrime(0.03, 0.005);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(inner->calls, 2);
}
