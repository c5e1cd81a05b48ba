// The naming models over the local model server: a chapter from its activities' titles,
// a moment from its app, window title and screen text (and whether the app itself is
// the subject), a meeting from its transcript. Each call builds a fixed prompt, clamps
// it to 8000 characters (both ends kept), asks the server at temperature 0 (the meeting
// model also with seed 0) and reads one JSON object out of the model's text.
// Immutable values; calls block their thread for at most the model's timeout and may
// run concurrently.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Egress/EgressGate.h"
#include "QuorvanEngine/Distil/TitleModels.h"

namespace quorvan::daemon {

// The server's generate path as the daemon builds it.
inline constexpr std::string_view generateEndpoint = "http://127.0.0.1:11434/api/generate";

struct OllamaModelConfig {
  std::string model;
  double timeout;
  std::string endpoint;
  EgressGate egress;

  OllamaModelConfig(std::string model, double timeout, std::string endpoint)
      : model(std::move(model)), timeout(timeout), endpoint(std::move(endpoint)), egress(EgressGate::allowing(this->endpoint)) {}
  // Sends a prompt, clamped, at temperature 0; nothing when no answer came back.
  std::optional<std::string> ask(const std::string& prompt, std::optional<std::int64_t> seed) const;
};

class OllamaTitleModel final : public engine::ChapterTitleModel {
 public:
  OllamaTitleModel(std::string model, double timeout, std::string endpoint = std::string(generateEndpoint))
      : config_(std::move(model), timeout, std::move(endpoint)) {}
  std::optional<std::string> title(const std::vector<std::string>& from) const override;

  static std::string prompt(const std::vector<std::string>& from);
  // The "title" string of the one object between the text's first "{" and last "}".
  static std::optional<std::string> parseTitle(std::string_view text);

 private:
  OllamaModelConfig config_;
};

class OllamaMomentTitleModel final : public engine::MomentTitleModel {
 public:
  OllamaMomentTitleModel(std::string model, double timeout, std::string endpoint = std::string(generateEndpoint))
      : config_(std::move(model), timeout, std::move(endpoint)) {}
  engine::MomentTitleReply title(const std::string& app, const std::string& windowTitle, const std::string& ocr,
                                 const std::optional<std::string>& feedback) const override;
  engine::AppSubjectVerdict appSubject(const std::string& app, const std::string& ocr) const override;

  static std::string prompt(const std::string& app, const std::string& windowTitle, const std::string& ocr,
                            const std::optional<std::string>& feedback);
  static std::string subjectPrompt(const std::string& app, const std::string& ocr);
  static std::optional<bool> parseSubject(std::string_view text);
  // True when the trimmed window title is empty or, ignoring case, is the app's name.
  static bool dropsWindowTitle(const std::string& app, const std::string& windowTitle);

 private:
  OllamaModelConfig config_;
};

class OllamaMeetingTitleModel final : public engine::MeetingTitleModel {
 public:
  static constexpr std::int64_t seed = 0;

  OllamaMeetingTitleModel(std::string model, double timeout, std::string endpoint = std::string(generateEndpoint))
      : config_(std::move(model), timeout, std::move(endpoint)) {}
  engine::MeetingTitleReply title(const std::string& app, const std::string& transcript) const override;

  static std::string prompt(const std::string& app, const std::string& transcript);

 private:
  OllamaModelConfig config_;
};

}  // namespace quorvan::daemon
