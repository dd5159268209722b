/*
 * Hands out compile contexts that callers with the same chip key share by reference count, and
 * ends each one on its last release. Building a context fixes its chip, derives feature flags from
 * it, turns those into extension preambles, and then makes a scanner workspace that points into
 * those preambles. Compile memory comes from a per-thread or global pool, chosen by process-wide
 * state that contexts change as they join and leave. Worker sets and the link queue are made on
 * first use, and can be shut down for good when threading has to be given up. Results not yet
 * handed over are kept in one list per thread, so a failed step can free just what it made.
 */
#include "gl/program/context.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "analysis/os/global_locks.h"
#include "analysis/os/lock.h"
#include "analysis/os/tls.h"
#include "gl/program/compile_entries.h"
#include "gl/program/front_end_threads.h"
#include "gl/program/link_jobs.h"
#include "gl/program/worker_threads.h"
#include "glsl/parse/extensions.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {
namespace {

constexpr int kCacheLock = 0;
constexpr int32_t kMaxPatchVertices = 32;
constexpr uint32_t kThreadPoolPageSize = 8192;

// ---- context cache (lock 0)
struct CacheEntry {
  // Zero together with a null context marks a free entry.
  int references = 0;
  SCLContext* context = nullptr;
  SCLChipKey key;
};
std::array<CacheEntry, kContextCacheEntries> g_cache;
std::vector<SCLContext*> g_uncached;  // handed out while the cache was full
SCLChipKey g_lastUsedKey;
int g_liveContexts = 0;

// ---- pools (read by worker threads while contexts come and go)
std::atomic<std::uint32_t> g_poolSlot{os::kTlsOutOfSlots};
// Steers CurrentCompilePool past the thread slot. It turns false when a context joins the pool
// users and true again when the last one leaves.
std::atomic<bool> g_useGlobalPool{true};
int g_poolUsers = 0;
// Takes precedence over the slot pool and the global pool on the thread that attached it.
thread_local std::unique_ptr<glsl::TPool> t_workerPool;

os::LockObject* CacheLock() { return os::GetGlobalLocks()->locks[kCacheLock]; }

// Extension number -> the feature flag that enables it; -1: always enabled.
constexpr int8_t kExtensionFlag[kExtensionCount] = {
    -1, -1, -1, -1, -1, -1, -1, -1,  // 0-7
    6,                               // 8
    -1, -1, -1, -1,                  // 9-12
    10, 11, -1, 13,                  // 13-16
    -1, -1, -1,                      // 17-19
    18, -1, 20, 21, 14, 22, 23, 10,  // 20-27
    24, 25, 19,                      // 28-30
    -1, -1, -1, -1, -1,              // 31-35
    26, 27, -1, 18, -1,              // 36-40
    28, 29, 30,                      // 41-43
    -1, -1,                          // 44, 45: the ES extensions
};
// Extensions below this number go into the desktop preamble, those from it upwards into the ES
// preamble.
constexpr int kFirstEsExtension = 44;
// Gets its #define in the desktop preamble but no #extension line.
constexpr int kDefineOnlyExtension = 33;
constexpr int kUndeclaredBehaviourExtension = 27;

bool Among(int32_t value, std::initializer_list<int32_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// ---- option block

bool SwitchOn(const SCLOptionBlock& options, Switch which) {
  switch (which) {
    case Switch::kFrontEndThreads: return options.threading[0] != 0;
    case Switch::kBackEndThreads: return options.threading[1] != 0;
    case Switch::kLinkThreads: return options.threading[2] != 0;
    case Switch::kKeepCompilers: return options.zeros[0] != 0;
  }
  // Reached just for a value outside the enumeration, which counts as off.
  return false;
}

// Writes exactly 1 or 0, whereas SwitchOn takes any nonzero word as on.
void SetSwitch(SCLOptionBlock& options, Switch which, bool on) {
  const int32_t value = on ? 1 : 0;
  switch (which) {
    case Switch::kFrontEndThreads: options.threading[0] = value; break;
    case Switch::kBackEndThreads: options.threading[1] = value; break;
    case Switch::kLinkThreads: options.threading[2] = value; break;
    case Switch::kKeepCompilers: options.zeros[0] = value; break;
  }
}

void InitOptionBlock(SCLOptionBlock& options) {
  options = SCLOptionBlock{};
  options.one = 1;
  options.minusOnes[0] = -1;
  options.minusOnes[1] = -1;
}

// ---- scanner workspace

ScannerWorkspace::ScannerWorkspace(SCLContext& context)
    : context_(context),
      tables_(context.Limits(), context.Extensions(), glsl::builtins::BuiltInTables::Sharing::kProcess),
      block_(tables_) {
  // These are raw pointers into the context's own strings. The preambles must be built before the
  // workspace and stay unchanged for as long as it lives.
  block_.desktopPreamble = context.DesktopPreamble().c_str();
  block_.esPreamble = context.EsPreamble().c_str();
  block_.contextWordStore = this;
  // A limit of zero or less leaves the block's own default in place.
  if (context.Limits().maxVertexAttribs > 0) block_.maxVertexAttribs = context.Limits().maxVertexAttribs;
}

ScannerWorkspace::~ScannerWorkspace() { Reset(); }

// Empties the lists before popping the pool, so an entry that refers to pool memory is gone before
// that memory is given back.
void ScannerWorkspace::Reset() {
  for (auto& list : lists_) {
    while (!list.empty()) list.pop_back();
  }
  // This is the calling thread's pool, so a reset on another thread would pop a different one.
  // Without a mark there is nothing to pop.
  glsl::TPool* pool = CurrentCompilePool();
  if (pool->MarkCount() > 0) pool->PopToBase();
}

void ScannerWorkspace::StoreContextWords(const std::array<int32_t, 3>& words) { context_.SetContextWords(words); }

// ---- pools

bool UsesGlobalPool() { return g_useGlobalPool; }
bool HasThreadPoolSlot() { return g_poolSlot != os::kTlsOutOfSlots; }

namespace {

// The slot pools a thread made, freed when it ends (as a worker's own pool
// is); a slot still naming one is cleared first.
struct SlotPools {
  std::vector<std::unique_ptr<glsl::TPool>> pools;
  ~SlotPools() {
    // The slot may have been given back before the thread ends. There is then nothing to clear,
    // and the vector still frees the pools.
    const uint32_t slot = g_poolSlot;
    if (slot == os::kTlsOutOfSlots) return;
    for (const auto& pool : pools)
      if (os::TlsGet(slot) == pool.get()) os::TlsSet(slot, nullptr);
  }
};
thread_local SlotPools t_slotPools;

// The calling thread's slot pool, if it made one, goes now.
void FreeThreadSlotPool() {
  // Clears the slot before destroying the pool, so that CurrentCompilePool cannot return a freed
  // one. This has to run before LeavePoolUsers, which may give the slot itself back.
  if (g_poolSlot == os::kTlsOutOfSlots) return;
  auto* pool = static_cast<glsl::TPool*>(os::TlsGet(g_poolSlot));
  if (pool == nullptr) return;
  os::TlsSet(g_poolSlot, nullptr);
  auto& pools = t_slotPools.pools;
  pools.erase(std::remove_if(pools.begin(), pools.end(), [&](const auto& p) { return p.get() == pool; }), pools.end());
}

}  // namespace

void EnsureThreadPool() {
  // A worker's own pool serves its thread.
  if (t_workerPool || g_poolSlot == os::kTlsOutOfSlots || os::TlsGet(g_poolSlot) != nullptr) return;
  // Allocation failure is tolerated: the slot stays null and CurrentCompilePool falls back to the
  // global pool.
  auto pool = std::unique_ptr<glsl::TPool>(
      new (std::nothrow) glsl::TPool(true, kThreadPoolPageSize, glsl::TPool::kMinAlignment));
  // Ownership moves to the thread's list once the slot is set. If setting it fails, the local
  // pointer frees the pool on return.
  if (pool != nullptr && os::TlsSet(g_poolSlot, pool.get())) t_slotPools.pools.push_back(std::move(pool));
}

void AttachWorkerPool() {
  // Attaching twice keeps the first pool and whatever was allocated from it.
  if (!t_workerPool) t_workerPool = std::make_unique<glsl::TPool>(true, kThreadPoolPageSize, glsl::TPool::kMinAlignment);
}

void DetachWorkerPool() {
  // Unwinds to the base mark before the pool is destroyed. Calling this without an attached pool
  // does nothing.
  if (t_workerPool && t_workerPool->MarkCount() > 0) t_workerPool->PopToBase();
  t_workerPool.reset();
}

// Looks for the worker's own pool, then the thread's slot pool, then the global one. It makes none
// itself, so a thread that has not called EnsureThreadPool gets the global pool even while slots
// are in use.
glsl::TPool* CurrentCompilePool() {
  if (t_workerPool) return t_workerPool.get();
  if (!g_useGlobalPool && g_poolSlot != os::kTlsOutOfSlots) {
    if (auto* pool = static_cast<glsl::TPool*>(os::TlsGet(g_poolSlot))) return pool;
  }
  return &glsl::GetGlobalPool();
}

void SCLContext::JoinPoolUsers() {
  // The first user allocates the slot and later users share it.
  if (g_poolSlot == os::kTlsOutOfSlots) g_poolSlot = os::TlsAlloc();
  if (g_poolSlot == os::kTlsOutOfSlots) {
    // No slot: this context falls back to the global pool.
    SetSwitch(options_, Switch::kFrontEndThreads, false);
    SetSwitch(options_, Switch::kLinkThreads, false);
    g_useGlobalPool = true;
    return;
  }
  g_useGlobalPool = false;
  // Remembers that this context was counted, so LeavePoolUsers lowers the count once however often
  // it is called.
  poolUser_ = true;
  ++g_poolUsers;
}

void SCLContext::LeavePoolUsers() {
  if (!poolUser_) return;
  poolUser_ = false;
  // With two users the first leaving takes the count from 2 to 1 and the slot stays; the second
  // takes it to 0 and the slot is freed.
  if (--g_poolUsers == 0 && g_poolSlot != os::kTlsOutOfSlots) {
    os::TlsFree(g_poolSlot);
    g_poolSlot = os::kTlsOutOfSlots;
    g_useGlobalPool = true;
  }
}

// ---- construction

SCLContext::SCLContext(const SCLCapabilityBlock& capabilities, const SCLOptionBlock& options, const SCLChipKey& key,
                       const int32_t* remapValues)
    : capabilities_(capabilities) {
  InitOptionBlock(options_);
  options_ = options;
  // Indexes outside the chip table stand for no chip.
  const int32_t index = key.chipIndex >= 0 && key.chipIndex <= kNoChipIndex ? key.chipIndex : kNoChipIndex;
  glsl::SetChipFamilyFromIndex(chip_, limits_, index, key.revision, key.variant);
  glsl::SetMaxPatchVertices(kMaxPatchVertices);
  // Needs the chip set above, since the feature flags are computed from it, and must come before
  // the workspace, which keeps pointers to the text.
  BuildPreambles();
  // The caller's table counts from 1 and the stored one from 0: a value of 5 is kept as 4, and 0
  // becomes -1. Without a table each entry maps to itself.
  for (int i = 0; i < kRemapTableEntries; ++i) remap_[static_cast<size_t>(i)] = remapValues ? remapValues[i] - 1 : i;
  workspace_ = std::make_unique<ScannerWorkspace>(*this);
  if (SwitchOn(options_, Switch::kFrontEndThreads) || SwitchOn(options_, Switch::kLinkThreads)) {
    JoinPoolUsers();
  } else {
    g_useGlobalPool = true;
  }
}

SCLContext::~SCLContext() {
  // Link threads first: they may still hand their workers a job.
  linkJobs_.reset();
  backEndWorkers_.reset();
  frontEndWorkers_.reset();
  {
    // Results still pending belong to the context, whichever thread made them, so they are freed
    // here.
    std::lock_guard<std::mutex> lock(pendingLock_);
    for (auto& [thread, list] : pending_)
      for (SCLCompileResult* result : list) FreeResult(result);
    pending_.clear();
  }
  // The workspace's destructor pops the current pool, which may be this thread's slot pool. It
  // therefore goes before that pool and the slot are released.
  workspace_.reset();
  FreeThreadSlotPool();
  LeavePoolUsers();
}

void SCLContext::SettleThreadingFallback() {
  if (OnWorkerThread()) return;
  // The exchange reads and clears the request in one step, so of several callers a single one
  // carries it out.
  if (fallbackPending_.exchange(false)) DisableThreading();
}

BackEndWorkers& SCLContext::BackEndWorkerSet() {
  // A link thread of this context uses its own worker set and takes no lock. Other threads share
  // the context's set, made on first use.
  if (SCLLinkThread* link = CurrentLinkThread(); link != nullptr && &link->Context() == this)
    return link->BackEndWorkerSet();
  std::lock_guard<std::mutex> lock(workersLock_);
  if (!backEndWorkers_) backEndWorkers_ = std::make_unique<BackEndWorkers>();
  return *backEndWorkers_;
}

FrontEndWorkers& SCLContext::FrontEndWorkerSet() {
  // Follows the same rule as BackEndWorkerSet.
  if (SCLLinkThread* link = CurrentLinkThread(); link != nullptr && &link->Context() == this)
    return link->FrontEndWorkerSet();
  std::lock_guard<std::mutex> lock(workersLock_);
  if (!frontEndWorkers_) frontEndWorkers_ = std::make_unique<FrontEndWorkers>(*this);
  return *frontEndWorkers_;
}

LinkJobQueue& SCLContext::LinkJobs() {
  std::lock_guard<std::mutex> lock(workersLock_);
  if (!linkJobs_) linkJobs_ = std::make_unique<LinkJobQueue>(*this);
  return *linkJobs_;
}

void SCLContext::StopLinkThreads() {
  LinkJobQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> lock(workersLock_);
    // The lock covers just the pointer read. Stopping under it could block a link thread that
    // needs the same lock to finish its job. No queue is created merely to be stopped.
    queue = linkJobs_.get();
  }
  if (queue != nullptr && !OnWorkerThread()) queue->StopAll();
}

void SCLContext::DisableThreading() {
  // A worker stopping the workers would wait for itself.
  if (OnWorkerThread()) {
    // Leaves the request for SettleThreadingFallback, which acts on it when called from a thread
    // that is not a worker.
    RecordThreadingFallback();
    return;
  }
  std::unique_ptr<BackEndWorkers> workers;
  std::unique_ptr<FrontEndWorkers> frontEnd;
  {
    std::lock_guard<std::mutex> lock(workersLock_);
    // The sets are moved out under the lock and stopped later without it, as stopping can wait for
    // running steps.
    workers = std::move(backEndWorkers_);
    frontEnd = std::move(frontEndWorkers_);
  }
  bool poolsInUse = false;
  bool anyOn = false;
  auto clearSwitches = [&] {
    // Both answers are taken before the switches are cleared, because the code below needs the old
    // state. With just back-end threads on, anyOn is true and poolsInUse false, so the pools are
    // left alone.
    anyOn = SwitchOn(options_, Switch::kFrontEndThreads) || SwitchOn(options_, Switch::kBackEndThreads) ||
            SwitchOn(options_, Switch::kLinkThreads);
    poolsInUse = SwitchOn(options_, Switch::kFrontEndThreads) || SwitchOn(options_, Switch::kLinkThreads);
    SetSwitch(options_, Switch::kFrontEndThreads, false);
    SetSwitch(options_, Switch::kBackEndThreads, false);
    SetSwitch(options_, Switch::kLinkThreads, false);
  };
  // The link threads stop (their jobs done) before their workers; the
  // switches change under the queue's control, so no job starts one again.
  LinkJobs().StopAllThen(clearSwitches);
  // Waits for a step still using them.
  if (workers) workers->StopAll();
  if (frontEnd) frontEnd->StopAll();
  // Threading was already off, so the workspace and the software-vertex compiler are kept.
  if (!anyOn) return;
  if (poolsInUse) {
    // Pops the pool in use now. Once LeavePoolUsers has run, CurrentCompilePool may already choose
    // another one.
    workspace_->Reset();
    LeavePoolUsers();
    g_useGlobalPool = true;
  }
  workspace_ = std::make_unique<ScannerWorkspace>(*this);
  // One thread from now on: a new software-vertex compiler when one is needed.
  softwareVertex_.Reset();
}

const SourceSubstitution* SCLContext::FindSourceSubstitution(int32_t kind, int32_t word, std::string_view text) const {
  // Saves normalizing the whole source when there is nothing to compare it with.
  if (substitutions_[0].empty() && substitutions_[1].empty()) return nullptr;
  std::string normalized;
  NormalizeShaderSource(normalized, text);
  // List 1 is searched before list 0 and the first match wins. The returned pointer refers to an
  // element of the list, so adding an entry may invalidate it.
  for (int list : {1, 0})
    for (const SourceSubstitution& entry : substitutions_[static_cast<size_t>(list)])
      if (entry.Matches(kind, word, normalized)) return &entry;
  return nullptr;
}

void SCLContext::AddSourceSubstitutionForTesting(int list, SourceSubstitution entry) {
  // An index out of range, negative ones included, throws instead of writing elsewhere.
  substitutions_.at(static_cast<size_t>(list)).push_back(std::move(entry));
}

// ---- chip

bool SCLContext::IsChipGeneration(int generation) const {
  // Family 82 is generation 0, 95 is generation 1 and 120 is generation 2. A code of 90 or more
  // that is not listed belongs to none.
  const int32_t family = chip_.familyCode;
  switch (generation) {
    case 0: return family < 90;
    case 1: return Among(family, {90, 95, 100, 105});
    case 2: return Among(family, {110, 120, 125});
    default: return false;
  }
}

bool SCLContext::IsFamilyInSetA() const {
  // Tests the chip index, unlike the family-code tests around it.
  return Among(chip_.index, {10, 12, 13, 14, 15, 16, 18, 19, 20, 21, 23, 24, 28, 29});
}

bool SCLContext::HasFeatureSet6() const {
  return (chip_.familyCode == 71 && chip_.revision == 41) || Among(chip_.familyCode, {81, 82, 90, 95}) ||
         InRange(17, 32);
}

// FeatureRecord repeats this condition as its local p, so a change here usually belongs there too.
bool SCLContext::HasCompileInfoSet() const { return Among(chip_.familyCode, {90, 95}) || InRange(17, 32); }

int32_t SCLContext::OutputSlotCount() const { return IsChipGeneration(2) ? 32 : 8; }

// Computes the flags that kExtensionFlag refers to by position, so renumbering one means updating
// the other.
std::array<int32_t, kFeatureFlags> SCLContext::FeatureRecord() const {
  const bool g0 = IsChipGeneration(0);
  const bool g12 = IsChipGeneration(1) || IsChipGeneration(2);
  const int32_t f = chip_.familyCode;
  const int32_t r = chip_.revision;
  const bool p = Among(f, {90, 95}) || InRange(17, 32);
  const bool newest = InRange(22, 25) || InRange(28, 32);

  std::array<int32_t, kFeatureFlags> flags{};
  for (int i : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17}) flags[static_cast<size_t>(i)] = 1;
  flags[6] = HasFeatureSet6();
  for (int i : {10, 11, 14, 18, 19, 21, 23}) flags[static_cast<size_t>(i)] = p;
  // Within generation 0 this excludes family 70, family 71 at revision 21, and family 75 below
  // revision 36. Family 75 at revision 35 gets 0, at revision 36 it gets 1.
  flags[13] = g12 || (g0 && !(f == 70 || (f == 71 && r == 21) || (f == 75 && r < 36)));
  flags[20] = g12 || (g0 && Among(f, {81, 82}));
  flags[22] = g12 || (f == 71 && r == 41) || Among(f, {81, 82});
  flags[24] = flags[28] = Among(f, {81, 82, 90, 95}) || InRange(17, 32);
  flags[25] = Among(chip_.index, {4, 5}) || InRange(9, 24) || InRange(26, 29);
  flags[26] = flags[29] = newest;
  flags[27] = IsChipGeneration(2);
  flags[30] = InRange(22, 25);
  return flags;
}

