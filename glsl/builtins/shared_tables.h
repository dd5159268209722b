// Built stage tables kept for the whole process. A table depends only on its
// stage, the chip limits, the extension support and the few per-compile
// values the stage's generators read; a context that needs one takes an idle
// table with the same key instead of building it again, and hands it back
// when it is released. A compile writes into its built-in level (array
// sizes, constants, use marks), so a table is held by one block at a time
// and restored to its built state before anyone else gets it. The idle
// tables are freed at unload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "glsl/builtins/extension_support.h"
#include "glsl/builtins/limits.h"
#include "glsl/builtins/stage_composition.h"
#include "glsl/tree/const_value.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/types.h"

namespace orv::glsl::builtins {

// Everything a stage table's contents depend on. Request fields a stage's
// generators do not read are zero, so such requests share one table.
struct StageTableKey {
  int stage = -1;
  ImplementationLimits limits;
  ExtensionSupport support;
  StageBuildRequest request;

  bool operator==(const StageTableKey& other) const;
};
StageTableKey MakeStageTableKey(int stage, const ImplementationLimits& limits, const ExtensionSupport& support,
                                const StageBuildRequest& request);

// A built level, the pool it lives in and the state a compile may change.
class BuiltStageTable {
 public:
  BuiltStageTable(StageTableKey key, std::unique_ptr<TPool> pool, TSymbolTableLevel* level, int32_t lastUniqueId);
  // Runs the level's destructors inside its own pool.
  ~BuiltStageTable();
  BuiltStageTable(const BuiltStageTable&) = delete;
  BuiltStageTable& operator=(const BuiltStageTable&) = delete;

  const StageTableKey& Key() const { return key_; }
  TSymbolTableLevel* Level() const { return level_; }
  int32_t LastUniqueId() const { return lastUniqueId_; }
  // Records what Restore puts back; called once the build is complete.
  void SaveBuiltState();
  // Puts every built-in variable's type, constants and use list, and every
  // built-in function's body mark, back as they were right after the build.
  void Restore();
  // The level is left to its pool: its destructors are not run.
  void Abandon() { level_ = nullptr; }

 private:
  struct SavedVariable {
    TVariable* variable;
    TType type;
    TConstValue* values;
    int64_t count;
    std::vector<TConstValue> contents;
  };

  StageTableKey key_;
  std::unique_ptr<TPool> pool_;
  TSymbolTableLevel* level_;
  int32_t lastUniqueId_;
  std::vector<SavedVariable> saved_;
  std::vector<std::pair<TFunction*, int32_t>> bodyMarks_;
};

// Exclusive use of an idle table with the key; null when there is none.
std::unique_ptr<BuiltStageTable> TakeSharedStageTable(const StageTableKey& key);
// Restores the table and keeps it for the next taker; the oldest idle table
// goes when too many are kept.
void ReturnSharedStageTable(std::unique_ptr<BuiltStageTable> table);

// Stage tables built in this process so far (private and shared ones).
uint64_t BuiltInTableBuildCount();
void CountBuiltInTableBuild();
// Idle shared tables kept now.
size_t IdleSharedStageTables();
// Frees every idle shared table (tables in use are not touched).
void DropIdleSharedStageTables();

}  // namespace orv::glsl::builtins
