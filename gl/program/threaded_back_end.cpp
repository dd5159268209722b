// The back-end step's stages on the context's back-end workers. Both forms
// give the same code: the fragment stage hands its state to the vertex
// stage's record before the vertex stage compiles, as on one thread, and the
// stages' own helpers describe in a chain in the one-thread order (each
// starts from what the stage before it left in the description). Fragment,
// geometry, domain and hull run at once, vertex after the fragment stage.
#include <vector>

#include "gl/backend/backend_object.h"
#include "gl/backend/description_chain.h"
#include "gl/program/backend_step.h"
#include "gl/program/worker_threads.h"

namespace orv::SCL {

namespace {

using backend::BeiBase;
using backend::BeiStageSet;

constexpr int kSetVertex = 0, kSetFragment = 1, kSetGeometry = 2, kSetHull = 3, kSetDomain = 4, kSetCompute = 5;
// Source kind of each set stage (vertex, fragment, geometry, hull, domain, compute).
constexpr int32_t kSetSourceKind[BeiStageSet::kStages] = {2, 4, 3, 5, 6, 7};

}  // namespace

std::vector<BeiBase*> RunStageSetThreaded(BeiStageSet& set, BackEndWorkers& workers, bool& workerFailed) {
  std::lock_guard<std::mutex> step(workers.Lock());
  bool pending[BeiStageSet::kStages] = {};
  for (int i = 0; i < BeiStageSet::kStages; ++i)
    pending[i] = set.stages[i] && !set.stages[i]->HasCompiledResult();
  SCLBECThread* running[BeiStageSet::kStages] = {};
  constexpr int kOneThreadOrder[] = {kSetFragment, kSetGeometry, kSetDomain, kSetHull, kSetVertex, kSetCompute};
  backend::DescriptionChain chain;
  for (int i : kOneThreadOrder)
    if (pending[i] && set.stageHelpers[i]) chain.Append(*set.stageHelpers[i]);

  auto dispatch = [&](int i) {
    if (!pending[i]) return;
    backend::BeiHelper* helper = set.stageHelpers[i] ? set.stageHelpers[i].get() : set.stageHelpers[kSetVertex].get();
    SCLBECThread& worker = workers.At(StageThreadSlot(kSetSourceKind[i]));
    if (set.stageHelpers[i] && worker.Start()) {
      worker.object = set.stages[i].get();
      worker.helper = helper;
      worker.SignalWork();
      running[i] = &worker;
      return;
    }
    if (set.stageHelpers[i]) workerFailed = true;
    // No worker (or no helper of its own): the stage runs here.
    set.stages[i]->CompileProgram(*helper);
  };
  auto joinAll = [&] {
    for (SCLBECThread*& worker : running) {
      if (worker == nullptr) continue;
      worker->WaitDone(SCLThread::kWaitForever);
      worker->object = nullptr;
      worker->helper = nullptr;
      worker = nullptr;
    }
  };
  auto join = [&](int i) {
    if (running[i] == nullptr) return;
    running[i]->WaitDone(SCLThread::kWaitForever);
    running[i]->object = nullptr;
    running[i]->helper = nullptr;
    running[i] = nullptr;
  };

  try {
    for (int i : {kSetFragment, kSetGeometry, kSetDomain, kSetHull}) dispatch(i);
    join(kSetFragment);
    if (pending[kSetFragment] && pending[kSetVertex])
      set.stages[kSetFragment]->GetStageState(set.stages[kSetVertex]->stageState);
    dispatch(kSetVertex);
    for (int i : {kSetGeometry, kSetDomain, kSetHull, kSetVertex}) join(i);
    // A graphics set holds no compute stage; should one come, it runs last.
    dispatch(kSetCompute);
    join(kSetCompute);
  } catch (...) {
    // A stage that threw here: the workers still use the set and the chain.
    joinAll();
    throw;
  }

  std::vector<BeiBase*> compiled;
  for (int i : {kSetFragment, kSetGeometry, kSetDomain, kSetHull, kSetVertex, kSetCompute})
    if (pending[i]) compiled.push_back(set.stages[i].get());
  return compiled;
}

}  // namespace orv::SCL
