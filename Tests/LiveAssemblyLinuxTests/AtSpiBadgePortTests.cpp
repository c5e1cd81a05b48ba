// Zoom's badge reader over the live accessibility port, on a fake bus whose tree changes
// between reads as a real gallery does: tiles are known by their place, role and name,
// so the speaker is followed as tiles come and go, and a container that moved makes the
// beat stale instead of reading the wrong elements.
#include <gtest/gtest.h>

#include <map>

#include "Platforms/Linux/LiveAssemblyLinux/AtSpiBadgePort.h"

namespace quorvan::platform {
namespace {

struct Node {
  std::string role, name, description;
  std::vector<std::shared_ptr<Node>> children;
};
using NodeRef = std::shared_ptr<Node>;

NodeRef node(std::string role, std::string name, std::string description = "", std::vector<NodeRef> children = {}) {
  return std::make_shared<Node>(Node{std::move(role), std::move(name), std::move(description), std::move(children)});
}

class FakeElement final : public AccessibleElement {
 public:
  FakeElement(NodeRef n, std::vector<NodeRef> windows = {}) : n_(std::move(n)), windows_(std::move(windows)) {}
  std::optional<std::vector<std::string>> attributeNames() override { return std::vector<std::string>{"AXDescription"}; }
  std::optional<std::vector<AXValue>> values(const std::vector<std::string>& names) override {
    std::vector<AXValue> out;
    for (const auto& name : names) out.push_back(name == "AXDescription" ? AXValue(n_->description) : AXValue());
    return out;
  }
  std::string role() override { return n_->role; }
  std::optional<std::vector<std::shared_ptr<AccessibleElement>>> elements(std::string_view attribute) override {
    std::vector<std::shared_ptr<AccessibleElement>> out;
    for (const auto& c : attribute == "AXWindows" ? windows_ : n_->children) out.push_back(std::make_shared<FakeElement>(c));
    return out;
  }
  std::shared_ptr<AccessibleElement> focusedWindow() override { return nullptr; }
  std::optional<std::string> documentURL() override { return std::nullopt; }
  std::optional<AXRect> frame() override { return std::nullopt; }
  std::optional<std::string> title() override { return n_->name; }

 private:
  NodeRef n_;
  std::vector<NodeRef> windows_;
};

class FakeBus final : public AccessibilityBus {
 public:
  bool withApplication(std::int32_t pid, double, const std::function<void(AccessibleElement&)>& work) override {
    ++calls;
    if (pid != 42) return false;
    FakeElement app(node("AXApplication", "zoom"), windows);
    work(app);
    return true;
  }
  std::vector<NodeRef> windows;
  int calls = 0;
};

NodeRef tile(const std::string& who, bool speaking = false) {
  return node("AXTabGroup", "", who + ", computer audio unmuted, video on" + (speaking ? ", active speaker" : ""));
}

}  // namespace

TEST(AtSpiBadgePort, FollowsTheSpeakerAsTilesComeAndGo) {
  auto bus = std::make_shared<FakeBus>();
  auto gallery = node("AXGroup", "gallery", "", {tile("Ada Lovelace"), tile("Grace Hopper", true), tile("Alan Turing")});
  bus->windows = {node("AXWindow", "Zoom Workplace"),
                  node("AXWindow", "Zoom Meeting", "", {node("AXGroup", "toolbar"), node("AXPanel", "", "", {gallery})})};
  const auto reader = makeLiveZoomBadgeReader(bus, 42);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->rescan(), 3);
  auto beat = reader->beat();
  EXPECT_EQ(beat.holder, std::optional<std::string>("Grace Hopper"));
  EXPECT_EQ(beat.health, engine::BadgeBeat::Health::ok);
  EXPECT_EQ(beat.tiles, 3);

  // One read of the container per beat: the descriptions come with its children.
  const int before = bus->calls;
  reader->beat();
  EXPECT_EQ(bus->calls - before, 1);

  // The first participant leaves: the others move up a place, and the badge moves on.
  gallery->children = {tile("Grace Hopper"), tile("Alan Turing", true)};
  beat = reader->beat();
  EXPECT_EQ(beat.holder, std::optional<std::string>("Alan Turing"));
  EXPECT_EQ(beat.tiles, 2);
  // A newcomer's tile joins at the end.
  gallery->children.push_back(tile("Katherine Johnson", true));
  gallery->children[1] = tile("Alan Turing");
  beat = reader->beat();
  EXPECT_EQ(beat.holder, std::optional<std::string>("Katherine Johnson"));
  EXPECT_EQ(beat.tiles, 3);
}

TEST(AtSpiBadgePort, AContainerThatMovedOrAnAppGoneReadsStale) {
  auto bus = std::make_shared<FakeBus>();
  auto gallery = node("AXGroup", "gallery", "", {tile("Ada Lovelace", true), tile("Grace Hopper")});
  auto meeting = node("AXWindow", "Zoom Meeting", "", {gallery});
  bus->windows = {meeting};
  const auto reader = makeLiveZoomBadgeReader(bus, 42);
  ASSERT_EQ(reader->rescan(), 2);
  reader->beat();
  EXPECT_EQ(reader->beat().health, engine::BadgeBeat::Health::ok);  // tiles seen on two reads

  // Another element now sits where the gallery was: nothing is read from it.
  meeting->children = {node("AXGroup", "share toolbar", "", {tile("Someone Else", true)})};
  auto beat = reader->beat();
  EXPECT_EQ(beat.health, engine::BadgeBeat::Health::stale);
  EXPECT_NE(beat.holder, std::optional<std::string>("Someone Else"));

  // A rescan finds the gallery where it is now; an app that left the bus reads nothing.
  meeting->children = {node("AXGroup", "toolbar"), gallery};
  EXPECT_EQ(reader->rescan(), 2);
  EXPECT_EQ(reader->beat().holder, std::optional<std::string>("Ada Lovelace"));
  bus->windows.clear();
  EXPECT_EQ(reader->rescan(), 0);
  EXPECT_EQ(makeLiveZoomBadgeReader(nullptr, 42), nullptr);
  EXPECT_EQ(makeLiveZoomBadgeReader(bus, 7)->rescan(), 0);
}

}  // namespace quorvan::platform
