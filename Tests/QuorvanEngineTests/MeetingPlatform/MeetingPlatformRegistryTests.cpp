#include <gtest/gtest.h>

#include <functional>

#include "QuorvanEngine/MeetingPlatform/MeetingTelemetry.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"

namespace quorvan::engine {
namespace {

// A data-driven plug-in: each answer is one field, so a test platform is one entry.
struct PlatformAnswers {
  std::string id;
  std::function<bool(const MeetingProcessRef&)> app = [](const auto&) { return false; };
  std::vector<std::string> titleNeedles;
  std::vector<std::string> panelNeedles;
  std::vector<std::string> panelExacts;
  std::string tileRole;
  std::function<std::optional<std::string>(std::string_view)> badge = [](std::string_view) { return std::nullopt; };
  std::optional<MeetingLabelProfile> profile;
  std::optional<GlowFrameRead> glow;
  std::optional<ReelRead> reel;
};

class DataPlatform final : public MeetingPlatform {
 public:
  explicit DataPlatform(PlatformAnswers a) : a_(std::move(a)) {}
  std::string id() const override { return a_.id; }
  bool isAppProcess(const MeetingProcessRef& p) const override { return a_.app(p); }
  std::vector<std::string> callWindowTitleNeedles() const override { return a_.titleNeedles; }
  std::vector<std::string> participantsPanelLabelNeedles() const override { return a_.panelNeedles; }
  std::vector<std::string> participantsPanelLabelExacts() const override { return a_.panelExacts; }
  bool isTileRole(std::string_view role) const override { return !a_.tileRole.empty() && role == a_.tileRole; }
  std::optional<std::string> badgeName(std::string_view d) const override { return a_.badge(d); }
  std::optional<MeetingLabelProfile> glowLabelProfile() const override { return a_.profile; }
  std::shared_ptr<GlowFrameReader> makeGlowFrameReader() const override {
    struct R final : GlowFrameReader {
      GlowFrameRead out;
      GlowFrameRead read(const Bytes&) override { return out; }
    };
    if (!a_.glow) return nullptr;
    auto r = std::make_shared<R>();
    r->out = *a_.glow;
    return r;
  }
  std::shared_ptr<ReelReader> makeReelReader() const override {
    struct R final : ReelReader {
      ReelRead out;
      ReelRead read(const Bytes&) override { return out; }
    };
    if (!a_.reel) return nullptr;
    auto r = std::make_shared<R>();
    r->out = *a_.reel;
    return r;
  }

