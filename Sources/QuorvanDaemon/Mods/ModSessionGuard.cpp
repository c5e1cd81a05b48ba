#include "QuorvanDaemon/Mods/ModSessionGuard.h"

#include <mutex>

namespace quorvan::daemon {

std::optional<ModSessionGuard::Tool> ModSessionGuard::toolOf(const wire::GatewayRequest& request) {
  using R = wire::ReadRequest;
  using N = wire::NotesRequest;
  if (const auto* read = std::get_if<R>(&request.value)) {
    if (std::holds_alternative<R::Recall>(read->value)) return Tool{"search", false};
    if (std::holds_alternative<R::GetByType>(read->value)) return Tool{"memory_get_by_type", false};
    if (std::holds_alternative<R::Grab>(read->value)) return Tool{"grab", false};
    return std::nullopt;
  }
  if (const auto* notes = std::get_if<N>(&request.value)) {
    if (std::holds_alternative<N::Write>(notes->value)) return Tool{"memory_add", true};
    if (std::holds_alternative<N::Delete>(notes->value)) return Tool{"memory_delete", true};
    if (std::holds_alternative<N::Edit>(notes->value)) return Tool{"memory_edit", true};
    if (std::holds_alternative<N::Patch>(notes->value)) return Tool{"memory_patch", true};
    if (std::holds_alternative<N::EditFilters>(notes->value)) return Tool{"memory_edit_filters", true};
  }
  return std::nullopt;
}

std::string ModSessionGuard::toolName(const wire::GatewayRequest& request) {
  if (const auto tool = toolOf(request)) return tool->name;
  // Every request is named by the MCP tool that makes it (scope_map_folder, screen_open,
  // memory_get_relevant), the words a user reads in the agent's tool list.
  return std::string(request.toolName());
}

ModSessionGuard::Check ModSessionGuard::forPeer(std::shared_ptr<rules::ModRunCage> cage, pid_t pid) {
  if (!cage) return {};
  using K = rules::ModRunCage::Verdict::Kind;
  struct State {
    std::mutex lock;  // guards verdict
    // Once decided, a connection's place does not change: a process never moves into a
    // run's tree, and one of a run stays that run's (or a stray) for good.
    std::optional<rules::ModRunCage::Verdict> verdict;
  };
  auto state = std::make_shared<State>();
  return [cage = std::move(cage), pid, state](const wire::GatewayRequest& request) -> std::optional<wire::GatewayResponse> {
    if (std::holds_alternative<wire::DiagnosticRequest>(request.value)) return std::nullopt;
    std::optional<rules::ModRunCage::Verdict> verdict;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      verdict = state->verdict;
    }
    if (!verdict) {
      verdict = cage->judge(pid);
      if (verdict->kind != K::undecided) {
        std::lock_guard<std::mutex> hold(state->lock);
        state->verdict = verdict;
      }
    }
    const auto tool = toolOf(request);
    switch (verdict->kind) {
      case K::outside: return std::nullopt;
      case K::undecided:
        // A guard that cannot tell whether the caller is a mod run's holds back every
        // change; reads that change nothing go on.
        if (!std::holds_alternative<wire::ReadRequest>(request.value))
          return wire::GatewayResponse::failure("Quorvan could not tell whether this session belongs to a mod run (" +
                                                verdict->why + "), so " + toolName(request) +
                                                " was refused and nothing was changed; try again");
        return std::nullopt;
      case K::stray: return wire::GatewayResponse::failure(cage->refuseStray(verdict->run, toolName(request)));
      case K::member: break;
    }
    const auto refusal = cage->admit(verdict->run, toolName(request), tool && tool->mutation);
    if (!refusal) return std::nullopt;
    return wire::GatewayResponse::failure(*refusal);
  };
}

}  // namespace quorvan::daemon
