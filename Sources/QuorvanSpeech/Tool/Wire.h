// Wire: the speech tools' machine-read standard output. claim() runs first in every
// tool: it moves the real standard output to a private close-on-exec descriptor that
// only send() writes to, and points descriptor 1 at standard error, so whatever linked
// code (the recogniser, BLAS, our own diagnostics) prints never reaches the reader.
// claim() runs once on the main thread before any work; send() takes no lock (each
// tool writes its one report from one place; the prefetch lines serialise themselves).
#pragma once

#include <string_view>

namespace quorvan::speech::Wire {

// Idempotent; when dup fails nothing is claimed and the report goes to descriptor 1.
void claim();
// The claimed descriptor, or 1 when nothing was claimed.
int handle();
// The bytes, then a single "\n" in a second write. Errors are not reported.
void send(std::string_view bytes);
// Writes the bytes whole to a descriptor, retrying short writes and EINTR.
void writeAll(int fd, std::string_view bytes);

}  // namespace quorvan::speech::Wire
