// A basic block of the IR: an instruction list framed by entry and exit
// markers, symmetric successor/predecessor edges, dominator-tree links and
// the kind predicates through which passes tell structured blocks apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/dlist.h"

namespace orv::sc {

class CFG;
class Compiler;
struct CurrentValue;
class IRInst;
struct MachineAssemblerDriver;
class VRegInfo;
struct BitVector;

// Block flag bits.
inline constexpr uint32_t kBlockTextureKill = 0x4;
inline constexpr uint32_t kBlockLoopClone = 0x20;
inline constexpr uint32_t kBlockInLoopBody = 0x2000;
inline constexpr uint32_t kBlockAssemblerFlag = 0x4000;
inline constexpr uint32_t kBlockNeedsBarrier = 0x20000;

inline constexpr int32_t kUnnumbered = 2147483647;

// A set of pointer-sized keys for membership tests, asked for every
// register an instruction defines. Its array is made by the first
// insertion (most blocks never define a register in SSA form); a block
// defines a few registers, searched in a short list, and a block defining
// many gets an open-addressed table (zero marks an empty entry).
struct BlockRegSet {
  static constexpr uint32_t kListed = 16;
  Slot* keys = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;  // 0 before the first key, kListed a list, beyond that a table
  Arena* arena = nullptr;
  // The key when present, else 0.
  Slot Lookup(Slot key) const {
    if (capacity == kListed) {
      // Every slot, used or zero, without a branch per slot: a miss (most
      // lookups of a block being numbered) costs no mispredicted loop end.
      bool hit = false;
      for (uint32_t i = 0; i < kListed; ++i) hit |= keys[i] == key;
      return hit ? key : 0;
    }
    return capacity ? LookupInTable(key) : 0;
  }
  // Inserts the key when absent; true when it was.
  bool InsertNew(Slot key);

 private:
  Slot LookupInTable(Slot key) const;
  void Place(Slot key);
  void Grow();
};

// Selects the copy constructor form (a block with a new id, no instructions
// besides fresh markers and no edges).
struct BlockCopy {};

class Block : public DListNode {
 public:
  explicit Block(Compiler* compiler);
  Block(BlockCopy, const Block& source);
  ~Block() override;

  virtual Block* Clone();
  virtual void InsertDeclaration(IRInst* inst);
  virtual Block* AsInlineFuncEnd();
  virtual bool IsAny() const { return false; }
  virtual bool IsMirror() const { return false; }
  virtual bool IsEntry() const { return false; }
  virtual bool IsExit() const { return false; }
  virtual void SetLinked(int32_t value);
  virtual int32_t GetLinked() const { return 0; }
  virtual bool IsIfHeader() const { return false; }
  virtual bool IsIfFooter() const { return false; }
  virtual bool IsJumpTableHeader() const { return false; }
  virtual bool IsJumpTableFooter() const { return false; }
  virtual bool IsLoopHeader() const { return false; }
  virtual bool IsLoopFooter() const { return false; }
  virtual bool IsPostLoopFooter() const { return false; }
  virtual bool IsBreak() const { return false; }
  virtual bool IsContinue() const { return false; }
  virtual bool IsSyncBarrier() const { return false; }
  virtual bool IsStatic() const { return false; }
  virtual bool IsCall() const { return false; }
  virtual bool IsSubrEntry() const { return false; }
  virtual bool IsSubrExit() const { return false; }
  virtual bool IsInlineFuncEnd() const { return false; }
  // Hands the block to the driver's assembler: plain blocks as their
  // instruction list, structured kinds through their own operation.
  virtual void Accept(MachineAssemblerDriver* driver);
  virtual bool Validate() { return true; }
  virtual const char* Name() const { return "SIMPLE"; }
  // Every kind that names itself otherwise answers false.
  virtual bool IsSimple() const { return true; }

  // Instruction list; every insertion points the instruction at this block.
  void Append(IRInst* inst);
  void Prepend(IRInst* inst);
  void InsertAfter(IRInst* position, IRInst* inst);
  void InsertBefore(IRInst* position, IRInst* inst);
  void InsertAfterPhis(IRInst* inst);
  IRInst* FirstNonPhi() const;
  void DeleteInstruction(IRInst* inst);
  int32_t CountRealInstructions() const;
  int32_t CountAluAndFetch() const;
  bool HasTextureKill() const;
  bool HasFetchOrMemoryWrite() const;
  bool WritesSpecialRegister() const;
  // Walks the live-or-not instructions between the markers.
  IRInst* FirstInst() const;
  IRInst* NextInst(const IRInst* inst) const;

  // Edges.
  void InsertOnEdge(Block* successor, Block* middle);
  void RetargetPredecessor(Block* from, Block* to);
  void RetargetSuccessor(Block* from, Block* to);
  void RetargetSuccessorAndLink(Block* from, Block* to, Block* other);
  bool Bypass(Block* predecessor, Block* successor);
  bool RemoveBetween(Block* predecessor, Block* successor);
  void Remove();
  void AppendSuccessor(Block* b);
  void AppendPredecessor(Block* b);
  void ReplaceSuccessor(Block* from, Block* to);
  void ReplacePredecessor(Block* from, Block* to);
  void RemoveSuccessorAt(uint32_t i);
  void RemovePredecessorAt(uint32_t i);
  bool RemoveSuccessor(Block* b);
  bool RemovePredecessor(Block* b);

