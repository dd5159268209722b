// Test support: a stage compiler owned by a unique_ptr that destroys it
// through its handle, as the exports do.
#pragma once

#include <memory>

#include "gl/program/stage_compilers.h"

namespace orv::SCL {

struct StageCompilerDeleter {
  void operator()(GLStageCompiler* c) const { DestroyShaderHandle(c); }
};
using OwnedStageCompiler = std::unique_ptr<GLStageCompiler, StageCompilerDeleter>;

}  // namespace orv::SCL
