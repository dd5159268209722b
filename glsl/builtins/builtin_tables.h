// The built-in symbol tables of one front-end block: one symbol stack per
// stage whose level 0 is the stage's built-in table, set up once at the first
// compile of the stage under the block's lock, in a pool of its own; the
// chip limits and extension support it is built from; and the adjusters that
// re-size or re-value a few built-ins for each compile. A block that shares
// takes its tables from the process's built ones (shared_tables.h) and hands
// them back at its destruction; a private block builds and frees its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "glsl/builtins/extension_support.h"
#include "glsl/builtins/limits.h"
#include "glsl/builtins/shared_tables.h"
#include "glsl/builtins/stage_composition.h"
#include "glsl/tree/const_value.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbol_table.h"

namespace orv::glsl::builtins {

class BuiltInTables {
 public:
  // Seven stacks: the six stages plus the pack/unpack kinds' slot.
  static constexpr int kStackCount = 7;
  static constexpr uint32_t kPageSize = 8192;

  // kBuilt: the stack got its table now, built or taken from the shared ones.
  enum class BuildResult { kExisting, kBuilt, kFailed };
  enum class Sharing { kPrivate, kProcess };

  BuiltInTables();
  // A block of a context: takes copies of the context's chip limits and
  // extension support.
  BuiltInTables(const ImplementationLimits& limits, const ExtensionSupport& support,
                Sharing sharing = Sharing::kPrivate);
  ~BuiltInTables();
  BuiltInTables(const BuiltInTables&) = delete;
  BuiltInTables& operator=(const BuiltInTables&) = delete;

  // Set by the GL layer for the block's chip before its first compile; a
  // table reflects the values that stood when it was built.
  ImplementationLimits& Limits() { return limits_; }
  const ImplementationLimits& Limits() const { return limits_; }
  ExtensionSupport& Support() { return support_; }
  const ExtensionSupport& Support() const { return support_; }

  // Stack of stage index 0..6; null outside.
  TSymbolStack* Stack(int stage);
  bool HasTable(int stage);

  // Builds the stage's table unless it exists or a sharing block can take an
  // idle one of the same key. A build that fails (out of memory) is rolled
  // back completely, so a later compile builds it again (`error`: why).
  BuildResult EnsureStageTable(int stage, const StageBuildRequest& request, const char** error = nullptr);

 private:
  std::mutex lock_;
  ImplementationLimits limits_;
  ExtensionSupport support_;
  Sharing sharing_ = Sharing::kPrivate;
  // One pool per stage table (inside its record), so a failed build is
  // released on its own and no table lies in the pool of the thread that
  // happened to build it.
  std::array<std::unique_ptr<BuiltStageTable>, kStageCount> tables_;
  std::array<TSymbolStack, kStackCount> stacks_;
};

// Adjusters: each looks its name up from the stack's top level down and
// leaves everything unchanged (null result) when it is not found.
TConstValue* SetGeometryVerticesIn(TSymbolStack& stack, int32_t n);
TVariable* SetGeometryInArraySize(TSymbolStack& stack, int32_t n);
TConstValue* SetGeometryVerticesOut(TSymbolStack& stack, int32_t n);
TVariable* SetTessControlOutArraySize(TSymbolStack& stack, int32_t n);
TConstValue* SetPatchVerticesIn(TSymbolStack& stack, int32_t n);
TConstValue* SetMaxVertexAttribs(TSymbolStack& stack, int32_t n);

// The text scanned after the general preamble for compute shaders.
const char* GetComputePreamble();

}  // namespace orv::glsl::builtins
