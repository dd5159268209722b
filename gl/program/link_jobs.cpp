/*
 * Runs compile and link jobs on a set of link threads fed from one ring, or on the submitting
 * thread when those are switched off or one cannot start. A submitter blocks until its job is
 * marked complete, so the job can live in the submitter's frame. Each job may be tried a second
 * time with the hardware path off, and results made along the way are settled against a mark taken
 * at its start. The queue takes control_ before ring_; control_ covers starting and stopping
 * threads, ring_ just the indices and slots.
 */
#include "gl/program/link_jobs.h"

#include <algorithm>
#include <span>

#include "analysis/os/lock.h"
#include "analysis/os/startup.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {
namespace {

thread_local SCLLinkThread* t_linkThread = nullptr;

// The graphics stages whose refusal by the hardware path asks for a retry.
constexpr Stage kRetryStages[] = {Stage::kVertex, Stage::kHull, Stage::kDomain, Stage::kGeometry, Stage::kFragment};

// A range test, so the kinds from vertex to domain must stay contiguous.
bool IsRetriedCompileKind(int32_t kind) { return kind >= kKindGlslVertex && kind <= kKindGlslDomain; }

bool AnyGraphicsStatus(SCLLinkResult& link, bool (*test)(int32_t status)) {
  for (Stage stage : kRetryStages)
    if (const SCLCompileResult* r = link.At(stage); r != nullptr && test(r->status)) return true;
  return false;
}

SCLCompileResult* CompileErrorResult(SCLContext& context, int32_t kind) {
  SCLCompileResult* result = context.NewResult();
  result->MakeError();
  result->resultKind = kind;
  result->SyncErrorFlag();
  return result;
}

void RunCompileJob(SCLContext& context, LinkJob& job, ScannerWorkspace& workspace) {
  const size_t mark = context.PendingMark();
  const int32_t kind = job.request->kind;
  SCLCompileResult* result = nullptr;
  try {
    result = CompileShader(context, *job.request, *job.record, job.extra, &workspace);
    if (result != nullptr && result->status != kStatusSuccess && HardwarePathOn(*job.record) &&
        IsRetriedCompileKind(kind)) {
      // The retry sees the change because it reads the same record, and the record keeps it after
      // the job. Unlike a link, a compile retries on any status but success, and the second result
      // stands even if it fails too.
      job.record->words[kRecordWordHardwarePath] = kHardwarePathOff;
      context.SettlePending(mark, {});
      result = nullptr;
      result = CompileShader(context, *job.request, *job.record, job.extra, &workspace);
    }
  } catch (...) {
    context.SettlePending(mark, {});
    result = nullptr;
    // Building the error result can throw as well; the job then ends with a null result and the
    // exception stays inside.
    try {
      result = CompileErrorResult(context, kind);
    } catch (...) {
      context.SettlePending(mark, {});
      result = nullptr;
    }
  }
  if (result != nullptr) result->SyncErrorFlag();
  SCLCompileResult* const kept[] = {result};
  context.SettlePending(mark, kept);
  job.compileResult = result;
}

void RunLinkJobBody(SCLContext& context, LinkJob& job, ScannerWorkspace& workspace) {
  const size_t mark = context.PendingMark();
  // A missing driver and a null answer both become a link error, so the callers below can
  // dereference the link. Earlier results are passed as null, which rules out the result reuse in
  // LinkProgramStages.
  auto link = [&]() -> std::unique_ptr<SCLLinkResult> {
    const LinkProgramStagesFn driver = GetCompileHandlers().linkProgramStages;
    SCLLinkResult* made = driver != nullptr ? driver(context, *job.sources, *job.record, job.earlierCompilers.data(),
                                                     nullptr, workspace)
                                            : MakeLinkError(context, "the program link driver is not available.\n");
    return std::unique_ptr<SCLLinkResult>(made != nullptr ? made : MakeLinkError(context));
  };
  std::unique_ptr<SCLLinkResult> stands;
  try {
    // LinkProgramStages sets these words only after its stages compile; clearing them keeps an
    // earlier job's values out of a link that fails sooner.
    context.SetLeadingWords({0, 0});
    EnsureThreadPool();
    glsl::TPoolScope scope(CurrentCompilePool());
    stands = link();
    if (HardwarePathOn(*job.record) &&
        AnyGraphicsStatus(*stands, [](int32_t status) { return status == kStatusStageUnsupported; })) {
      // The second link replaces the first only if each graphics result it has succeeded. If the
      // first was refused for its fragment stage and the second fails in vertex, the first is the
      // answer, though the record's path stays off.
      job.record->words[kRecordWordHardwarePath] = kHardwarePathOff;
      std::unique_ptr<SCLLinkResult> second = link();
      // The link that does not stand is freed whole below, all six results.
      if (!AnyGraphicsStatus(*second, [](int32_t status) { return status != kStatusSuccess; }))
        stands = std::move(second);
    }
  } catch (...) {
    // A throw during the retry drops the first link too, and the plain link error below answers.
    stands.reset();
  }
  if (stands == nullptr) {
    context.SettlePending(mark, {});
    try {
      stands.reset(MakeLinkError(context));
    } catch (...) {
      context.SettlePending(mark, {});
      job.linkResult = nullptr;
      return;
    }
  }
  for (SCLCompileResult* result : stands->results)
    if (result != nullptr) result->SyncErrorFlag();
  context.SettlePending(mark, stands->results);
  job.linkResult = stands.release();
}

}  // namespace

