// Small builders shared by the in-memory store's tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace quorvan::testing::inmem {

inline engine::Moment moment(std::int64_t id, double at, std::string app = "Editor", std::string title = "t",
                             engine::FocusState state = engine::FocusState::focused) {
  engine::Moment m;
  m.id = id;
  m.at = engine::Instant(at);
  m.window = engine::WindowID{"com.example." + app, id};
  m.app = app;
  m.title = std::move(title);
  m.focusState = state;
  return m;
}

inline engine::Moment meetingMoment(std::int64_t id, double at, const std::string& meetingID) {
  engine::Moment m = moment(id, at, "zoom", "call");
  m.sequence = engine::Sequence::meeting("zoom", meetingID);
  return m;
}

// A seam that records what the store tells it.
struct RecordingTextIndex : engine::TextIndexSeam {
  std::vector<std::string> calls;
  void changed(const engine::TextKey& k) override { calls.push_back("changed " + keyText(k)); }
  void deleteKey(const engine::TextKey& k) override { calls.push_back("delete " + keyText(k)); }
  void erased(const engine::TextKey& k) override { calls.push_back("erased " + keyText(k)); }
  void clear() override { calls.push_back("clear"); }
  static std::string keyText(const engine::TextKey& k) {
    if (auto* m = std::get_if<engine::TextKey::Meeting>(&k.value)) return m->key;
    if (auto* m = std::get_if<engine::TextKey::MomentKey>(&k.value)) return "moment:" + std::to_string(m->id);
    return "memory";
  }
};

struct RecordingTitleSeam : engine::MeetingTitleSeam {
  std::vector<std::string> needs;
  int reseeds = 0;
  void needsTitle(const std::string& meeting) override { needs.push_back(meeting); }
  void reseed() override { ++reseeds; }
};

}  // namespace quorvan::testing::inmem