void SCLContext::BuildPreambles() {
  const std::array<int32_t, kFeatureFlags> flags = FeatureRecord();
  extensions_.Clear();
  for (int k = 0; k < kExtensionCount; ++k) {
    const int flag = kExtensionFlag[k];
    // Extension 8 follows flag 6, for example, while extension 0 has -1 in the table and is set on
    // every chip.
    extensions_.Set(k, flag < 0 || flags[static_cast<size_t>(flag)] != 0);
  }

  desktopPreamble_.clear();
  esPreamble_.clear();
  // All the #define lines are written before the first #extension line, hence two passes over the
  // same range.
  for (int k = 0; k < kFirstEsExtension; ++k) {
    if (!extensions_.Supports(k)) continue;
    desktopPreamble_ += "#define ";
    desktopPreamble_ += glsl::ExtensionName(k);
    desktopPreamble_ += " 1\n";
  }
  for (int k = 0; k < kFirstEsExtension; ++k) {
    if (!extensions_.Supports(k) || k == kDefineOnlyExtension) continue;
    desktopPreamble_ += "#extension ";
    desktopPreamble_ += glsl::ExtensionName(k);
    desktopPreamble_ += k == kUndeclaredBehaviourExtension ? " : __none__\n" : " : warn\n";
  }
  desktopPreamble_ += "\n";
  // No support test is needed here, because the table marks both ES extensions as always enabled.
  for (int k = kFirstEsExtension; k < kExtensionCount; ++k) {
    esPreamble_ += "#define ";
    esPreamble_ += glsl::ExtensionName(k);
    esPreamble_ += " 1\n";
  }
  for (int k = kFirstEsExtension; k < kExtensionCount; ++k) {
    esPreamble_ += "#extension ";
    esPreamble_ += glsl::ExtensionName(k);
    esPreamble_ += " : enable\n";
  }
  esPreamble_ += "\n#define GL_ES 1\n\n";
  ++preambleBuilds_;
}

