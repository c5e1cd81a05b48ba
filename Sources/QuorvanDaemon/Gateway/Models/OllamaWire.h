// OllamaWire: the daemon's whole client of the local model server (Ollama on the
// loopback): text generation on "/api/generate" and vectors on "/api/embed".
//
// Every call first checks its endpoint against its egress gate and opens no connection
// when the gate refuses it. Every call answers nothing on any failure (refused
// endpoint, no server, a status other than exactly 200, a redirect, which is never
// followed, a body of the wrong shape, the deadline) and never throws, retries or logs:
// the caller decides what a missing answer means. Each call is bounded by its timeout
// through withDeadline, and the transfer is aborted once the deadline has passed. A
// reply is read up to `maxReplyBytes` and the transfer is aborted there: a server that
// streams without end costs that much memory and no more.
// Stateless; calls may run concurrently from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanDaemon/Gateway/Egress/EgressGate.h"
#include "QuorvanWire/LocalModel.h"

namespace quorvan::daemon {

namespace OllamaDefaults {
inline constexpr std::size_t clampChars = 8000;
inline constexpr std::size_t clampHalf = 4000;
inline constexpr std::size_t searchLineChars = 240;
inline constexpr std::int64_t keepAlive = 300;
inline constexpr double fingerprintCallSeconds = 30;
// Far above any real reply (a title, a batch of 768-wide vectors).
inline constexpr std::size_t maxReplyBytes = 4u << 20;
inline constexpr std::string_view titleModel = wire::LocalModel::titleModel;
}  // namespace OllamaDefaults

using Vector = std::vector<float>;

namespace OllamaWire {
// The generate request's JSON body: model, prompt, "stream" false, "keep_alive" 300,
// and "options" with "temperature" and "seed" when either is given.
std::string generateBody(std::string_view prompt, std::string_view model, std::optional<double> temperature,
                         std::optional<std::int64_t> seed);
// The embed request's JSON body: model, "input" (the texts in order), "keep_alive" 300.
std::string embedBody(const std::vector<std::string>& texts, std::string_view model);

// The model's "response" text, unchanged (possibly empty), or nothing. Blocks the
// calling thread for at most `timeout` seconds.
std::optional<std::string> generate(const ClampedPrompt& prompt, std::string_view model, std::string_view endpoint,
                                    double timeout, const EgressGate& egress,
                                    std::optional<double> temperature = std::nullopt,
                                    std::optional<std::int64_t> seed = std::nullopt);

// One unit-length vector per text, in order, each of exactly `width` components;
// nothing when any count or width is wrong, or for no texts. Blocks at most `timeout`.
std::optional<std::vector<Vector>> embed(const std::vector<std::string>& texts, std::string_view model,
                                         std::size_t width, std::string_view endpoint, double timeout,
                                         const EgressGate& egress);

// Scales a vector to unit length in 32-bit arithmetic; an all-zero vector stays as is.
void normalise(Vector& v);
}  // namespace OllamaWire

// The embedding client for memory fingerprints: one text in, one 768-wide vector out.
struct OllamaFingerprintWire {
  static constexpr std::string_view queryPrefix = "search_query: ";
  static constexpr std::string_view documentPrefix = "search_document: ";
  static constexpr std::size_t width = 768;

  std::string model;
  std::string endpoint;
  EgressGate egress;

  OllamaFingerprintWire(std::string model, std::string endpoint)
      : model(std::move(model)), endpoint(std::move(endpoint)), egress(EgressGate::allowing(this->endpoint)) {}
  // The daemon's wire: the embedding model at the server's "/api/embed".
  static OllamaFingerprintWire standard();

  // queryPrefix + the clamped prompt's text.
  std::optional<Vector> query(const ClampedPrompt& prompt, double timeout) const;
  // documentPrefix + the whole text, not shortened.
  std::optional<Vector> document(std::string_view text, double timeout) const;
};

}  // namespace quorvan::daemon