 private:
  PlatformAnswers a_;
};

PlatformRef platform(PlatformAnswers a) { return std::make_shared<DataPlatform>(std::move(a)); }

TEST(MeetingPlatformRegistry, AnEmptyRegistryAnswersNothing) {
  MeetingPlatformRegistry reg;
  const auto set = reg.snapshot();
  EXPECT_TRUE(set.isEmpty());
  EXPECT_FALSE(set.isMeetingWindow({"b", "t"}));
  EXPECT_FALSE(set.nominatesApp("zoom"));
  EXPECT_FALSE(set.isTileRole("AXGroup"));
  EXPECT_FALSE(set.isParticipantsPanelLabel("Participants"));
  EXPECT_EQ(set.platformForApp({"zoom", "/opt/zoom"}), nullptr);
  EXPECT_EQ(set.badgeName("x"), std::nullopt);
  EXPECT_EQ(set.menuItemMute("Mute"), std::nullopt);
  EXPECT_TRUE(set.callWindowTitleNeedles().empty());
  EXPECT_TRUE(set.presenceRules().empty());
  EXPECT_EQ(reg.makeBadgeReader(1), nullptr);
  EXPECT_EQ(reg.glowFrameReader()->read({}), GlowFrameRead{});
  EXPECT_EQ(reg.reelReader()->read({}), ReelRead{});
}

TEST(MeetingPlatformRegistry, FansQuestionsOutInRegistrationOrder) {
  MeetingPlatformRegistry reg;
  auto all = [](const MeetingProcessRef&) { return true; };
  reg.registerPlatform(platform({.id = "one", .app = all, .titleNeedles = {"Call"}, .panelExacts = {"People"}}));
  reg.registerPlatform(platform({.id = "two",
                                 .app = all,
                                 .titleNeedles = {"Call", "Meet"},
                                 .panelNeedles = {"Participants ("},
                                 .badge = [](std::string_view) { return std::string("Two"); }}));
  reg.registerPlatform(platform({.id = "one", .app = all, .titleNeedles = {"Replaced"},
                                 .badge = [](std::string_view) { return std::string(); }}));
  const auto set = reg.snapshot();
  ASSERT_EQ(set.platforms.size(), 2u);
  EXPECT_EQ(set.platformForApp({"x", "/x"})->id(), "one");
  EXPECT_EQ(set.callWindowTitleNeedles(), (std::vector<std::string>{"Replaced", "Call", "Meet"}));
  EXPECT_EQ(set.badgeName("tile"), "");  // an empty answer is an answer
  EXPECT_TRUE(set.isParticipantsPanelLabel("Participants (4)"));
  EXPECT_FALSE(set.isParticipantsPanelLabel("People"));  // the replaced plug-in's exact is gone
  EXPECT_EQ(reg.platform("two")->id(), "two");
  EXPECT_EQ(reg.platform("three"), nullptr);
  reg.registerPlatform(platform({.id = "three", .panelExacts = {"People"}}));
  EXPECT_TRUE(reg.snapshot().isParticipantsPanelLabel("People"));
  EXPECT_FALSE(reg.snapshot().isParticipantsPanelLabel("people"));
  EXPECT_EQ(set.platforms.size(), 2u);  // a snapshot never changes
}

TEST(MeetingPlatformRegistry, FanOutReadersFallThroughEmptyReads) {
  MeetingPlatformRegistry reg;
  auto glowReader = reg.glowFrameReader();
  auto reelReader = reg.reelReader();
  const GlowFrameRead namesOnly{std::nullopt, {{"Ada", 1, 2, 3, 4, 0.9}}};
  reg.registerPlatform(platform({.id = "blank", .glow = GlowFrameRead{}, .reel = ReelRead{}}));
  reg.registerPlatform(platform({.id = "speaker", .glow = namesOnly, .reel = ReelRead{"", "Ada"}}));
  reg.registerPlatform(platform({.id = "late", .glow = GlowFrameRead{GlowRect{}, {}}, .reel = ReelRead{"text", {}}}));
  // Readers handed out before the registrations still see them.
  EXPECT_EQ(glowReader->read({}), namesOnly);
  EXPECT_EQ(reelReader->read({}), (ReelRead{"", "Ada"}));
}

TEST(MeetingLabelProfile, FindsTheProfileByTheMeetingKeySlug) {
  auto& shared = MeetingPlatformRegistry::shared();
  const auto before = shared.all();
  shared.removeAll();
  shared.registerPlatform(platform({.id = "zoom", .profile = MeetingLabelProfile::zoom()}));
  EXPECT_EQ(MeetingLabelProfile::forMeeting("meeting:zoom:abc:d"), MeetingLabelProfile::zoom());
  EXPECT_EQ(MeetingLabelProfile::forMeeting("meeting:zoom"), MeetingLabelProfile::zoom());
  for (const char* key : {"zoom:abc", "meeting", "meeting::abc", "meeting:other:abc"})
    EXPECT_EQ(MeetingLabelProfile::forMeeting(key), std::nullopt) << key;
  shared.removeAll();
  for (const auto& p : before) shared.registerPlatform(p);
}

TEST(MeetingLabelProfile, ScalesFloorAndThreshold) {
  EXPECT_EQ(MeetingLabelProfile::floorArea(1440, 900, 480, 300), 27);
  EXPECT_EQ(MeetingLabelProfile::floorArea(1440, 900, 10, 10), 15);
  EXPECT_EQ(MeetingLabelProfile::floorArea(0, 0, 100, 100), 2'500'000);
  const auto zoom = MeetingLabelProfile::zoom();
  EXPECT_NEAR(zoom.thresholdWorkingPx(1440, 900, 480, 300), 23.333, 0.001);
  EXPECT_EQ(zoom.thresholdWorkingPx(0, 0, 480, 300), 70.0);
}

TEST(GlowCentroid, CountsOnlySpeakerGreen) {
  EXPECT_FALSE(GlowCentroid::isSpeakerGreen(0, 110, 0));
  EXPECT_TRUE(GlowCentroid::isSpeakerGreen(65, 111, 65));
  EXPECT_FALSE(GlowCentroid::isSpeakerGreen(66, 111, 65));
  std::vector<std::uint8_t> px(2 * 2 * 4, 0);
  px[1 * 4 + 1] = 200;  // (1, 0)
  px[3 * 4 + 1] = 200;  // (1, 1)
  EXPECT_EQ(GlowCentroid::pass(px, 2, 2), (GlowFeature{2, 1.0, 0.5}));
  px.pop_back();
  EXPECT_EQ(GlowCentroid::pass(px, 2, 2), GlowFeature{});
}

TEST(GlowJumpDetector, FiresOnAppearanceJumpAndRefresh) {
  auto run = [](const std::vector<GlowFeature>& frames, int refresh) {
    std::vector<bool> fires;
    GlowDetectorState state;
    for (const auto& f : frames) {
      auto [fire, next] = GlowJumpDetector::step(f, state, 20, 10.0, refresh);
      fires.push_back(fire);
      state = next;
    }
    return fires;
  };
  const GlowFeature still{20, 5, 5};
  EXPECT_EQ(run({still, still, still, still, still}, 3), (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(run({still, still, still, still}, 0), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(run({still, {20, 15, 5}, {20, 25.1, 5}}, 0), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(run({still, {19, 5, 5}, still}, 0), (std::vector<bool>{true, false, true}));
}

TEST(ActiveSpeakerBadge, ReadsTheHolderFromATileOfTheSnapshot) {
  auto& shared = MeetingPlatformRegistry::shared();
  const auto before = shared.all();
  shared.removeAll();
  shared.registerPlatform(platform({.id = "zoom", .tileRole = "AXGroup", .badge = [](std::string_view d) {
                                      const std::string_view tag = ", active speaker";
                                      if (d.size() <= tag.size() || d.substr(d.size() - tag.size()) != tag)
                                        return std::optional<std::string>();
                                      return std::optional<std::string>(d.substr(0, d.size() - tag.size()));
                                    }}));
  // A recorded gallery walk: a button that mentions a speaker is no tile, a tile whose
  // description and title carry no badge is skipped, the badge may sit in the title.
  auto snap = *AXSnapshotCodec::parse(
      "v1 at=1700000000.5 pids=42 truncated=0 redacted=0 nodes=3\n"
      "0\tAXButton\tAXDescription=Ben Ode, active speaker\n"
      "0/1\tAXGroup\tAXDescription=Ana Ruiz, video on\tAXTitle=Ana Ruiz\n"
      "0/2\tAXGroup\tAXHelp=x, active speaker\tAXTitle=Cy Park, active speaker\n");
  ASSERT_EQ(snap.nodes.size(), 3u);
  EXPECT_EQ(ActiveSpeakerBadge::holder(snap), "Cy Park");
  snap.nodes.pop_back();
  EXPECT_EQ(ActiveSpeakerBadge::holder(snap), std::nullopt);
  shared.removeAll();
  for (const auto& p : before) shared.registerPlatform(p);
}

}  // namespace
}  // namespace quorvan::engine
