// A memory as an agent files it through the notes door: one place for the tests that
// write memories over the gateway.
#pragma once

#include <string>

#include "QuorvanWire/Contract.h"

namespace quorvan::testing {

inline wire::NotesRequest::Write memoryWrite(std::string text) {
  wire::NotesRequest::Write w;
  w.text = std::move(text);
  w.why = "the user asked to keep it";
  w.writer = "claude";
  w.type = "note";
  w.path = "/";
  return w;
}

}  // namespace quorvan::testing