// ---- results not yet handed over

SCLContext::PendingList* SCLContext::PendingOfThisThread(bool make) {
  // The caller must hold pendingLock_, and may use the returned list just as long as it does,
  // since other threads add and erase entries.
  const std::thread::id self = std::this_thread::get_id();
  for (auto& [thread, list] : pending_)
    if (thread == self) return &list;
  if (!make) return nullptr;
  pending_.emplace_back(self, PendingList{});
  return &pending_.back().second;
}

SCLCompileResult* SCLContext::NewResult() {
  auto* result = new SCLCompileResult(OutputSlotCount());
  // The context owns the result until SettlePending or Forget takes it off the list.
  Adopt(result);
  return result;
}

void SCLContext::Adopt(SCLCompileResult* result) {
  if (result == nullptr) return;
  std::lock_guard<std::mutex> lock(pendingLock_);
  try {
    PendingOfThisThread(true)->push_back(result);
  } catch (...) {
    // Ownership passes on entry, even on failure: if the list cannot grow, the result is freed and
    // the caller sees the exception.
    FreeResult(result);
    throw;
  }
}

size_t SCLContext::PendingMark() const {
  std::lock_guard<std::mutex> lock(pendingLock_);
  // The cast is harmless, since passing false means no entry is added.
  const PendingList* list = const_cast<SCLContext*>(this)->PendingOfThisThread(false);
  return list != nullptr ? list->size() : 0;
}

