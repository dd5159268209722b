// The walk over the tree: the visits translate their children through
// TraverseChild, so the walk nests as deep as the tree. It runs on a stack
// of its own with the nesting bounded, so hostile trees (a sum of 10^5
// terms) fail the compile with a message rather than overflow the stack.
#include <pthread.h>

#include <exception>
#include <string>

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

// Runs the job on a thread with a stack of `bytes`; false when no such
// thread can be started.
bool RunOnOwnStack(WalkJob& job, size_t bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                       pthread_create(&thread, &attributes, &RunWalk, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

void GLCompiler::Walk(glsl::TIntermNode* root) {
  walkNesting_ = 0;
  nestingReported_ = false;
  WalkJob job{this, root, glsl::GetThreadPoolAllocator(), nullptr};
  if (!RunOnOwnStack(job, kWalkStackBytes)) {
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
  node->Traverse(this);
  --walkNesting_;
}

}  // namespace orv::SCL
