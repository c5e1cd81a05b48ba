// DevModes: quorvan-diarize's developer modes, run by hand against a fixture root
// that holds fixture/subsegments.json (windows as [start, end] pairs),
// fixture/embeddings.npy (reference embeddings) and far.wav. Results go to standard
// error and files under /tmp; the wire stays untouched. Models come from the default
// folder; absent: status 2 "models not present". Each never returns.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvan::speech::DevModes {

[[noreturn]] void parity(const std::string& root);
[[noreturn]] void fbdump(const std::string& root);
[[noreturn]] void seedsweep(const std::string& root, const std::string& seeds);

// Util: [start, end] pairs from a JSON file (throws on anything else), and back.
std::vector<std::pair<double, double>> readSpans(const std::string& path);
void writeSpans(const std::vector<std::pair<double, double>>& spans, const std::string& path);
// Peak resident memory of this process in MiB.
double peakRSSMB();

}  // namespace quorvan::speech::DevModes