// An empty kept list means every result this thread added after the mark is freed.
void SCLContext::FreePendingSince(size_t mark) { SettlePending(mark, {}); }

void SCLContext::SettlePending(size_t mark, std::span<SCLCompileResult* const> kept) {
  std::lock_guard<std::mutex> lock(pendingLock_);
  PendingList* list = PendingOfThisThread(false);
  if (list == nullptr) return;
  // Pops from the back down to the mark. With A, B, C pending, mark 1 and B kept, C is freed, B
  // leaves the list alive for the caller, and A stays pending.
  while (list->size() > mark) {
    SCLCompileResult* result = list->back();
    list->pop_back();
    if (std::find(kept.begin(), kept.end(), result) == kept.end()) FreeResult(result);
  }
  // A thread with nothing pending leaves no entry behind.
  if (list->empty())
    pending_.erase(std::find_if(pending_.begin(), pending_.end(), [&](const auto& e) { return &e.second == list; }));
}

void SCLContext::Forget(const SCLCompileResult* result) {
  std::lock_guard<std::mutex> lock(pendingLock_);
  // Searches the lists of all threads, as the caller need not be the one that made the result. The
  // result is taken off the list but not freed.
  for (auto& [thread, list] : pending_) {
    auto found = std::find(list.begin(), list.end(), result);
    if (found != list.end()) {
      list.erase(found);
      return;
    }
  }
}

