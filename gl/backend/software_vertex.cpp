/*
 * Keeps one process-wide table of compiler callbacks and lets a slot create, hand out and destroy
 * a compiler through it. A compile asks the slot for its compiler, which is created under the
 * slot's lock on first request, then calls the table's compile callback with the IL.
 */
#include "gl/backend/software_vertex.h"

namespace orv::backend {

namespace {

SoftwareVertexPath& Installed() {
  static SoftwareVertexPath path;  // the product's: no processor, no compiler
  return path;
}

}  // namespace

SoftwareVertexPath SetSoftwareVertexPath(const SoftwareVertexPath& path) {
  const SoftwareVertexPath previous = Installed();
  Installed() = path;
  return previous;
}

const SoftwareVertexPath& GetSoftwareVertexPath() { return Installed(); }

SoftwareVertexSlot::~SoftwareVertexSlot() { Reset(); }

void* SoftwareVertexSlot::Compiler() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!compiler_) {
    const SoftwareVertexPath& path = GetSoftwareVertexPath();
    if (path.createCompiler) {
      compiler_ = path.createCompiler();
      // Kept beside the compiler, so Reset still uses the matching destroy function after another
      // binding has been installed.
      destroy_ = path.destroyCompiler;
    }
  }
  return compiler_;
}

void SoftwareVertexSlot::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  if (compiler_ && destroy_) destroy_(compiler_);
  compiler_ = nullptr;
  destroy_ = nullptr;
}

int32_t RunSoftwareVertexCompile(bool softwareVertexFlag, SoftwareVertexSlot* slot, std::span<const uint32_t> il,
                                 SoftVapIl& out) {
  if (!softwareVertexFlag || !slot) return 1;
  void* compiler = slot->Compiler();
  const SoftwareVertexPath& path = GetSoftwareVertexPath();
  if (compiler && path.compileVertexProgram)
    path.compileVertexProgram(compiler, il.data(), static_cast<uint32_t>(il.size()), out);
  // Also reached when no compiler exists; `out` is then left untouched.
  return 0;
}

}  // namespace orv::backend
