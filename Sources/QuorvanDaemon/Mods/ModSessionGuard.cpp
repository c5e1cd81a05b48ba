#include "QuorvanDaemon/Mods/ModSessionGuard.h"

#include <mutex>

#include "QuorvanDaemon/Gateway/Service/XPCService.h"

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

ModSessionGuard::Check ModSessionGuard::forPeer(std::shared_ptr<rules::ModRunCage> cage, pid_t pid) {
  if (!cage || pid <= 1) return {};
  struct State {
    std::mutex lock;  // guards run
    std::optional<std::string> run;
  };
  auto state = std::make_shared<State>();
  return [cage = std::move(cage), pid, state](const wire::GatewayRequest& request) -> std::optional<wire::GatewayResponse> {
    if (std::holds_alternative<wire::DiagnosticRequest>(request.value)) return std::nullopt;
    std::optional<std::string> run;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      run = state->run;
    }
    if (!run) {
      run = cage->runOf(pid);
      if (!run) return std::nullopt;
      std::lock_guard<std::mutex> hold(state->lock);
      state->run = run;
    }
    const auto tool = toolOf(request);
    const auto refusal = cage->admit(*run, tool ? tool->name : XPCService::verb(request), tool && tool->mutation);
    if (!refusal) return std::nullopt;
    return wire::GatewayResponse::failure(*refusal);
  };
}

}  // namespace quorvan::daemon
