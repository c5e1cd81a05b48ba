// Asking the local model server whether the naming model is there. The gateway and
// the clients call this; the names, sizes and address it relies on are the wire's
// (QuorvanWire/LocalModel.h). One blocking HTTP check; safe from any thread.
#pragma once

#include <string_view>

#include "QuorvanWire/LocalModel.h"

namespace quorvan::localmodels {

// Whether the server at `base` answers its model list ("/api/tags", within 2 s)
// with status 200 and a list that holds the naming model. Every failure on the
// way (no server, refused, time-out, another status, a body that is not the
// list) reads as not ready; it never throws. Blocks for at most about 2 s.
bool ready(std::string_view base = wire::LocalModel::endpoint);
// Whether the model server itself answers there (its model list, whatever it holds):
// while the naming model downloads, the server answers and is not yet ready.
bool answers(std::string_view base = wire::LocalModel::endpoint);

}  // namespace quorvan::localmodels
