// The one place where an export call enters the compilation stack: sets the
// GL resource limits of the chip's class, creates the front-end instance with
// threading off, completes a lone GLSL stage with companion shaders and either
// compiles the one shader or links the whole program.
#pragma once

#include <cstdint>

#include "analysis/companion/shader_kind.h"
#include "analysis/frontend/front_end.h"
#include "analysis/frontend/resource_limits.h"

namespace orv {

// The result for the caller's own shader, or null. A link that failed
// without saying why gets the compile-failure text and the other stages'
// error logs in its log.
SCLCompileResult* CompileShaderText(const ChipKey& key, std::uint32_t limitClass, ShaderKind kind, const char* source,
                                    std::uint32_t length, const char* companionSource, int compileOnly);

// Hands a result back to the front-end instance; null is fine.
void ReleaseCompileResult(SCLCompileResult* result);
// Releases the instance; the next CompileShaderText creates a fresh one.
void ReleaseFrontEndInstance();

// The limit records as the last call left them.
const ResourceLimits& CurrentVertexLimits();
const ResourceLimits& CurrentFragmentLimits();

// Releases the compile result and the front-end instance when a call ends,
// however it ends.
class CompileCallScope {
 public:
  CompileCallScope() = default;
  ~CompileCallScope() {
    ReleaseCompileResult(result);
    ReleaseFrontEndInstance();
  }
  CompileCallScope(const CompileCallScope&) = delete;
  CompileCallScope& operator=(const CompileCallScope&) = delete;
  SCLCompileResult* result = nullptr;
};

}  // namespace orv
