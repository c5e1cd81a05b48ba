#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentSighting.h"

namespace quorvan::engine {
namespace {

Moment fullMoment() {
  return Moment{.id = 42,
                .at = Instant(1700000000.25),
                .window = WindowID{"com.example.editor", 7},
                .sub = Sub::file("proj", "src/x.cpp"),
                .app = "Editor",
                .bundleID = "com.example.editor",
                .kind = Moment::Kind::browser,
                .title = "x.cpp",
                .titleSource = TitleSource::ocr,
                .sequence = Sequence::meeting("zoom", "123"),
                .frame = "ab12",
                .route = Route::titleOnly,
                .dwellAttended = 12,
                .dwellAI = 3,
                .dwellActive = 4,
                .aiProc = true,
                .focusState = FocusState::background,
                .rect = Rect{1, 2, 3, 4},
                .minedTitle = "Mined"};
}

Moment bareMoment() {
  return Moment{.id = 1, .at = Instant(10), .window = WindowID{"a.b", 1}, .app = "App", .title = "T",
                .focusState = FocusState::live};
}

TEST(MomentRecord, BuiltWithDwellAndNoMinedTitle) {
  Moment m = bareMoment();
  m.dwellAttended = 12;
  EXPECT_EQ(m.dwellAttended, 12);
  EXPECT_FALSE(m.minedTitle.has_value());
}

TEST(MomentRecord, EffectiveTitlePrefersMinedTitleEvenWhenEmpty) {
  Moment m = bareMoment();
  EXPECT_EQ(m.effectiveTitle(), "T");
  m.minedTitle = "M";
  EXPECT_EQ(m.effectiveTitle(), "M");
  m.minedTitle = "";
  EXPECT_EQ(m.effectiveTitle(), "");
}

TEST(MomentRecord, EqualityCoversMinedTitle) {
  Moment a = bareMoment(), b = bareMoment();
  EXPECT_EQ(a, b);
  b.minedTitle = "x";
  EXPECT_NE(a, b);
}

TEST(MomentRecord, BareMomentLeavesOptionalKeysOutAndRoundTrips) {
  Moment m = bareMoment();
  Json j = json::encode(m);
  for (const char* key : {"sub", "bundleID", "sequence", "frame", "rect", "minedTitle"})
    EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_EQ(j.size(), 13u);
  EXPECT_EQ(json::decodeText<Moment>(json::dump(j)), m);
}

TEST(MomentRecord, FullMomentJsonShapeAndRoundTrip) {
  Moment m = fullMoment();
  Json j = json::encode(m);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "at", "window", "sub", "app", "bundleID", "kind", "title",
                                            "titleSource", "sequence", "frame", "route", "dwellAttended", "dwellAI",
                                            "dwellActive", "aiProc", "focusState", "rect", "minedTitle"}));
  EXPECT_EQ(json::dump(j["at"]), R"({"seconds":1700000000.25})");
  EXPECT_EQ(json::dump(j["window"]), R"({"bundle":"com.example.editor","number":7})");
  EXPECT_EQ(json::dump(j["sub"]), R"({"file":{"project":"proj","path":"src/x.cpp"}})");
  EXPECT_EQ(json::dump(j["sequence"]), R"({"meeting":{"app":"zoom","id":"123"}})");
  EXPECT_EQ(j["route"], "titleOnly");
  EXPECT_EQ(j["focusState"], "background");
  EXPECT_EQ(json::decodeText<Moment>(json::dump(j)), m);
}

TEST(MomentRecord, DecodingRefusesBadEnumsAndMissingRequiredKeys) {
  Json base = json::encode(bareMoment());
  struct Case {
    const char* key;
    Json value;  // null = remove the key
    bool ok;
  };
  const Case cases[] = {
      {"kind", "window", false},      {"route", "titleOnly", true}, {"focusState", "Live", false},
      {"titleSource", "OCR", false},  {"dwellAI", nullptr, false},  {"window", nullptr, false},
      {"minedTitle", nullptr, true},
  };
  for (const auto& c : cases) {
    Json j = base;
    if (c.value.is_null())
      j.erase(c.key);
    else
      j[c.key] = c.value;
    if (c.ok) {
      EXPECT_NO_THROW(json::decodeText<Moment>(json::dump(j))) << c.key;
    } else {
      EXPECT_THROW(json::decodeText<Moment>(json::dump(j)), json::DecodeError) << c.key;
    }
  }
  Json j = base;
  j["route"] = "titleOnly";
  EXPECT_EQ(json::decodeText<Moment>(json::dump(j)).route, Route::titleOnly);
}

TEST(MomentRecord, EnumerationsFromRawTextAreExact) {
  EXPECT_EQ(json::fromRawText<FocusState>("focused"), FocusState::focused);
  EXPECT_FALSE(json::fromRawText<FocusState>("Focused"));
  EXPECT_EQ(json::fromRawText<Moment::Kind>("terminal"), Moment::Kind::terminal);
  EXPECT_FALSE(json::fromRawText<Moment::Kind>("window"));
  EXPECT_EQ(json::allCases<Route>(), (std::vector<Route>{Route::full, Route::titleOnly}));
}

TEST(MomentSightingCoding, StrongIDLeftOutWhenAbsentAndNameSlotRequired) {
  MomentSighting s{"Ann", std::nullopt, "from"};
  EXPECT_EQ(json::encodeText(s), R"({"name":"Ann","slot":"from"})");
  MomentSighting t{"Ann", "ann@example.com", "from"};
  EXPECT_EQ(json::decodeText<MomentSighting>(json::encodeText(t)), t);
  EXPECT_NE(s, t);
  EXPECT_THROW(json::decodeText<MomentSighting>(R"({"name":"Ann"})"), json::DecodeError);
  EXPECT_THROW(json::decodeText<MomentSighting>(R"({"slot":"from"})"), json::DecodeError);
}

}  // namespace
}  // namespace quorvan::engine
