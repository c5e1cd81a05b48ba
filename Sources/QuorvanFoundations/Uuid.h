// Random (version 4) UUIDs as text, upper-case hexadecimal with hyphens, such as
// "1B4E28BA-2FA1-11D2-883F-0016D3CCA427". Thread-safe.
#pragma once

#include <string>

namespace quorvan::engine::Uuid {

std::string make();

}  // namespace quorvan::engine::Uuid
