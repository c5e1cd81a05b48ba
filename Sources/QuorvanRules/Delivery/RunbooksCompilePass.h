// RunbooksCompilePass: exports the runbooks this build ships into ~/.quorvan/runbooks,
// where agents read them. Once per daemon start: a runbook whose text is already there
// is left alone, a changed one is rewritten, and an exported runbook the build no longer
// ships is removed. Only ".md" files directly in the folder are the pass's own; files in
// subfolders and other files are never touched. A library that does not read (a damaged
// runbook, none installed) exports nothing and removes nothing, so the folder keeps the
// last complete export rather than a partial one.
//
// `sweepAtBoot` returns at once and runs the export on the pass's own thread, which the
// destructor joins; `run` is the synchronous export. Failures are traced on the channel
// "runbooks" and never reach the caller.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "QuorvanEngine/Interface/MCP/Runbooks.h"
#include "QuorvanRules/Delivery/CompiledFileStore.h"

namespace quorvan::rules {

class RunbooksCompilePass {
 public:
  using Library = std::function<std::variant<std::vector<engine::Runbooks::Book>, engine::Runbooks::Fault>()>;
  // (channel, message producer); callable from any thread.
  using Log = std::function<void(std::string_view, const std::function<std::string()>&)>;

  struct Report {
    std::int64_t books = 0, written = 0, unchanged = 0, pruned = 0;
    std::optional<engine::Runbooks::Fault> fault;
    friend bool operator==(const Report&, const Report&) = default;
  };

  static constexpr std::string_view defaultRoot = "~/.quorvan/runbooks";
  // The runbooks of this installation's resource bundle; `notInstalled` without a
  // runbooks folder.
  static Library installed();

  // `log` defaults to the diagnostic trace.
  RunbooksCompilePass(std::shared_ptr<CompiledFileStore> files, Library library, Log log = {});
  ~RunbooksCompilePass();
  RunbooksCompilePass(const RunbooksCompilePass&) = delete;
  RunbooksCompilePass& operator=(const RunbooksCompilePass&) = delete;

  // Exports once on the pass's thread and logs "boot sweep — " + the summary. A second
  // call while the first has not finished does nothing.
  void sweepAtBoot();
  // Waits for the boot sweep's thread (tests).
  void join();
  Report run();

  static std::string line(const Report& report);

 private:
  std::shared_ptr<CompiledFileStore> files_;
  Library library_;
  Log log_;
  std::mutex lock_;  // guards thread_
  std::thread thread_;
};

}  // namespace quorvan::rules