std::array<int32_t, 2> SCLContext::LeadingWords() const {
  // Copies under the lock, so a reader cannot see one old word and one new.
  std::lock_guard<std::mutex> lock(wordsLock_);
  return leadingWords_;
}

void SCLContext::SetLeadingWords(const std::array<int32_t, 2>& words) {
  std::lock_guard<std::mutex> lock(wordsLock_);
  leadingWords_ = words;
}

std::array<int32_t, 3> SCLContext::ContextWords() const {
  std::lock_guard<std::mutex> lock(wordsLock_);
  return contextWords_;
}

void SCLContext::SetContextWords(const std::array<int32_t, 3>& words) {
  std::lock_guard<std::mutex> lock(wordsLock_);
  contextWords_ = words;
}

// ---- cache

SCLContext* SCLContext::GetOrCreate(const SCLCapabilityBlock& capabilities, const SCLOptionBlock& options,
                                    const SCLChipKey& key, const int32_t* remapValues) {
  // Held through construction as well, so two callers with the same key cannot both build a
  // context.
  os::LockGuard guard(CacheLock());
  for (CacheEntry& entry : g_cache) {
    // The key alone decides a hit. Capabilities, options and remap values from a later caller are
    // ignored in favour of those the context was built with.
    if (entry.references > 0 && entry.context != nullptr && entry.key == key) {
      ++entry.references;
      g_lastUsedKey = key;
      return entry.context;
    }
  }
  SCLContext* context = nullptr;
  try {
    context = new SCLContext(capabilities, options, key, remapValues);
    auto free = std::find_if(g_cache.begin(), g_cache.end(), [](const CacheEntry& e) { return e.context == nullptr; });
    if (free != g_cache.end()) {
      *free = CacheEntry{1, context, key};
    } else {
      // Later lookups search the cache alone, so the same key may build another context, and the
      // first Release of this one deletes it.
      g_uncached.push_back(context);
    }
  } catch (...) {
    // The pointer is still null if the constructor threw. If storing the context failed, this
    // deletes it; the live count has not been raised yet.
    delete context;
    return nullptr;
  }
  ++g_liveContexts;
  g_lastUsedKey = key;
  return context;
}

