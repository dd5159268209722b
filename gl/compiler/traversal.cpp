// The walk over the tree: the visits translate their children through
// TraverseChild, so the walk nests as deep as the tree. It runs on a stack
// of its own with the nesting bounded, so hostile trees (a sum of 10^5
// terms) fail the compile with a message rather than overflow the stack.
#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {
namespace {

struct WalkJob {
  GLCompiler* compiler;
  glsl::TIntermNode* root;
  glsl::TPool* pool;
  std::exception_ptr failure;
};

void* RunWalk(void* argument) {
  auto* job = static_cast<WalkJob*>(argument);
  try {
    // The tree and everything the visits make live in the caller's pool.
    glsl::TPoolScope scope(job->pool);
    job->root->Traverse(job->compiler);
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

// Walks run on parked worker threads, each with a stack of
// GLCompiler::kWalkStackBytes: starting a thread and mapping such a stack
// per walk costs more than a small shader's whole walk. A worker serves one
// walk at a time, so concurrent compiles each get their own.
class Walker {
 public:
  static constexpr size_t kGuardBytes = size_t{64} << 10;
  static constexpr size_t kMappedBytes = GLCompiler::kWalkStackBytes + kGuardBytes;
  // The top of the stack holds the thread's own records and the parked
  // loop; a deep walk's pages below it go back to the system afterwards.
  static constexpr size_t kKeptBytes = size_t{4} << 20;

  // Null when no stack or thread can be had.
  static Walker* Start() {
    void* stack = mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return nullptr;
    // The stack grows down: its lowest pages trap an overflow.
    if (mprotect(stack, kGuardBytes, PROT_NONE) != 0) {
      munmap(stack, kMappedBytes);
      return nullptr;
    }
    auto* walker = new (std::nothrow) Walker(stack);
    if (walker == nullptr) {
      munmap(stack, kMappedBytes);
      return nullptr;
    }
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
      started = pthread_attr_setstack(&attributes, static_cast<char*>(stack) + kGuardBytes,
                                      GLCompiler::kWalkStackBytes) == 0 &&
                pthread_create(&walker->thread_, &attributes, &Loop, walker) == 0;
      pthread_attr_destroy(&attributes);
    }
    if (!started) {
      delete walker;
      munmap(stack, kMappedBytes);
      return nullptr;
    }
    return walker;
  }

  void Run(WalkJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    done_ = false;
    wake_.notify_one();
    wake_.wait(lock, [this] { return done_; });
  }

  // Called while the worker is parked.
  void TrimStack() {
    madvise(static_cast<char*>(stack_) + kGuardBytes, kMappedBytes - kGuardBytes - kKeptBytes, MADV_DONTNEED);
  }

  // Ends the worker and frees its stack.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      wake_.notify_one();
    }
    pthread_join(thread_, nullptr);
    munmap(stack_, kMappedBytes);
    delete this;
  }

 private:
  explicit Walker(void* stack) : stack_(stack) {}

  static void* Loop(void* argument) {
    auto* self = static_cast<Walker*>(argument);
    std::unique_lock<std::mutex> lock(self->mutex_);
    for (;;) {
      self->wake_.wait(lock, [self] { return self->job_ != nullptr || self->quit_; });
      if (self->job_ == nullptr) return nullptr;
      WalkJob* job = self->job_;
      lock.unlock();
      RunWalk(job);
      lock.lock();
      self->job_ = nullptr;
      self->done_ = true;
      self->wake_.notify_one();
    }
  }

  void* stack_;
  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  WalkJob* job_ = nullptr;
  bool done_ = false;
  bool quit_ = false;
};

class Walkers {
 public:
  Walkers() { pthread_atfork(nullptr, nullptr, &ForgetInChild); }
  ~Walkers() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Walker* walker : idle_) walker->Stop();
    idle_.clear();
  }

  Walker* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        Walker* walker = idle_.back();
        idle_.pop_back();
        return walker;
      }
    }
    return Walker::Start();
  }

  void Give(Walker* walker) {
    walker->TrimStack();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(walker);
        return;
      }
    }
    walker->Stop();
  }

 private:
  static constexpr size_t kMaxIdle = 8;

  // A forked child has none of the parent's workers; their records are
  // dropped (not freed: their threads never existed here).
  static void ForgetInChild();

  std::mutex mutex_;
  std::vector<Walker*> idle_;
};

Walkers& TheWalkers() {
  static Walkers walkers;
  return walkers;
}

void Walkers::ForgetInChild() {
  Walkers& walkers = TheWalkers();
  new (&walkers.mutex_) std::mutex;
  walkers.idle_.clear();
}

// Runs the job on a walker's stack; false when no walker can be had.
bool RunOnOwnStack(WalkJob& job) {
  Walkers& walkers = TheWalkers();
  Walker* walker = walkers.Take();
  if (walker == nullptr) return false;
  walker->Run(job);
  walkers.Give(walker);
  return true;
}

}  // namespace

void GLCompiler::Walk(glsl::TIntermNode* root) {
  walkNesting_ = 0;
  nestingReported_ = false;
  WalkJob job{this, root, glsl::GetThreadPoolAllocator(), nullptr};
  if (!RunOnOwnStack(job)) {
    ReportError("not enough memory to translate the shader\n");
    return;
  }
  walkNesting_ = 0;
  if (job.failure) std::rethrow_exception(job.failure);
}

void GLCompiler::TraverseChild(glsl::TIntermNode* node) {
  if (node == nullptr || !compileOk) return;
  currentLine = node->GetLine();
  if (walkNesting_ >= kMaxWalkNesting) {
    if (!nestingReported_) {
      nestingReported_ = true;
      std::string text = "expression or statement nesting deeper than ";
      text += std::to_string(kMaxWalkNesting);
      text += " levels cannot be translated\n";
      ReportError(text);
    }
    return;
  }
  ++walkNesting_;
  // Traverse's first step inline: nearly every visit translates its node
  // whole in the leaf or pre-visit and takes no frame.
  if (node->IsTraversalLeaf())
    node->VisitLeaf(this);
  else if (!preVisit || node->Visit(this, true))
    node->TraverseChildrenAndPostVisit(this);
  --walkNesting_;
}

}  // namespace orv::SCL
