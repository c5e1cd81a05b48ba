// A fake runtime archive (bin/ollama and lib/ollama/, as the Linux release lays them
// out) and a loopback host that serves it whole, refuses it, or stalls halfway until
// the test lets go.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Sha256.h"
#include "SetupFixtures.h"

namespace quorvan::localmodels::testing {

struct FakeArchive {
  std::string bytes;
  std::string digest;

  explicit FakeArchive(const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    const fs::path tree = scratch / "archive-tree";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "lib/ollama");
    // Bytes that do not compress, so the archive spans several 64 KiB writes.
    std::string noise;
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 300000; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      noise += static_cast<char>('A' + x % 26);
    }
    quorvan::testing::writeFile(tree / "bin/ollama", "#!/bin/sh\nexit 0\n# " + noise + "\n");
    fs::permissions(tree / "bin/ollama", fs::perms::owner_all);
    quorvan::testing::writeFile(tree / "lib/ollama/libggml.so", std::string(1000, 'L'));
    const std::string out = (scratch / "runtime.tgz").string();
    const std::string command = "tar -czf '" + out + "' -C '" + tree.string() + "' bin lib";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("tar failed");
    bytes = quorvan::testing::readFile(out);
    digest = engine::Sha256::hex(bytes);
    fs::remove_all(tree);
    fs::remove(out);
  }
};

class ArchiveHost {
 public:
  explicit ArchiveHost(const FakeArchive& archive) : archive_(archive) {
    server_.server.Get("/runtime.tgz", [this](const httplib::Request&, httplib::Response& res) {
      ++asked_;
      res.set_content(archive_.bytes, "application/gzip");
    });
    server_.server.Get("/stall.tgz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(archive_.bytes.size(), "application/gzip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = archive_.bytes.size() / 2;
                                 if (offset < half) {
                                   sink.write(archive_.bytes.data() + offset, half - offset);
                                   stalled_ = true;
                                   return true;
                                 }
                                 while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return false;
                               });
    });
    server_.start();
  }
  ~ArchiveHost() { release_ = true; }
  std::string url(const std::string& name) const { return server_.base() + "/" + name; }
  bool stalled() const { return stalled_; }
  int asked() const { return asked_; }  // requests for the archive
  void release() { release_ = true; }

 private:
  const FakeArchive& archive_;
  std::atomic<bool> stalled_{false}, release_{false};
  std::atomic<int> asked_{0};
  LoopbackServer server_;
};

}  // namespace quorvan::localmodels::testing
