/*
 * Keeps finished stage tables in a process-wide idle list so that a later compile with an equal
 * key can reuse them. MakeStageTableKey reduces a request to what matters for its stage,
 * TakeSharedStageTable moves a matching table out of the list, and ReturnSharedStageTable restores
 * it and moves it back in. Ownership travels with the unique_ptr, so a table in use is not in the
 * list. SaveBuiltState must run after the build and before the first compile, because Restore can
 * only put back what it recorded.
 */
#include "glsl/builtins/shared_tables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>

#include "glsl/tree/symbols.h"

namespace orv::glsl::builtins {

namespace {

// Fails the build if the struct gains padding or a floating-point member, either of which could
// make equal limits differ in their bytes.
static_assert(std::has_unique_object_representations_v<ImplementationLimits>,
              "limits are compared byte for byte");

// Enough for every stage of a few chips and request variants; a process
// that cycles through more builds again rather than growing without bound.
constexpr size_t kMaxIdleTables = 48;

std::atomic<uint64_t> gBuildCount{0};

// Set once the idle list is destroyed (unload): tables handed back later
// are freed at once. Static zero-initialised, so readable past destruction.
std::atomic<bool> gIdleListGone{false};

class IdleList {
 public:
  ~IdleList() {
    std::lock_guard<std::mutex> guard(lock_);
    gIdleListGone = true;
    tables_.clear();
  }

  // Scans from the oldest entry and removes the first match, so the caller becomes sole owner.
  // Several tables may share a key when several compiles ran at once.
  std::unique_ptr<BuiltStageTable> Take(const StageTableKey& key) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      if (!((*it)->Key() == key)) continue;
      std::unique_ptr<BuiltStageTable> table = std::move(*it);
      tables_.erase(it);
      return table;
    }
    return nullptr;
  }

  // The evicted table, if any, is destroyed by the caller outside the lock.
  std::unique_ptr<BuiltStageTable> Put(std::unique_ptr<BuiltStageTable> table) {
    std::lock_guard<std::mutex> guard(lock_);
    if (gIdleListGone) return table;
    tables_.push_back(std::move(table));
    // With 48 tables idle, the 49th is appended first and the front one then leaves, so the table
    // just returned is not the one evicted.
    if (tables_.size() <= kMaxIdleTables) return nullptr;
    std::unique_ptr<BuiltStageTable> oldest = std::move(tables_.front());
    tables_.pop_front();
    return oldest;
  }

  size_t Size() {
    std::lock_guard<std::mutex> guard(lock_);
    return tables_.size();
  }

  // Hands the whole list out, so the caller destroys the tables after the lock is released.
  std::deque<std::unique_ptr<BuiltStageTable>> TakeAll() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(tables_, {});
  }

 private:
  std::mutex lock_;
  std::deque<std::unique_ptr<BuiltStageTable>> tables_;
};

IdleList& Idle() {
  static IdleList list;
  return list;
}

}  // namespace

bool StageTableKey::operator==(const StageTableKey& other) const {
  return stage == other.stage && std::memcmp(&limits, &other.limits, sizeof limits) == 0 &&
         support.Bytes() == other.support.Bytes() &&
         request.geometryInputSize == other.request.geometryInputSize &&
         request.tessControlPatchVertices == other.request.tessControlPatchVertices &&
         request.tessEvaluationPatchVertices == other.request.tessEvaluationPatchVertices;
}

// Fields that do not matter keep their defaults: two vertex requests with geometry input sizes 3
// and 6 give equal keys, two such geometry requests do not. If a stage's generators start reading
// another request field, it must be copied here, or tables built from different values would be
// shared.
StageTableKey MakeStageTableKey(int stage, const ImplementationLimits& limits, const ExtensionSupport& support,
                                const StageBuildRequest& request) {
  StageTableKey key;
  key.stage = stage;
  key.limits = limits;
  key.support = support;
  // Only the stage that reads a request field keeps it.
  if (stage == kStageGeometry) key.request.geometryInputSize = request.geometryInputSize;
  if (stage == kStageTessControl) key.request.tessControlPatchVertices = request.tessControlPatchVertices;
  if (stage == kStageTessEvaluation) key.request.tessEvaluationPatchVertices = request.tessEvaluationPatchVertices;
  return key;
}

BuiltStageTable::BuiltStageTable(StageTableKey key, std::unique_ptr<TPool> pool, TSymbolTableLevel* level,
                                 int32_t lastUniqueId)
    : key_(std::move(key)), pool_(std::move(pool)), level_(level), lastUniqueId_(lastUniqueId) {}

void BuiltStageTable::SaveBuiltState() {
  saved_.clear();
  if (level_ == nullptr) return;
  saved_.reserve(level_->Variables().size());
  for (TVariable* variable : level_->Variables()) {
    SavedVariable saved{variable, variable->Type(), nullptr, 0, {}};
    // The const is cast away because Restore writes the saved contents back into this same array.
    saved.values = const_cast<TConstValue*>(variable->ConstValuesIfAny());
    saved.count = variable->ConstValueCount();
    if (saved.values != nullptr) saved.contents.assign(saved.values, saved.values + saved.count);
    saved_.push_back(std::move(saved));
  }
  // A definition in a shader may mark a built-in function it matches.
  bodyMarks_.clear();
  for (const auto& [key, symbol] : level_->Symbols())
    if (symbol->IsFunction()) {
      auto* function = static_cast<TFunction*>(symbol);
      bodyMarks_.emplace_back(function, function->BodySeen());
    }
}

BuiltStageTable::~BuiltStageTable() {
  if (level_ != nullptr && pool_ != nullptr) {
    // The pool is a member, so it is released after this body, and the level's storage still
    // exists while its destructor runs.
    TPoolScope scope(pool_.get());
    level_->~TSymbolTableLevel();
  }
}

void BuiltStageTable::Restore() {
  for (SavedVariable& saved : saved_) {
    TVariable& variable = *saved.variable;
    variable.Type() = saved.type;
    // Values a compile allocated lay in its own pool; the built ones stay.
    variable.SetConstValues(saved.values, saved.count);
    // Resetting the pointer is not enough, since a compile may have overwritten the built array in
    // place.
    if (saved.values != nullptr) std::copy(saved.contents.begin(), saved.contents.end(), saved.values);
    variable.SetUseList(nullptr);
  }
  for (const auto& [function, mark] : bodyMarks_) function->SetBodySeen(mark);
}

std::unique_ptr<BuiltStageTable> TakeSharedStageTable(const StageTableKey& key) {
  return gIdleListGone ? nullptr : Idle().Take(key);
}

void ReturnSharedStageTable(std::unique_ptr<BuiltStageTable> table) {
  if (table == nullptr || table->Level() == nullptr) return;
  if (gIdleListGone) return;
  // Done while this call is still the only owner, so no taker can see a table with a compile's
  // changes in it.
  table->Restore();
  std::unique_ptr<BuiltStageTable> evicted = Idle().Put(std::move(table));
}

uint64_t BuiltInTableBuildCount() { return gBuildCount.load(); }
void CountBuiltInTableBuild() { gBuildCount.fetch_add(1); }
size_t IdleSharedStageTables() { return gIdleListGone ? 0 : Idle().Size(); }
void DropIdleSharedStageTables() {
  if (gIdleListGone) return;
  auto dropped = Idle().TakeAll();
}

}  // namespace orv::glsl::builtins
