// The software vertex path: a compiler that turns a vertex stage's IL into
// processor code for the CPU (the ".softvapil" record). The front-end
// context keeps one compiler, made on the first compile that asks for it.
// The product binds the software-vertex compiler client; the empty default
// binding makes no compiler and compiles nothing (the tests' "no compiler"
// case). The path runs only when the compile record's software-vertex flag
// is set, which the export calls never do.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "analysis/container/soft_vap_il.h"

namespace orv::backend {

struct SoftwareVertexPath {
  void* (*createCompiler)() = nullptr;
  void (*destroyCompiler)(void* compiler) = nullptr;
  // Compiles `count` tokens into `out`; the back end ignores the answer.
  int32_t (*compileVertexProgram)(void* compiler, const uint32_t* tokens, uint32_t count, SoftVapIl& out) = nullptr;
};

// Installs a binding and answers the one it replaces.
SoftwareVertexPath SetSoftwareVertexPath(const SoftwareVertexPath& path);
const SoftwareVertexPath& GetSoftwareVertexPath();

// The context's compiler slot: made once, even when stages of several
// programs of one context compile at once; destroyed with the slot.
class SoftwareVertexSlot {
 public:
  SoftwareVertexSlot() = default;
  ~SoftwareVertexSlot();
  SoftwareVertexSlot(const SoftwareVertexSlot&) = delete;
  SoftwareVertexSlot& operator=(const SoftwareVertexSlot&) = delete;
  // The compiler, made on first use (null when the binding makes none).
  void* Compiler();
  // Drops the compiler (the context falls back to one thread).
  void Reset();

 private:
  std::mutex lock_;
  void* compiler_ = nullptr;
  void (*destroy_)(void*) = nullptr;
};

// 1 and nothing done when the flag is clear or there is no slot; else the
// IL is compiled into `out` with the slot's compiler and 0 is answered.
int32_t RunSoftwareVertexCompile(bool softwareVertexFlag, SoftwareVertexSlot* slot, std::span<const uint32_t> il,
                                 SoftVapIl& out);

}  // namespace orv::backend
