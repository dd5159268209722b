// Front-end workers: with the context's front-end switch on, the program
// link driver compiles each stage's shaders on a worker of its own.
//
// Contract:
// - A worker parses with a workspace and a pool of its own, made on its
//   thread when it starts and released there when it stops (a workspace's
//   reset pops the pool of the thread it runs on).
// - The job (compiler, the stage's own compile information, the stage's
//   sources) is written before SignalWork and read after WaitDone; the
//   result is 1 when every shader compiled, else 0. An exception inside a
//   compile fails the stage instead of ending the thread.
// - One set per context and one per link thread; `Lock` is held for a whole
//   program, so two programs never share a worker at once. Compute has its
//   own worker (`StageThreadSlot`).
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "analysis/util/string_array.h"
#include "gl/program/worker_threads.h"

namespace orv::glsl {
struct TCompileInfo;
}

namespace orv::SCL {

class GLStageCompiler;
class SCLContext;
class ScannerWorkspace;

class SCLFECThread final : public SCLThread {
 public:
  explicit SCLFECThread(SCLContext& context) : context_(context) {}
  ~SCLFECThread() override;

  GLStageCompiler* compiler = nullptr;
  glsl::TCompileInfo* info = nullptr;
  const ProgramSources::Slot* slot = nullptr;
  int result = 0;

 protected:
  void ThreadInit() override;
  void Run() override;
  void ThreadExit() override;

 private:
  SCLContext& context_;
  std::unique_ptr<ScannerWorkspace> workspace_;
};

class FrontEndWorkers {
 public:
  static constexpr int kCount = 6;
  explicit FrontEndWorkers(SCLContext& context);
  ~FrontEndWorkers();
  SCLFECThread& At(int slot) { return *workers_.at(static_cast<size_t>(slot)); }
  std::mutex& Lock() { return lock_; }
  // Stops every started worker (the caller is not one of them).
  void StopAll();

 private:
  std::mutex lock_;
  std::array<std::unique_ptr<SCLFECThread>, kCount> workers_;
};

}  // namespace orv::SCL