void SCLContext::Release(SCLContext* context) {
  if (context == nullptr) return;
  os::LockGuard guard(CacheLock());
  auto cached = std::find_if(g_cache.begin(), g_cache.end(), [&](const CacheEntry& e) { return e.context == context; });
  if (cached != g_cache.end()) {
    if (cached->references > 1) {
      --cached->references;
      // The remaining holders keep the context. Its link threads stop now, while the queue itself
      // stays.
      context->StopLinkThreads();
      return;
    }
    // Forgets the last used key if it names the context being removed.
    if (g_lastUsedKey == cached->key) g_lastUsedKey = SCLChipKey{};
    *cached = CacheEntry{};
  } else {
    auto loose = std::find(g_uncached.begin(), g_uncached.end(), context);
    // A pointer found in neither place is ignored; up to here it has been compared but not
    // dereferenced.
    if (loose == g_uncached.end()) return;
    g_uncached.erase(loose);
  }
  --g_liveContexts;
  context->workspace_->Reset();
  // The destructor runs under the cache lock, so its change to the pool user count cannot overlap
  // a context being built in GetOrCreate.
  delete context;
}

int CachedReferenceCount(const SCLContext* context) {
  os::LockGuard guard(CacheLock());
  for (const CacheEntry& entry : g_cache) {
    // Free entries hold a null context, so without the second test a null argument would match one
    // of them. An uncached context reports 0.
    if (entry.context == context && context != nullptr) return entry.references;
  }
  return 0;
}

int LiveContextCount() {
  os::LockGuard guard(CacheLock());
  // Counts contexts kept outside the cache too.
  return g_liveContexts;
}

}  // namespace orv::SCL
