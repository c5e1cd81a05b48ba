#include "QuorvanRules/Delivery/RunbooksCompilePass.h"

#include <set>

#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanResources/RunbookFolder.h"

namespace quorvan::rules {
namespace {

using engine::Runbooks;
using engine::Trace;

constexpr std::string_view kChannel = "runbooks";

bool runbookEndsWithMd(const std::string& s) { return s.size() > 3 && s.compare(s.size() - 3, 3, ".md") == 0; }

}  // namespace

RunbooksCompilePass::Library RunbooksCompilePass::installed() {
  return []() -> std::variant<std::vector<Runbooks::Book>, Runbooks::Fault> {
    auto folder = resources::runbookFolder();
    if (!folder) return Runbooks::Fault{Runbooks::Fault::Case::notInstalled, {}};
    return Runbooks::books(*folder);
  };
}

RunbooksCompilePass::RunbooksCompilePass(std::shared_ptr<CompiledFileStore> files, Library library, Log log)
    : files_(std::move(files)), library_(std::move(library)), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view channel, const std::function<std::string()>& message) { Trace::log(channel, message); };
}

RunbooksCompilePass::~RunbooksCompilePass() { join(); }

void RunbooksCompilePass::join() {
  std::thread done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    done = std::move(thread_);
  }
  if (done.joinable()) done.join();
}

void RunbooksCompilePass::sweepAtBoot() {
  std::lock_guard<std::mutex> hold(lock_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    auto summary = line(run());
    log_(kChannel, [&] { return "boot sweep \xE2\x80\x94 " + summary; });
  });
}

std::string RunbooksCompilePass::line(const Report& r) {
  if (r.fault) return "SKIPPED \xE2\x80\x94 " + r.fault->message();
  return std::to_string(r.books) + " book(s): " + std::to_string(r.written) + " written, " +
         std::to_string(r.unchanged) + " unchanged, " + std::to_string(r.pruned) + " pruned";
}

RunbooksCompilePass::Report RunbooksCompilePass::run() {
  Report report;
  auto library = library_();
  if (auto* fault = std::get_if<Runbooks::Fault>(&library)) {
    Trace::log(kChannel, [&] {
      return "EXPORT SKIPPED \xE2\x80\x94 the library does not read (" + fault->message() +
             "); every exported file left standing";
    });
    report.fault = *fault;
    return report;
  }
  const auto& books = std::get<std::vector<Runbooks::Book>>(library);
  std::set<std::string> expected;
  for (const auto& book : books) {
    const auto name = Runbooks::fileName(book);
    const auto text = Runbooks::file(book);
    expected.insert(name);
    if (files_->read(name) == text) {
      ++report.unchanged;
      continue;
    }
    try {
      engine::StoreLanes::tried("delivering runbooks to agents", [&] { files_->write(name, text); });
      ++report.written;
    } catch (const std::exception& e) {
      Trace::log(kChannel, [&] { return "PERSIST FAILED \xE2\x80\x94 runbook " + name + ": " + e.what(); });
    }
  }
  for (const auto& path : files_->list()) {
    auto pieces = pathPieces(path);
    if (pieces.size() != 1 || !runbookEndsWithMd(pieces[0]) || expected.count(pieces[0])) continue;
    try {
      files_->remove(path);
      ++report.pruned;
    } catch (const std::exception& e) {
      Trace::log(kChannel, [&] { return "PRUNE FAILED \xE2\x80\x94 " + path + ": " + e.what(); });
    }
  }
  report.books = static_cast<std::int64_t>(books.size());
  return report;
}

}  // namespace quorvan::rules