bool HardwarePathOn(const ShaderCompileRecord& record) {
  const int32_t path = record.words[kRecordWordHardwarePath];
  return path == 0 || path == 1;
}

// ---- jobs

void LinkJob::Complete() {
  std::lock_guard<std::mutex> lock(mutex_);
  completed_ = true;
  // Under the lock: the submitter may free the job as soon as it sees it done.
  done_.notify_all();
}

void LinkJob::WaitComplete() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return completed_; });
}

bool LinkJob::Completed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return completed_;
}

// A job lacking its record, request or sources is left untouched here, yet the callers still
// complete it, so its submitter wakes.
void RunLinkJob(SCLContext& context, LinkJob& job, ScannerWorkspace& workspace) {
  if (job.kind == static_cast<int32_t>(LinkJobKind::kCompile) && job.request != nullptr && job.record != nullptr) {
    RunCompileJob(context, job, workspace);
  } else if (job.kind == static_cast<int32_t>(LinkJobKind::kLink) && job.sources != nullptr && job.record != nullptr) {
    RunLinkJobBody(context, job, workspace);
  }
}

// ---- link threads

SCLLinkThread* CurrentLinkThread() { return t_linkThread; }

SCLLinkThread::SCLLinkThread(LinkJobQueue& queue, SCLContext& context)
    : queue_(queue), context_(context), frontEnd_(context) {}

SCLLinkThread::~SCLLinkThread() { StopWithWorkers(); }

// The thread that runs jobs stops before its workers, so it is not left handing work to stopped
// ones.
void SCLLinkThread::StopWithWorkers() {
  Stop();
  backEnd_.StopAll();
  frontEnd_.StopAll();
}

void SCLLinkThread::ThreadInit() {
  t_linkThread = this;
  AttachWorkerPool();
  workspace_ = std::make_unique<ScannerWorkspace>(context_);
}

// One wake-up drains the ring, so a thread signalled for a job that another has taken just finds
// it empty. The job must not be touched after Complete, as its submitter may have freed it.
void SCLLinkThread::Run() {
  while (LinkJob* job = queue_.Take()) {
    RunLinkJob(context_, *job, *workspace_);
    job->Complete();
  }
}

void SCLLinkThread::ThreadExit() {
  workspace_.reset();
  DetachWorkerPool();
  t_linkThread = nullptr;
}

// ---- the queue

