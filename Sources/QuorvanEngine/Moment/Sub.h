// Sub: what a moment is about inside its window: a web page, a file of a project,
// an AI agent's session lane, or a working folder.
//
// The text form ("url:...", "file:<project>:<path>", "agent:<tool>:<session>",
// "cwd:...") is a key for frame de-duplication, chapter subjects and lane keys; it
// is never parsed back (fields may hold ":"). The `agent` case only names a lane,
// not a subject in the user's sense (see nonLane). A plain value; thread-safe to copy.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

struct Sub {
  struct Url {
    static constexpr std::string_view caseName = "url";
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    friend bool operator==(const Url&, const Url&) = default;
  };
  struct File {
    static constexpr std::string_view caseName = "file";
    std::string project;
    std::string path;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("project", s.project); f("path", s.path); }
    friend bool operator==(const File&, const File&) = default;
  };
  struct Agent {
    static constexpr std::string_view caseName = "agent";
    std::string tool;
    std::string session;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("tool", s.tool); f("session", s.session); }
    friend bool operator==(const Agent&, const Agent&) = default;
  };
  struct Cwd {
    static constexpr std::string_view caseName = "cwd";
    std::string value;
    template <class S, class F>
    static void fields(S& s, F&& f) { f("_0", s.value); }
    friend bool operator==(const Cwd&, const Cwd&) = default;
  };
  using Value = std::variant<Url, File, Agent, Cwd>;

  Value value;

  static Sub url(std::string u) { return {Url{std::move(u)}}; }
  static Sub file(std::string project, std::string path) { return {File{std::move(project), std::move(path)}}; }
  static Sub agent(std::string tool, std::string session) { return {Agent{std::move(tool), std::move(session)}}; }
  static Sub cwd(std::string p) { return {Cwd{std::move(p)}}; }

  // `url` of the canonical address of the text, or nothing when the text is not an
  // http(s) address with a host.
  static std::optional<Sub> fromURL(std::string_view text);
  // `agent` of a "session:<tool>:<session>" ref, or nothing.
  static std::optional<Sub> fromSessionRef(std::string_view ref);
  // The sub unchanged, except that an `agent` sub becomes nothing.
  static std::optional<Sub> nonLane(const std::optional<Sub>& sub);

  // The case name: "url", "file", "agent" or "cwd".
  std::string_view kindName() const;
  std::string description() const;
  bool isLaneOnly() const { return std::holds_alternative<Agent>(value); }
  std::optional<std::string> agentTool() const;

  friend bool operator==(const Sub&, const Sub&) = default;
};

void toJson(Json& out, const Sub& v);
void fromJson(const JsonIn& in, Sub& v);

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::Sub> {
  std::size_t operator()(const quorvan::engine::Sub& s) const noexcept;
};
