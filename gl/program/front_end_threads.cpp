/*
 * Compiles one program stage's sources per job on a worker thread. ThreadInit attaches the
 * thread's pool before it makes the workspace, Run compiles the posted job inside a scope on the
 * current pool, and ThreadExit undoes the two steps in reverse order. FrontEndWorkers owns the set
 * of workers and stops them under its lock.
 */
#include "gl/program/front_end_threads.h"

#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {

// Stops while this class is still whole: once its part is destroyed, workspace_ is gone and a
// virtual ThreadExit no longer reaches the override here.
SCLFECThread::~SCLFECThread() { Stop(); }

void SCLFECThread::ThreadInit() {
  AttachWorkerPool();
  workspace_ = std::make_unique<ScannerWorkspace>(context_);
}

void SCLFECThread::Run() {
  // Cleared first, so a job with a missing part reports failure and not the last job's result.
  result = 0;
  if (compiler == nullptr || info == nullptr || slot == nullptr || !workspace_) return;
  glsl::TPoolScope scope(CurrentCompilePool());
  try {
    result = CompileStageSources(*compiler, *info, *slot, *workspace_);
  } catch (...) {
    result = 0;
  }
}

void SCLFECThread::ThreadExit() {
  // The workspace's reset pops this thread's pool: both go here.
  workspace_.reset();
  DetachWorkerPool();
}

FrontEndWorkers::FrontEndWorkers(SCLContext& context) {
  for (auto& worker : workers_) worker = std::make_unique<SCLFECThread>(context);
}

FrontEndWorkers::~FrontEndWorkers() { StopAll(); }

void FrontEndWorkers::StopAll() {
  // Waits for a program that still holds Lock(); a caller that holds it already would block on
  // itself, as std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& worker : workers_) worker->Stop();
}

}  // namespace orv::SCL
