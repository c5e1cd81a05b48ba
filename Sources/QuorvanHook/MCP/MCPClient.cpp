#include "QuorvanHook/MCP/MCPClient.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanFoundations/ExecutableSearch.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanHook/MCP/ChildProcess.h"

namespace quorvan::hook {

using nlohmann::json;

namespace MCPBinary {

std::string ownExecutable() {
  char buf[1024];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  std::string path = (n > 0 && n < static_cast<ssize_t>(sizeof buf)) ? std::string(buf, static_cast<std::size_t>(n))
                                                                      : std::string("quorvan-mcp");
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

std::optional<std::string> onPath(const std::string& name, const Environment& environment) {
  auto it = environment.find("PATH");
  return engine::executableOnPath(name, it != environment.end() ? std::string_view(it->second)
                                                                : engine::defaultSearchPath);
}

std::string resolve(const Environment& environment) {
  if (auto it = environment.find("QUORVAN_MCP_BIN"); it != environment.end()) {
    const std::string& value = it->second;
    if (value.find('/') != std::string::npos) return value;
    return onPath(value, environment).value_or(value);
  }
  const std::string own = ownExecutable();
  const auto slash = own.rfind('/');
  return (slash == std::string::npos ? std::string(".") : own.substr(0, slash)) + "/quorvan-mcp";
}

}  // namespace MCPBinary

namespace ReplyTruth {
bool isTruthy(const json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_number_float()) return value->get<double>() != 0.0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return !value->empty();
  return true;
}
}  // namespace ReplyTruth

std::string MCPClient::conversation(const std::string& tool, const json& arguments) const {
  const json initialize = {{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params",
                            {{"protocolVersion", "2024-11-05"},
                             {"capabilities", json::object()},
                             {"clientInfo", {{"name", clientName_}, {"version", "1"}}}}}};
  const json call = {{"jsonrpc", "2.0"},
                     {"id", 2},
                     {"method", "tools/call"},
                     {"params", {{"name", tool}, {"arguments", arguments}}}};
  // Invalid UTF-8 in a value is replaced rather than failing the call.
  return initialize.dump(-1, ' ', false, json::error_handler_t::replace) + "\n" +
         call.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

MCPReply MCPClient::reply(std::string_view standardOutput) {
  MCPReply out;
  out.failure = "no-envelope";
  std::size_t start = 0;
  while (start <= standardOutput.size()) {
    std::size_t nl = standardOutput.find('\n', start);
    if (nl == std::string_view::npos) nl = standardOutput.size();
    const std::string_view piece = standardOutput.substr(start, nl - start);
    start = nl + 1;
    if (piece.empty()) continue;
    json message = json::parse(piece.begin(), piece.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object() || message.empty()) continue;
    auto id = message.find("id");
    if (id == message.end() || !id->is_number() || std::trunc(id->get<double>()) != 2.0) continue;
    auto result = message.find("result");
    if (result == message.end() || !result->is_object()) return out;
    if (auto meta = result->find("_meta"); meta != result->end() && meta->is_object()) out.meta = *meta;
    auto isError = result->find("isError");
    if (ReplyTruth::isTruthy(isError == result->end() ? nullptr : &*isError)) return out;
    auto content = result->find("content");
    if (content == result->end() || !content->is_array()) return out;
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      auto type = item.find("type");
      if (type == item.end() || !type->is_string() || *type != "text") continue;
      auto text = item.find("text");
      if (text != item.end() && text->is_string()) {
        out.text = text->get<std::string>();
        out.failure.reset();
      }
      return out;
    }
    return out;
  }
  return out;
}

MCPReply MCPClient::call(const std::string& tool, const json& arguments, double leash) const {
  MCPReply out;
  if (!arguments.is_object()) {
    out.failure = "no-envelope";
    return out;
  }
  if (!(leash > 0)) {
    out.failure = "timeout";
    return out;
  }
  const std::string input = conversation(tool, arguments);
  const ChildOutcome child = ChildProcess::run(tool, executable_, input, leash);
  switch (child.kind) {
    case ChildOutcome::Kind::exited:
      if (child.status == 0) return reply(child.standardOutput);
      ChildStderr::forward(tool, child.standardError, child.status);
      out.failure = "no-envelope";
      out.declineFast = true;
      return out;
    case ChildOutcome::Kind::timedOut:
      ChildStderr::forward(tool, child.standardError, std::nullopt);
      out.failure = "timeout";
      return out;
    case ChildOutcome::Kind::notSpawned:
      out.failure = "no-envelope";
      out.declineFast = true;
      return out;
  }
  return out;
}

namespace ChildStderr {

std::optional<std::string> message(std::string_view tool, std::string_view raw, std::optional<std::int32_t> status) {
  if (raw.empty()) return std::nullopt;
  const std::string decoded = text::wellFormed(raw);
  std::string_view trimmed = text::trimmed(decoded, text::Trim::whiteSpace);
  if (trimmed.empty()) return std::nullopt;
  // Lines split at lone line feeds; a carriage return and line feed pair is one
  // character and does not split.
  std::vector<std::string_view> lines;
  std::size_t start = 0, from = 0;
  for (;;) {
    const std::size_t nl = trimmed.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(trimmed.substr(start));
      break;
    }
    from = nl + 1;
    if (nl > 0 && trimmed[nl - 1] == '\r') continue;
    lines.push_back(trimmed.substr(start, nl - start));
    start = nl + 1;
  }
  std::string tail;
  const std::size_t first = lines.size() > 5 ? lines.size() - 5 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail += lines[i];
  }
  const auto bounds = text::graphemeBounds(tail);
  if (bounds.size() > 1001) tail.resize(bounds[1000]);
  std::string msg = "the " + std::string(tool) + " lane's MCP child said";
  if (status) msg += " (exit " + std::to_string(*status) + ")";
  // 127: the loader found neither the program nor a library it needs, most often an
  // install whose libraries load only through LD_LIBRARY_PATH, which Quorvan's programs
  // are started without.
  if (status && *status == 127)
    msg += " \u2014 quorvan-mcp could not be started: it, or a library it needs, was not found without "
           "LD_LIBRARY_PATH; install Quorvan where the loader finds its libraries (scripts/install-root) or add its "
           "lib folder to the loader's own search (a file in /etc/ld.so.conf.d, then ldconfig)";
  msg += ":\n" + tail;
  return msg;
}

void forward(std::string_view tool, std::string_view raw, std::optional<std::int32_t> status) {
  if (auto msg = message(tool, raw, status)) Stderr::line(*msg);
}

}  // namespace ChildStderr
}  // namespace quorvan::hook
