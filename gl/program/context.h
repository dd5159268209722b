// The front-end context: the per-chip object every compile and link request
// passes through. It owns the chip description, the chip's extension
// support, preamble texts and limits (each context its own, so contexts of
// different chips used alternately never read each other's), the option
// block with the threading switches and the scanner workspace of the
// creating thread. Contexts are cached per chip key in a process-wide table
// of eight entries guarded by lock 0 of the global locks; when the table is
// full a context is handed out uncached and destroyed at its release.
//
// The global locks live for the whole process: a context's destruction never
// takes them away from another context or a waiting thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/frontend/front_end.h"
#include "gl/backend/software_vertex.h"
#include "gl/compiler/front_end_hooks.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/extension_support.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"

namespace orv::SCL {

class SCLContext;
struct SCLCompileResult;
class BackEndWorkers;
class FrontEndWorkers;
class LinkJobQueue;

inline constexpr int32_t kNoChipIndex = 33;
inline constexpr int kContextCacheEntries = 8;
inline constexpr int kRemapTableEntries = 12;
inline constexpr int kFeatureFlags = 31;
inline constexpr int kExtensionCount = glsl::ExtensionSupport::kCount;

struct SCLChipKey {
  int32_t chipIndex = kNoChipIndex;
  int32_t revision = 0;
  int32_t variant = 0;
  bool operator==(const SCLChipKey&) const = default;
};

// The option block: the seam's record. Switches by meaning.
using SCLOptionBlock = FrontEndOptions;
using SCLCapabilityBlock = CapabilityBlock;
enum class Switch : uint8_t { kFrontEndThreads, kBackEndThreads, kLinkThreads, kKeepCompilers };
bool SwitchOn(const SCLOptionBlock& options, Switch which);
void SetSwitch(SCLOptionBlock& options, Switch which, bool on);
// Every word at its default: limits cleared, the word 1, switches off, -1 -1.
void InitOptionBlock(SCLOptionBlock& options);

// Parse state of one thread: the front-end block (with built-in tables for
// the context's chip, taken from the process's built ones and handed back
// when the workspace goes) whose preambles point at the context's texts,
// and the context's store of the request's context words.
class ScannerWorkspace final : public glsl::TContextWordStore {
 public:
  // Objects the workspace's lists own until Reset.
  class Owned {
   public:
    virtual ~Owned() = default;
  };
  static constexpr int kListCount = 8;

  explicit ScannerWorkspace(SCLContext& context);
  ~ScannerWorkspace() override;
  ScannerWorkspace(const ScannerWorkspace&) = delete;
  ScannerWorkspace& operator=(const ScannerWorkspace&) = delete;

  glsl::TFrontEndBlock& Block() { return block_; }
  glsl::builtins::BuiltInTables& Tables() { return tables_; }
  std::vector<std::unique_ptr<Owned>>& List(int i) { return lists_.at(static_cast<size_t>(i)); }
  // Deletes the listed objects, each list last to first.
  void Reset();
  void StoreContextWords(const std::array<int32_t, 3>& words) override;

 private:
  SCLContext& context_;
  glsl::builtins::BuiltInTables tables_;
  glsl::TFrontEndBlock block_;
  std::array<std::vector<std::unique_ptr<Owned>>, kListCount> lists_;
};

class SCLContext {
 public:
  // The context for the key, from the cache or new. `remapValues` (may be
  // null) gives the remap table: entry i is value i minus 1.
  static SCLContext* GetOrCreate(const SCLCapabilityBlock& capabilities, const SCLOptionBlock& options,
                                 const SCLChipKey& key, const int32_t* remapValues = nullptr);
  // Drops one reference; the last destroys the context. A pointer that was
  // never handed out (or is already gone) is ignored.
  static void Release(SCLContext* context);

  ~SCLContext();
  SCLContext(const SCLContext&) = delete;
  SCLContext& operator=(const SCLContext&) = delete;

  // ---- chip
  const glsl::ChipDescriptor& Chip() const { return chip_; }
  int32_t ChipIndex() const { return chip_.index; }
  int32_t FamilyCode() const { return chip_.familyCode; }
  // 0: family below 90; 1: 90, 95, 100, 105; 2: 110, 120, 125.
  bool IsChipGeneration(int generation) const;
  bool IsFamilyInSetA() const;
  bool IsChipIndex19to21() const { return InRange(19, 21); }
  bool IsChipIndex22to25() const { return InRange(22, 25); }
  bool IsChipIndex28to32() const { return InRange(28, 32); }
  bool HasFeatureSet6() const;
  bool HasCompileInfoSet() const;
  // The GL layer's output-slot count: 32 for families 110, 120, 125, else 8.
  int32_t OutputSlotCount() const;

  // ---- the chip's front-end products
  const glsl::ExtensionSupport& Extensions() const { return extensions_; }
  const glsl::ImplementationLimits& Limits() const { return limits_; }
  const std::string& DesktopPreamble() const { return desktopPreamble_; }
  const std::string& EsPreamble() const { return esPreamble_; }
  int PreambleBuildCount() const { return preambleBuilds_; }
  std::array<int32_t, kFeatureFlags> FeatureRecord() const;

