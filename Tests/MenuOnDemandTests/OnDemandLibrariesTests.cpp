// The menu app's on-demand libcurl and libarchive: this program links them the way the
// menu does (their entry points defined by the menu's own object, --as-needed), so
// neither is loaded until called, and libcurl leaves again with its last handle.
#define CURL_DISABLE_TYPECHECK
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "Fixtures/CannedLoopbackServer.h"

namespace {

bool loaded(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

using OnDemandLoopbackServer = quorvan::testing::CannedLoopbackServer;

std::size_t onDemandCollect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

TEST(OnDemandLibraries, LibcurlIsLoadedWhileAHandleLivesAndEachKindOfOptionReachesIt) {
  ASSERT_FALSE(loaded("libcurl.so.4")) << "libcurl was loaded at start";
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_FALSE(loaded("libcurl.so.4"));

  OnDemandLoopbackServer server("HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Kept: yes\r\n\r\nhello");
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  EXPECT_TRUE(loaded("libcurl.so.4"));
  std::string body;
  const std::string json = R"({"a":1})";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "X-Second: 2");
  // A string, a list, a long, a callback, its data and a large number, each read by
  // libcurl as its own type.
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, server.url("/path").c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size())), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, json.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onDemandCollect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 201);
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(server.request().rfind("POST /path HTTP/1.1\r\n", 0), 0u) << server.request();
  EXPECT_NE(server.request().find("\r\nX-Second: 2\r\n"), std::string::npos);
  EXPECT_EQ(server.request().substr(server.request().find("\r\n\r\n") + 4), json);

  // The URL parser's string is freed the way the menu frees it.
  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl_url_set(url, CURLUPART_URL, "https://example.org:8443/x", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.org");
  curl_free(host);

  // Alive until the last of the easy handle, the URL handle and the header list goes.
  curl_easy_cleanup(curl);
  EXPECT_TRUE(loaded("libcurl.so.4"));
  curl_url_cleanup(url);
  EXPECT_TRUE(loaded("libcurl.so.4"));
  curl_slist_free_all(headers);
  EXPECT_FALSE(loaded("libcurl.so.4"));
  // A message outlives the library it came from.
  const char* said = curl_easy_strerror(CURLE_COULDNT_CONNECT);
  EXPECT_FALSE(loaded("libcurl.so.4"));
  EXPECT_NE(std::string(said).find("connect"), std::string::npos) << said;

  // And it opens again, initialised, for the next transfer.
  OnDemandLoopbackServer again("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  CURL* next = curl_easy_init();
  ASSERT_NE(next, nullptr);
  std::string second;
  curl_easy_setopt(next, CURLOPT_URL, again.url("/").c_str());
  curl_easy_setopt(next, CURLOPT_WRITEFUNCTION, &onDemandCollect);
  curl_easy_setopt(next, CURLOPT_WRITEDATA, &second);
  EXPECT_EQ(curl_easy_perform(next), CURLE_OK);
  EXPECT_EQ(second, "ok");
  curl_easy_cleanup(next);
  EXPECT_FALSE(loaded("libcurl.so.4"));
}

TEST(OnDemandLibraries, TransfersOnSeveralThreadsShareOneLoadedLibcurl) {
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<OnDemandLoopbackServer>> servers;
  for (int i = 0; i < kThreads; ++i)
    servers.push_back(std::make_unique<OnDemandLoopbackServer>("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" +
                                                               std::to_string(i)));
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      CURL* curl = curl_easy_init();
      if (!curl) return;
      curl_easy_setopt(curl, CURLOPT_URL, servers[i]->url("/").c_str());
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onDemandCollect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bodies[i]);
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
  EXPECT_FALSE(loaded("libcurl.so.4"));
}

TEST(OnDemandLibraries, LibarchiveOpensOnItsFirstCallAndReadsAnArchive) {
  EXPECT_FALSE(loaded("libarchive.so.13")) << "libarchive was loaded at start";
  const auto dir = std::filesystem::temp_directory_path() / ("on-demand-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in" / "bin");
  std::ofstream(dir / "in" / "bin" / "tool") << "#!/bin/sh\n";
  std::filesystem::create_symlink("tool", dir / "in" / "bin" / "link");
  const std::string tarball = (dir / "build.tar.gz").string();
  ASSERT_EQ(std::system(("tar -czf '" + tarball + "' -C '" + (dir / "in").string() + "' bin").c_str()), 0);

  struct archive* a = archive_read_new();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(loaded("libarchive.so.13"));
  EXPECT_EQ(archive_read_support_filter_all(a), ARCHIVE_OK);
  EXPECT_EQ(archive_read_support_format_all(a), ARCHIVE_OK);
  ASSERT_EQ(archive_read_open_filename(a, tarball.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  std::set<std::string> seen;
  std::string content, linkTarget;
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    const std::string path = archive_entry_pathname(entry);
    seen.insert(path);
    if (archive_entry_filetype(entry) == AE_IFLNK) linkTarget = archive_entry_symlink(entry);
    if (path == "bin/tool") {
      EXPECT_EQ(archive_entry_hardlink(entry), nullptr);
      EXPECT_NE(archive_entry_perm(entry), 0u);
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (archive_read_data_block(a, &block, &size, &offset) == ARCHIVE_OK)
        content.append(static_cast<const char*>(block), size);
    }
  }
  EXPECT_EQ(archive_read_free(a), ARCHIVE_OK);
  EXPECT_EQ(seen, (std::set<std::string>{"bin/", "bin/tool", "bin/link"}));
  EXPECT_EQ(content, "#!/bin/sh\n");
  EXPECT_EQ(linkTarget, "tool");
  std::filesystem::remove_all(dir);
}

}  // namespace
