// Link threads and the link-job queue of a front-end context. A job (one
// shader compile or one program link) is put in a ring of 1000 and run by
// one of the context's link threads (one per core, started on demand); the
// submitting thread waits for it.
//
// Contract:
// - SubmitLinkJob refuses (false, the job untouched) a kind other than
//   compile or link and a job beyond 1000 outstanding. With the link-thread
//   switch off (never on, or fallen back to one thread) the job runs on the
//   submitting thread under the entries' lock, with the same rules.
// - A job never throws: a compile that throws answers an error result, a
//   link that throws six "unexpected error.\n" results. Its results belong to
//   the submitter (FreeCompileResult; the link record with delete).
// - Retries: a GLSL compile of kinds 2 to 6 that fails with the hardware
//   path on is compiled once more with it off (it stays off in the record).
//   A link with the hardware path on whose vertex, hull, domain, geometry or
//   fragment result has status 12 is linked once more with it off; the
//   second link stands when none of those five failed, else the first. The
//   link that does not stand is freed whole (all six results, containers).
// - Each link thread compiles with its own workspace, pool and front-end and
//   back-end workers; the ring's indexes change under the ring lock; link
//   threads block while the ring is empty.
// - StopAll stops each link thread and then its workers (a link thread may
//   still hand its workers a job); jobs already queued are run first. A stop
//   or the queue's end never frees a running thread. Submit, StopAll and the
//   queue's end may come from any thread that is not a link thread or worker.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/frontend/shader_compile_record.h"
#include "analysis/util/string_array.h"
#include "gl/program/front_end_threads.h"
#include "gl/program/worker_threads.h"

namespace orv::glsl {
class TShHandleBase;
}

namespace orv::SCL {

class SCLContext;
class ScannerWorkspace;
class LinkJobQueue;
struct SCLCompileRequest;
struct SCLCompileResult;
struct SCLLinkResult;

enum class LinkJobKind : int32_t { kCompile = 0, kLink = 1 };

// The record's hardware path is on while its word reads 0 (a cleared
// record) or 1; a retry turns it off.
inline constexpr int32_t kHardwarePathOff = 2;
bool HardwarePathOn(const ShaderCompileRecord& record);

struct LinkJob {
  int32_t kind = static_cast<int32_t>(LinkJobKind::kCompile);
  ShaderCompileRecord* record = nullptr;
  // A compile job.
  const SCLCompileRequest* request = nullptr;
  const void* extra = nullptr;
  SCLCompileResult* compileResult = nullptr;
  // A link job: the earlier compilers in the link-result order (vertex,
  // hull, domain, geometry, fragment, compute).
  const ProgramSources* sources = nullptr;
  std::array<glsl::TShHandleBase*, 6> earlierCompilers{};
  SCLLinkResult* linkResult = nullptr;

  // Completion, set once the result is stored.
  void Complete();
  void WaitComplete();
  bool Completed();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool completed_ = false;
};

// Runs one job on the calling thread with the given workspace.
void RunLinkJob(SCLContext& context, LinkJob& job, ScannerWorkspace& workspace);

class SCLLinkThread final : public SCLThread {
 public:
  SCLLinkThread(LinkJobQueue& queue, SCLContext& context);
  ~SCLLinkThread() override;
  SCLContext& Context() { return context_; }
  FrontEndWorkers& FrontEndWorkerSet() { return frontEnd_; }
  BackEndWorkers& BackEndWorkerSet() { return backEnd_; }
  // Stops the link thread, then its back-end and front-end workers.
  void StopWithWorkers();

 protected:
  void ThreadInit() override;
  void Run() override;
  void ThreadExit() override;

 private:
  LinkJobQueue& queue_;
  SCLContext& context_;
  std::unique_ptr<ScannerWorkspace> workspace_;
  FrontEndWorkers frontEnd_;
  BackEndWorkers backEnd_;
};

// The link thread the calling thread is, or null.
SCLLinkThread* CurrentLinkThread();

class LinkJobQueue {
 public:
  static constexpr uint32_t kRingSize = 1000;

  // One link thread per core counted at start-up (at least one), none started.
  explicit LinkJobQueue(SCLContext& context);
  ~LinkJobQueue();
  LinkJobQueue(const LinkJobQueue&) = delete;
  LinkJobQueue& operator=(const LinkJobQueue&) = delete;

  // Queues the job and waits for it. kLinkThreadsOff: the switch is off and
  // nothing was queued (the caller runs it).
  enum class Queued { kDone, kRefused, kLinkThreadsOff };
  Queued Queue(LinkJob& job);
  void StopAll();
  // StopAll, then `then` while no job can start a link thread again.
  template <typename Then>
  void StopAllThen(Then&& then) {
    std::lock_guard<std::mutex> hold(control_);
    StopThreadsLocked();
    then();
  }
  int ThreadCount() const { return static_cast<int>(threads_.size()); }
  int StartedThreads() const;
  // Test hook: the ring's capacity counts as this many (at most kRingSize).
  void LimitRingForTesting(uint32_t capacity) { capacity_ = capacity; }

 private:
  friend class SCLLinkThread;
  // The next job of the ring, or null when it is empty.
  LinkJob* Take();
  void StopThreadsLocked();

  SCLContext& context_;
  std::mutex ring_;  // the indexes and the ring
  uint64_t read_ = 0;
  uint64_t write_ = 0;
  uint32_t capacity_ = kRingSize;
  std::array<LinkJob*, kRingSize> jobs_{};
  std::mutex control_;  // starting and stopping link threads
  std::vector<std::unique_ptr<SCLLinkThread>> threads_;
};

// Queues a job on the context's link threads and waits for it; false when
// the queue refuses it. A recorded fall back to one thread is carried out
// first.
bool SubmitLinkJob(SCLContext& context, LinkJob& job);

}  // namespace orv::SCL