  // Edge queries. Reading past the size answers null and leaves the graph alone.
  Block* Successor(uint32_t i) const;
  Block* Predecessor(uint32_t i) const;
  uint32_t NumSuccessors() const { return successors.size; }
  uint32_t NumPredecessors() const { return predecessors.size; }
  bool HasSuccessors() const { return successors.size > 0; }
  bool HasPredecessors() const { return predecessors.size > 0; }
  bool HasManySuccessors() const { return successors.size > 1; }
  int32_t SuccessorIndex(const Block* b) const;
  int32_t PredecessorIndex(const Block* b) const;
  int32_t PredecessorNumber(const Block* b) const;
  static bool HasPredecessor(const Block* candidate, const Block* block);
  Block* FirstSimpleOrEntryPredecessor() const;
  Block* FirstSimpleOrExitSuccessor() const;
  Block* FirstUnvisitedSuccessor(int32_t epoch) const;

  // Dominator tree.
  bool Dominates(const Block* other) const;
  static Block* CommonDominator(Block* a, Block* b);
  Block* EnclosingConstructHeader() const;
  bool HasDomChildren() const { return domChildren.size > 0; }
  uint32_t NumDomChildren() const { return domChildren.size; }
  Block* DomChild(uint32_t i) const;
  void AppendDomChild(Block* b) { ArenaVectorPush(&domChildren, reinterpret_cast<Slot>(b)); }
  void ClearDomChildren();
  uint32_t FrontierSize() const { return frontier.size; }
  Block* FrontierAt(uint32_t i) const;
  void AppendFrontier(Block* b) { ArenaVectorPush(&frontier, reinterpret_cast<Slot>(b)); }

  void SetNestingLevel(int32_t level) { nestingLevel = level; }

  // SSA definitions: registers defined here, in first-definition order.
  void RecordDef(VRegInfo* reg, CurrentValue* value);
  void PopDefs();
  uint32_t NumDefinedRegs() const { return definedRegs.size; }

  // Moves inserted into this block, so that identical ones are shared: the
  // first remembered move equal to `move` (opcode, side links, and per
  // source the swizzle, definition and negate/absolute bits), else `move`
  // itself, remembered while the table has room.
  IRInst* FindOrAddMove(IRInst* move);
  static constexpr uint32_t kMoveTableSize = 32;
  IRInst** moveTable = nullptr;  // kMoveTableSize entries once a move is remembered

  DList instructions;
  uint32_t flags = 0;
  Compiler* compiler;
  CFG* cfg = nullptr;
  int32_t id;
  int32_t nestingLevel = 0;
  int32_t treeDepth = 0;
  int32_t layoutNumber = -1;
  Block* subroutineEntry = nullptr;
  int32_t renamingEpoch = -1;
  uint8_t deleted = 0;
  ArenaVector definedRegs;
  BlockRegSet definedSet;
  ArenaVector defValues;
  ArenaVector vector0;
  IRInst* entryMarker = nullptr;
  IRInst* exitMarker = nullptr;
  ArenaVector successors;
  ArenaVector predecessors;
  // The first two slots of each edge vector, inside the block: most blocks
  // never have more, and the block needs no separate edge storage.
  Slot edgeSlots[4] = {};
  int32_t dfsNumber = kUnnumbered;
  int32_t secondNumber = kUnnumbered;
  Block* idom = nullptr;
  ArenaVector domChildren;
  ArenaVector frontier;
  int32_t depth = 0;
  int32_t visitStamp = -1;
  // Block value numbering's verdict: 0 when no run can reach the block.
  // Blocks count as reached until a numbering run says otherwise.
  uint8_t executed = 1;
  // If headers whose condition the numbering decided: 1 the then-side is
  // taken, 2 the else-side; 0 undecided (and on every other kind).
  uint8_t decidedSide = 0;
  // Value records a branch into this block leaves (what its condition
  // proves here); the numbering walk files them when it enters the block.
  ArenaVector pendingValues;
  // The CFG's scheduling stamp when the list scheduler finished the block.
  int32_t schedStamp = 0;
  // Temporary liveness by liveness index (use, def, live-in, live-out): four
  // sets made by the liveness walk, null before it.
  BitVector** tempSets = nullptr;

 private:
  void InitContainers();
  void CreateMarkers();
  void Link(IRInst* inst, bool stampPosition);
};

// Instruction records made one after another lie about a record apart, so
// a walk along a block's list can fetch the records a few steps ahead of
// the pointer chase: `strides` times the distance from `at` to `next`
// past `next`, `lines` cache lines from there. Off when the step is not a
// short one forward (only a hint: any address is harmless).
inline void PrefetchListAhead(const void* at, const void* next, uint32_t strides, uint32_t lines) {
  const auto a = reinterpret_cast<uintptr_t>(at);
  const auto n = reinterpret_cast<uintptr_t>(next);
  if (n <= a || n - a > 1024) return;
  const uintptr_t ahead = n + strides * (n - a);
  for (uint32_t k = 0; k < lines; ++k) __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64 * k));
}

// Takes the instruction off the use lists of its source registers and the
// definition list of its result register, then unlinks and destroys it.
void RemoveAndDelete(IRInst* inst);

void AddEdge(Block* from, Block* to);
void RemoveEdge(Block* from, Block* to);

// Storage for a block object in arena 1 (arena pointer in front).
void* BlockStorage(Compiler* compiler, std::size_t size);
template <class T, class... Args>
T* NewBlock(Compiler* compiler, Args&&... args) {
  return new (BlockStorage(compiler, sizeof(T))) T(std::forward<Args>(args)..., compiler);
}

// Generic vector helpers kept with the blocks.
using WordCompareFn = int (*)(Slot key, Slot element);
bool ArenaVectorRemoveMatch(ArenaVector* vector, Slot key, WordCompareFn compare);
int CompareWordBytes(Slot a, Slot b);
bool ArenaVectorTryGet(const ArenaVector* vector, uint32_t i, Slot* out);

// Block ids handed out since the last per-shader reset.
int32_t& BlockCounter(Compiler* compiler);

}  // namespace orv::sc
