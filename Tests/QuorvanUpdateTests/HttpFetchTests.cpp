#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanUpdate/InstallRoot.h"

namespace quorvan::update {
namespace {

using namespace std::chrono_literals;

// A feed host on the loopback interface, on a port the system picks.
class Host {
 public:
  Host() {
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("twelve bytes", "text/plain"); });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1300ms);
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Host() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpFetch, FetchesWithinItsBoundsAndKeepsNothingOfAFailure) {
  Host host;
  testing::TempDir dir;
  std::string text;
  EXPECT_EQ(HttpFetch::text(host.url("/small"), text, 64, 5s), std::nullopt);
  EXPECT_EQ(text, "twelve bytes");
  EXPECT_NE(HttpFetch::text(host.url("/big"), text, 1000, 5s), std::nullopt);
  EXPECT_NE(HttpFetch::text(host.url("/missing"), text, 1000, 5s), std::nullopt);
  EXPECT_NE(HttpFetch::text(host.url("/slow"), text, 1000, 1s), std::nullopt);
  EXPECT_NE(HttpFetch::text("file:///etc/passwd", text, 100000, 1s), std::nullopt);

  const auto path = (dir.path() / "a.tar.gz").string();
  EXPECT_EQ(HttpFetch::file(host.url("/big"), path, 200000, 5s), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(path), 100000u);
  EXPECT_NE(HttpFetch::file(host.url("/big"), path, 1000, 5s), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quorvan::update
