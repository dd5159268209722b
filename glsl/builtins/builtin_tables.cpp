/*
 * Gives each stage's symbol stack its level 0 and takes it away again when the block ends. Under
 * the block's lock, EnsureStageTable adopts a shared table with the same key or runs the
 * generators into a fresh pool, then keeps the level, its key and its pool together in one record.
 * The destructor detaches each level from its stack before the record is handed back or freed. The
 * adjusters find an entry by name and change it in place, so they do something only once the table
 * stands.
 */
#include "glsl/builtins/builtin_tables.h"

#include <exception>
#include <new>

#include "glsl/builtins/builtin_builder.h"
#include "glsl/builtins/operator_map.h"

namespace orv::glsl::builtins {

namespace {

// Both macros expand to nothing in a compute shader.
constexpr char kComputePreamble[] = "#define CLK_LOCAL_MEM_FENCE\n#define CLK_GLOBAL_MEM_FENCE\n";
// sizeof counts the terminating null, so one is taken off: the two lines are 28 and 29 characters
// with their newlines, 57 together.
static_assert(sizeof(kComputePreamble) - 1 == 57);

// A name that belongs to another kind of symbol gives null just like an unknown one, so the cast
// is reached for variables alone.
TVariable* FindVariable(TSymbolStack& stack, std::string_view name) {
  TSymbol* symbol = stack.Lookup(name);
  return symbol != nullptr && symbol->IsVariable() ? static_cast<TVariable*>(symbol) : nullptr;
}

TConstValue* SetIntValue(TSymbolStack& stack, std::string_view name, int32_t n) {
  TVariable* v = FindVariable(stack, name);
  return v == nullptr ? nullptr : WriteIntConstant(*v, n);
}

TVariable* SetFirstArraySize(TSymbolStack& stack, std::string_view name, int32_t n) {
  TVariable* v = FindVariable(stack, name);
  if (v != nullptr) v->Type().SetArrayWithFirstSize(n);
  return v;
}

}  // namespace

BuiltInTables::BuiltInTables() = default;

BuiltInTables::BuiltInTables(const ImplementationLimits& limits, const ExtensionSupport& support, Sharing sharing)
    : limits_(limits), support_(support), sharing_(sharing) {}

BuiltInTables::~BuiltInTables() {
  for (int stage = 0; stage < kStageCount; ++stage) {
    std::unique_ptr<BuiltStageTable>& table = tables_[static_cast<size_t>(stage)];
    if (table == nullptr) continue;
    // Levels above the built-ins still standing (a compile cut short) may
    // point into freed compile pools: such a table is neither shared nor
    // walked again.
    if (stacks_[static_cast<size_t>(stage)].ReleaseBaseLevel() == nullptr) {
      table->Abandon();
      continue;
    }
    // The move empties the slot. A private block leaves its record in tables_, which is declared
    // before stacks_ and therefore destroyed after it.
    if (sharing_ == Sharing::kProcess) ReturnSharedStageTable(std::move(table));
  }
}

TSymbolStack* BuiltInTables::Stack(int stage) {
  if (stage < 0 || stage >= kStackCount) return nullptr;
  return &stacks_[static_cast<size_t>(stage)];
}

// Stack() takes no lock itself, which is why it can be called here while the non-recursive mutex
// is held.
bool BuiltInTables::HasTable(int stage) {
  std::lock_guard<std::mutex> guard(lock_);
  TSymbolStack* stack = Stack(stage);
  return stack != nullptr && stack->LevelCount() > 0;
}

BuiltInTables::BuildResult BuiltInTables::EnsureStageTable(int stage, const StageBuildRequest& request,
                                                           const char** error) {
  if (error != nullptr) *error = nullptr;
  if (stage < 0 || stage >= kStageCount) {
    if (error != nullptr) *error = "no built-in table for this stage";
    return BuildResult::kFailed;
  }
  std::lock_guard<std::mutex> guard(lock_);
  TSymbolStack& stack = stacks_[static_cast<size_t>(stage)];
  // A standing level is the only mark of a built table. The request is not compared, so a later
  // compile with a different one still gets the first table.
  if (stack.LevelCount() > 0) return BuildResult::kExisting;

  std::unique_ptr<BuiltStageTable>& table = tables_[static_cast<size_t>(stage)];
  std::unique_ptr<TPool> pool;
  bool pushed = false;
  try {
    StageTableKey key = MakeStageTableKey(stage, limits_, support_, request);
    if (sharing_ == Sharing::kProcess) {
      // The level is adopted while `shared` still owns the record; the move afterwards puts that
      // ownership into tables_.
      if (std::unique_ptr<BuiltStageTable> shared = TakeSharedStageTable(key)) {
        stack.AdoptBaseLevel(shared->Level(), shared->LastUniqueId());
        table = std::move(shared);
        return BuildResult::kBuilt;
      }
    }
    pool = std::make_unique<TPool>(false, kPageSize, 4);
    // Makes the new pool current for the allocations of the generators. The scope ends with the
    // try block, before either handler runs.
    TPoolScope scope(pool.get());
    stack.PushLevel();
    pushed = true;
    BuiltInBuilder builder(stack, limits_, support_);
    RunStageGenerators(builder, stage, request);
    // Works on the entries the generators have just declared, so it has to follow them.
    MapBuiltInOperators(stage, stack, support_);
    table = std::make_unique<BuiltStageTable>(std::move(key), std::move(pool), stack.Level(0), stack.LastUniqueId());
    table->SaveBuiltState();
    CountBuiltInTableBuild();
    return BuildResult::kBuilt;
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = "out of memory while building the built-in table";
  } catch (const std::exception&) {
    if (error != nullptr) *error = "failure while building the built-in table";
  }
  // A half-built level must not count as built.
  if (table != nullptr) {
    // The record was made (its pool moved in) but something after failed.
    stack.ReleaseBaseLevel();
    // The stack must let go of the level first, because the record destroyed here owns the pool
    // the level was built in.
    table.reset();
  } else if (pushed && pool != nullptr) {
    // The level was pushed with this pool current, so it is popped the same way, and before the
    // reset below frees the memory under it.
    TPoolScope scope(pool.get());
    stack.PopLevel();
  }
  pool.reset();
  return BuildResult::kFailed;
}

TConstValue* SetGeometryVerticesIn(TSymbolStack& stack, int32_t n) { return SetIntValue(stack, "gl_VerticesIn", n); }
TVariable* SetGeometryInArraySize(TSymbolStack& stack, int32_t n) { return SetFirstArraySize(stack, "gl_in", n); }
TConstValue* SetGeometryVerticesOut(TSymbolStack& stack, int32_t n) {
  return SetIntValue(stack, "gl_VerticesOut", n);
}
TVariable* SetTessControlOutArraySize(TSymbolStack& stack, int32_t n) { return SetFirstArraySize(stack, "gl_out", n); }
TConstValue* SetPatchVerticesIn(TSymbolStack& stack, int32_t n) { return SetIntValue(stack, "gl_PatchVerticesIn", n); }
TConstValue* SetMaxVertexAttribs(TSymbolStack& stack, int32_t n) {
  return SetIntValue(stack, "gl_MaxVertexAttribs", n);
}

const char* GetComputePreamble() { return kComputePreamble; }

}  // namespace orv::glsl::builtins