  // ---- state
  SCLOptionBlock& Options() { return options_; }
  const SCLOptionBlock& Options() const { return options_; }
  const SCLCapabilityBlock& Capabilities() const { return capabilities_; }
  const std::array<int32_t, kRemapTableEntries>& RemapTable() const { return remap_; }
  ScannerWorkspace& Workspace() { return *workspace_; }
  // Written by compiles on any thread of the context.
  std::array<int32_t, 2> LeadingWords() const;
  void SetLeadingWords(const std::array<int32_t, 2>& words);
  std::array<int32_t, 3> ContextWords() const;
  void SetContextWords(const std::array<int32_t, 3>& words);
  bool UsesPerThreadPools() const { return poolUser_; }

  // Falls back to one thread: the link threads stopped first, then every
  // worker; every switch off, the global pool, a fresh workspace. Nothing
  // but the stops happens when no switch is on. From a worker or link thread
  // it only records the fall back.
  void DisableThreading();
  // Stops the link threads and their workers (the queue and its jobs stay).
  void StopLinkThreads();
  // A thread that must not stop workers (a worker, or a step in the middle of
  // an entry) records the fall back to one thread; the next entry or the
  // release carries it out.
  void RecordThreadingFallback() { fallbackPending_.store(true); }
  bool ThreadingFallbackPending() const { return fallbackPending_.load(); }
  void SettleThreadingFallback();
  // The workers of the calling thread: a link thread of this context has its
  // own, every other thread uses the context's (made on first use).
  BackEndWorkers& BackEndWorkerSet();
  FrontEndWorkers& FrontEndWorkerSet();
  // The link-job queue (made on first use; its link threads start on demand).
  LinkJobQueue& LinkJobs();
  // The software-vertex compiler the vertex back ends share (made on first use).
  backend::SoftwareVertexSlot& SoftwareVertex() const { return softwareVertex_; }

  // ---- source substitutions: a request whose normalised text matches an
  // entry compiles the entry's replacement. The second list is searched
  // first. Nothing of the system fills the lists; tests do.
  const SourceSubstitution* FindSourceSubstitution(int32_t kind, int32_t word, std::string_view text) const;
  void AddSourceSubstitutionForTesting(int list, SourceSubstitution entry);

  // ---- results made by this context but not yet handed to a caller; an
  // entry that fails frees them instead of leaking them. Each thread has its
  // own list: marks and settling concern the calling thread's results only.
  SCLCompileResult* NewResult();
  void Adopt(SCLCompileResult* result);
  size_t PendingMark() const;
  void FreePendingSince(size_t mark);
  // The results made since `mark` that are in `kept` go to the caller;
  // the others are freed.
  void SettlePending(size_t mark, std::span<SCLCompileResult* const> kept);
  // Drops a result from the pending ones of any thread (it is being freed or
  // handed over).
  void Forget(const SCLCompileResult* result);

 private:
  mutable backend::SoftwareVertexSlot softwareVertex_;
  SCLContext(const SCLCapabilityBlock& capabilities, const SCLOptionBlock& options, const SCLChipKey& key,
             const int32_t* remapValues);
  bool InRange(int32_t low, int32_t high) const { return chip_.index >= low && chip_.index <= high; }
  void BuildPreambles();
  void JoinPoolUsers();
  void LeavePoolUsers();

  SCLCapabilityBlock capabilities_;
  SCLOptionBlock options_;
  glsl::ChipDescriptor chip_{kNoChipIndex, 0, 0, 0};
  glsl::ImplementationLimits limits_;
  glsl::ExtensionSupport extensions_;
  std::string desktopPreamble_;
  std::string esPreamble_;
  int preambleBuilds_ = 0;
  std::array<int32_t, kRemapTableEntries> remap_{};
  std::unique_ptr<ScannerWorkspace> workspace_;
  bool poolUser_ = false;
  using PendingList = std::vector<SCLCompileResult*>;
  PendingList* PendingOfThisThread(bool make);
  mutable std::mutex pendingLock_;
  std::vector<std::pair<std::thread::id, PendingList>> pending_;
  mutable std::mutex wordsLock_;
  std::array<int32_t, 2> leadingWords_ = {0, 0};
  std::array<int32_t, 3> contextWords_ = {0, 0, 0};
  std::array<std::vector<SourceSubstitution>, 2> substitutions_;
  std::atomic<bool> fallbackPending_{false};
  std::mutex workersLock_;
  std::unique_ptr<BackEndWorkers> backEndWorkers_;
  std::unique_ptr<FrontEndWorkers> frontEndWorkers_;
  std::unique_ptr<LinkJobQueue> linkJobs_;
};

// ---- process-wide pool state (tests read it)
// True while every context compiles in the global pool.
bool UsesGlobalPool();
// True while a thread-local slot for per-thread pools is allocated.
bool HasThreadPoolSlot();
// Gives the calling thread its pool when per-thread pools are in use.
void EnsureThreadPool();
// The pool a compile on this thread uses: a worker's own pool, else the
// global pool or the thread's.
glsl::TPool* CurrentCompilePool();
// A worker or link thread compiles in a pool of its own whatever mode the
// process's contexts are in; made at the thread's start, freed at its end.
void AttachWorkerPool();
void DetachWorkerPool();

// Cache inspection for tests: the reference count of a cached context (0
// when it is not cached) and the number of live contexts.
int CachedReferenceCount(const SCLContext* context);
int LiveContextCount();

}  // namespace orv::SCL
