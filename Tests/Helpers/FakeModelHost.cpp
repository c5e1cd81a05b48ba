// A stand-in for the model host program that the host's unit runs: "<program> serve"
// listens on an ephemeral loopback port, writes that port to "$OLLAMA_MODELS/port"
// (so a test sees the unit's environment arrive), lists the naming model and answers
// every generation with a fixed title. Ends on SIGTERM.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
httplib::Server* running = nullptr;
void stop(int) {
  if (running) running->stop();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "serve") return 64;
  const char* models = std::getenv("OLLAMA_MODELS");
  const char* cap = std::getenv("LLAMA_ARG_CACHE_RAM");
  if (!models || !cap) return 65;
  httplib::Server server;
  server.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"plumewick/gemma3-4b-text:latest"}]})", "application/json");
  });
  server.Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"response":"{\"title\":\"pricing review\"}"})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  {
    std::ofstream out(std::string(models) + "/port.writing");
    out << port << "\n";
  }
  std::rename((std::string(models) + "/port.writing").c_str(), (std::string(models) + "/port").c_str());
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  running = &server;
  std::signal(SIGTERM, stop);
  server.listen_after_bind();
  return 0;
}