LinkJobQueue::LinkJobQueue(SCLContext& context) : context_(context) {
  // At least one thread, since Queue takes an index modulo their number.
  const uint32_t cores = std::max<uint32_t>(1, os::CoreCount());
  threads_.reserve(cores);
  for (uint32_t i = 0; i < cores; ++i) threads_.push_back(std::make_unique<SCLLinkThread>(*this, context));
}

LinkJobQueue::~LinkJobQueue() {
  {
    std::lock_guard<std::mutex> hold(control_);
    StopThreadsLocked();
  }
  threads_.clear();
}

LinkJob* LinkJobQueue::Take() {
  std::lock_guard<std::mutex> lock(ring_);
  if (read_ == write_) return nullptr;
  LinkJob* job = jobs_[read_ % kRingSize];
  jobs_[read_ % kRingSize] = nullptr;
  ++read_;
  return job;
}

void LinkJobQueue::StopThreadsLocked() {
  for (auto& thread : threads_) thread->StopWithWorkers();
}

void LinkJobQueue::StopAll() {
  std::lock_guard<std::mutex> hold(control_);
  StopThreadsLocked();
}

int LinkJobQueue::StartedThreads() const {
  return static_cast<int>(std::count_if(threads_.begin(), threads_.end(), [](const auto& t) { return t->Running(); }));
}

LinkJobQueue::Queued LinkJobQueue::Queue(LinkJob& job) {
  if (job.kind != static_cast<int32_t>(LinkJobKind::kCompile) && job.kind != static_cast<int32_t>(LinkJobKind::kLink))
    return Queued::kRefused;
  bool startFailed = false;
  {
    std::lock_guard<std::mutex> hold(control_);
    if (!SwitchOn(context_.Options(), Switch::kLinkThreads)) return Queued::kLinkThreadsOff;
    uint64_t index = 0;
    {
      std::lock_guard<std::mutex> lock(ring_);
      // The indices only grow and the slot is their remainder. With a capacity of 4, read_ 10 and
      // write_ 14 mean full; the clamp to kRingSize keeps a waiting job from being overwritten.
      if (write_ - read_ >= std::min(capacity_, kRingSize)) return Queued::kRefused;
      index = write_;
      jobs_[write_ % kRingSize] = &job;
      ++write_;
    }
    // Round robin picks whom to wake: index 5 of 4 threads wakes thread 1. Any running link thread
    // may still take the job.
    SCLLinkThread& thread = *threads_[index % threads_.size()];
    if (thread.Start()) {
      thread.SignalWork();
    } else {
      startFailed = true;
    }
  }
  if (startFailed) {
    // No thread for it: the queued jobs run here, as entries do.
    context_.RecordThreadingFallback();
    os::LockGuard entries(EntriesLock());
    while (LinkJob* queued = Take()) {
      RunLinkJob(context_, *queued, context_.Workspace());
      queued->Complete();
    }
  }
  // Needed after a failed start too: another thread may have taken this job before the loop above
  // reached it.
  job.WaitComplete();
  return Queued::kDone;
}

bool SubmitLinkJob(SCLContext& context, LinkJob& job) {
  if (job.kind != static_cast<int32_t>(LinkJobKind::kCompile) && job.kind != static_cast<int32_t>(LinkJobKind::kLink))
    return false;
  // A link thread or worker waiting for a job could wait for itself.
  if (OnWorkerThread()) return false;
  {
    // The lock is dropped before queueing, because Queue may take it itself and then waits for the
    // job.
    os::LockGuard entries(EntriesLock());
    context.SettleThreadingFallback();
  }
  switch (context.LinkJobs().Queue(job)) {
    case LinkJobQueue::Queued::kDone: return true;
    // A refused job was neither run nor completed, for instance when the ring is full.
    case LinkJobQueue::Queued::kRefused: return false;
    case LinkJobQueue::Queued::kLinkThreadsOff: break;
  }
  os::LockGuard entries(EntriesLock());
  RunLinkJob(context, job, context.Workspace());
  job.Complete();
  return true;
}

}  // namespace orv::SCL
