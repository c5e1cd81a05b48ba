#include "QuorvanDaemon/Gateway/Models/OllamaTitleModels.h"

#include <nlohmann/json.hpp>

#include "QuorvanDaemon/Gateway/Models/OllamaWire.h"
#include "QuorvanDaemon/Gateway/Models/TitlePrompts.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::daemon {

namespace {

// The one JSON object from the text's first "{" through its last "}", or nothing.
std::optional<nlohmann::json> answerObject(std::string_view text) {
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  try {
    auto json = nlohmann::json::parse(text.substr(open, close - open + 1));
    if (!json.is_object()) return std::nullopt;
    return json;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

engine::TitleReply titleReply(const std::optional<std::string>& answer) {
  if (!answer) return engine::TitleReply::transportNil();
  auto title = OllamaTitleModel::parseTitle(*answer);
  return title ? engine::TitleReply::titled(*title) : engine::TitleReply::garbled();
}

}  // namespace

std::optional<std::string> OllamaModelConfig::ask(const std::string& prompt, std::optional<std::int64_t> seed) const {
  return OllamaWire::generate(ClampedPrompt(prompt, OllamaDefaults::clampChars, OllamaDefaults::clampHalf), model,
                              endpoint, timeout, egress, 0.0, seed);
}

std::optional<std::string> OllamaTitleModel::parseTitle(std::string_view text) {
  auto object = answerObject(text);
  if (!object) return std::nullopt;
  auto title = object->find("title");
  if (title == object->end() || !title->is_string()) return std::nullopt;
  return title->get<std::string>();
}

std::optional<bool> OllamaMomentTitleModel::parseSubject(std::string_view text) {
  auto object = answerObject(text);
  if (!object) return std::nullopt;
  auto subject = object->find("subject");
  if (subject == object->end() || !subject->is_boolean()) return std::nullopt;
  return subject->get<bool>();
}

std::string OllamaTitleModel::prompt(const std::vector<std::string>& from) {
  std::string out(TitlePrompts::chapterIntro);
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (i) out += "\n";
    out += from[i];
  }
  out += TitlePrompts::chapterRules;
  return out;
}

std::optional<std::string> OllamaTitleModel::title(const std::vector<std::string>& from) const {
  auto answer = config_.ask(prompt(from), std::nullopt);
  if (!answer) return std::nullopt;
  return parseTitle(*answer);
}

bool OllamaMomentTitleModel::dropsWindowTitle(const std::string& app, const std::string& windowTitle) {
  auto window = text::trimmed(windowTitle);
  if (window.empty()) return true;
  return text::lower(window) == text::lower(text::trimmed(app));
}

std::string OllamaMomentTitleModel::prompt(const std::string& app, const std::string& windowTitle,
                                           const std::string& ocr, const std::optional<std::string>& feedback) {
  std::string out(TitlePrompts::momentIntro);
  out += app + "\n";
  if (!dropsWindowTitle(app, windowTitle)) out += "Window title: " + windowTitle + "\n";
  out += "Screen text: " + ocr;
  out += TitlePrompts::momentRules;
  if (feedback) out += "\n" + *feedback + "\n";
  out += TitlePrompts::momentReturn;
  return out;
}

std::string OllamaMomentTitleModel::subjectPrompt(const std::string& app, const std::string& ocr) {
  return "Screen text: " + ocr + std::string(TitlePrompts::subjectAsk) + app + std::string(TitlePrompts::subjectTail);
}

engine::MomentTitleReply OllamaMomentTitleModel::title(const std::string& app, const std::string& windowTitle,
                                                       const std::string& ocr,
                                                       const std::optional<std::string>& feedback) const {
  return titleReply(config_.ask(prompt(app, windowTitle, ocr, feedback), std::nullopt));
}

engine::AppSubjectVerdict OllamaMomentTitleModel::appSubject(const std::string& app, const std::string& ocr) const {
  auto answer = config_.ask(subjectPrompt(app, ocr), std::nullopt);
  if (!answer) return engine::AppSubjectVerdict::transportNil();
  auto subject = parseSubject(*answer);
  return subject ? engine::AppSubjectVerdict::subject(*subject) : engine::AppSubjectVerdict::garbled();
}

std::string OllamaMeetingTitleModel::prompt(const std::string& app, const std::string& transcript) {
  return std::string(TitlePrompts::meetingIntro) + app + std::string(TitlePrompts::meetingSpeechOpen) + transcript +
         std::string(TitlePrompts::meetingRules);
}

engine::MeetingTitleReply OllamaMeetingTitleModel::title(const std::string& app, const std::string& transcript) const {
  return titleReply(config_.ask(prompt(app, transcript), seed));
}

}  // namespace quorvan::daemon
