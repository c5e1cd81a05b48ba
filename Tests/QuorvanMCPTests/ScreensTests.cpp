// screen_get and screen_open over fake host seams.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuorvanMCPTests/RecordingClient.h"
#include "QuorvanMCP/MCPBridge.h"

using namespace quorvan;
using namespace quorvan::mcp;

namespace {

using quorvan::testing::textOf;

wire::reply::Images imgs(std::vector<wire::ScreenImage> list) {
  wire::reply::Images r;
  r.value = std::move(list);
  return r;
}

struct Screens : ::testing::Test {
  quorvan::testing::RecordingClient client{wire::reply::Images{{}}};
  std::vector<std::vector<std::filesystem::path>> opened;
  bool openFails = false;
  MCPBridge bridge{client, std::nullopt,
                   [](const std::string& heic, std::int64_t moment, const std::string& window) {
                     if (heic == "bad") throw std::runtime_error("the stored frame is not a decodable image");
                     return std::filesystem::path("/tmp/x/" + std::to_string(moment) + "-" + window + ".png");
                   },
                   [this](const std::vector<std::filesystem::path>& files) {
                     if (openFails) throw std::runtime_error("/usr/bin/open exited 1");
                     opened.push_back(files);
                   }};
  static wire::ScreenImage img(std::int64_t m, const char* heic, std::optional<std::string> note = {}) {
    wire::ScreenImage i;
    i.moment = m;
    i.window = "w1";
    if (heic) i.heic = wire::Bytes::of(heic);
    i.note = std::move(note);
    return i;
  }
};

TEST_F(Screens, ScreenGetRequestsAndEntries) {
  bridge.call("screen_get", Json::parse(R"({"id":"12","window":"w1"})"), std::nullopt, std::nullopt);
  EXPECT_EQ(client.sent.back(), wire::GatewayRequest(wire::ReadRequest::GetScreen{-1, "w1"}));
  EXPECT_EQ(textOf(bridge.screenGet(imgs({img(3, nullptr, "transcript t:1")}), 3, "w1")),
            "transcript t:1");
  EXPECT_EQ(textOf(bridge.screenGet(imgs({img(3, "ok", "n"), img(4, "bad")}), 3, "w1")),
            "n\nPNG: /tmp/x/3-w1.png\nRead that path to see the window full size.\n\nthe frame for moment 4 could "
            "not be written: the stored frame is not a decodable image");
  EXPECT_EQ(textOf(bridge.screenGet(wire::reply::Image{"YmFk", "image/heic"}, 7, "w2")),
            "the frame for moment 7 could not be written: the stored frame is not a decodable image");
}

TEST_F(Screens, ScreenOpenOpensWhatWasWritten) {
  client.answer = imgs({img(1, "ok"), img(2, "bad"), img(3, "ok", "note")});
  auto text = textOf(bridge.call("screen_open",
                                 Json::parse(R"({"screens":[{"moment":1,"window":"w1"},{"moment":2},{"window":"w9"}]})"),
                                 std::nullopt, std::nullopt));
  EXPECT_EQ(text,
            "Opened 2 with `gio open`:\n- moment 1 w1: /tmp/x/1-w1.png\n- moment 2 w1: the frame for moment 2 "
            "could not be written: the stored frame is not a decodable image\n- moment 3 w1: /tmp/x/3-w1.png (note)");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].size(), 2u);
  std::vector<wire::ScreenRef> refs = {{1, std::string("w1")}, {2, std::nullopt}};
  EXPECT_EQ(client.sent.back(), wire::GatewayRequest(wire::ReadRequest::OpenScreens{refs}));

  openFails = true;
  EXPECT_EQ(textOf(bridge.screenOpen(imgs({img(1, "ok")}))).substr(0, 60),
            "Wrote 1, but opening them failed: /usr/bin/open exited 1\n- m");
  EXPECT_EQ(textOf(bridge.screenOpen(imgs({img(1, nullptr)}))),
            "Nothing was opened.\n- moment 1 w1: no picture");
  EXPECT_EQ(textOf(bridge.screenOpen(wire::reply::Images{{}})), "No screens were named to open.");
  bridge.call("screen_open", Json::parse(R"({"screens":"x"})"), std::nullopt, std::nullopt);
  EXPECT_EQ(client.sent.back(), wire::GatewayRequest(wire::ReadRequest::OpenScreens{{}}));
}

}  // namespace
