// The structured block kinds: loops, repeats, ifs, jump tables, break,
// continue, barriers, calls and subroutines. Each construct is a set of
// blocks of these kinds linked to one another rather than branch instructions.
#pragma once

#include <cstdint>

#include "sc/core/cfg/block.h"

namespace orv::sc {

class LoopFooter;
class PostLoopFooter;
class IfFooter;
class CallBlock;

class EntryBlock : public Block {
 public:
  explicit EntryBlock(Compiler* c) : Block(c), cursor(entryMarker) {}
  void InsertDeclaration(IRInst* inst) override;
  bool IsEntry() const override { return true; }
  void SetLinked(int32_t value) override { linked = value; }
  int32_t GetLinked() const override { return linked; }
  const char* Name() const override { return "ENTRY"; }
  bool IsSimple() const override { return false; }
  IRInst* cursor;
  int32_t linked = 0;
};

class ExitBlock : public Block {
 public:
  explicit ExitBlock(Compiler* c) : Block(c) {}
  bool IsExit() const override { return true; }
  const char* Name() const override { return "EXIT"; }
  bool IsSimple() const override { return false; }
};

class LoopHeader : public Block {
 public:
  // A header with its footer and post-footer and no loop-start instruction;
  // the loop and repeat builders add the start once registers exist.
  explicit LoopHeader(Compiler* c);
  // The loop builder: a while loop reads the shared internal constant, a
  // counted loop the integer constant register `ilRegister`.
  LoopHeader(int32_t ilRegister, uint32_t data, bool whileLoop, Compiler* c);
  // The repeat builder: a new internal constant holding `count`.
  LoopHeader(int32_t count, Compiler* c);
  LoopHeader(BlockCopy, const LoopHeader& source);
  Block* Clone() override;
  bool IsLoopHeader() const override { return true; }
  const char* Name() const override { return repeat ? "REP_HEADER" : "LOOP_HEADER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  void MarkLoopBody();
  IRInst* LoopConstDef() const;
  int32_t LoopConstRegNumber() const;
  int32_t LoopCountConst() const;
  void SetLoopCount(int32_t n);
  int32_t LoopStartValue() const;
  int32_t LoopStepValue() const;
  int32_t LoopEndValue() const;
  bool HasKnownLoopConst() const;
  int32_t TripCount() const { return tripCount; }
  void SetCountedBounds(int32_t step, int32_t start, int32_t ignored, int32_t trips);

  Block* latch = nullptr;
  ArenaVector* cloneList = nullptr;
  uint8_t byte0 = 0;
  uint8_t repeat = 0;
  uint8_t converted = 0;
  int32_t loopWords[2] = {};
  uint8_t knownConstMode = 0;
  uint8_t isWhile = 0;
  IRInst* loopStart = nullptr;
  int32_t start = 0;
  int32_t step = 1;
  int32_t valueType = 1;
  int32_t tripCount = 0;
  int32_t unrollRequest = -1;
  uint32_t data = 0;
  LoopFooter* footer = nullptr;
  PostLoopFooter* postFooter = nullptr;
  // Ifs the translation has open inside this loop.
  int32_t openIfs = 0;
  // The header's marker byte: with the software-form flag, breaks and
  // continues of the loop need no real branches around them. Control-flow
  // emission owns it; nothing sets it yet.
  uint8_t marker = 0;
  // A register of the body is indexed by the loop counter (an `IrLoopIndex`
  // in this header reads it).
  uint8_t usesLoopIndex = 0;
  // The loop's breaks and continues. The break list (arena 1) is kept only
  // when breaks may be flattened; the top-level flag tells that a break was
  // made outside every if of the loop.
  int32_t breakCount = 0;
  int32_t continueCount = 0;
  uint8_t topLevelBreak = 0;
  ArenaVector* breakList = nullptr;
};

class LoopFooter : public Block {
 public:
  LoopFooter(LoopHeader* h, Compiler* c) : Block(c), header(h) {}
  LoopFooter(BlockCopy tag, const LoopFooter& source) : Block(tag, source) { flags |= kBlockLoopClone; }
  Block* Clone() override;
  bool IsLoopFooter() const override { return true; }
  const char* Name() const override { return "LOOP_FOOTER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  LoopHeader* header;
};

class PostLoopFooter : public Block {
 public:
  PostLoopFooter(LoopHeader* h, Compiler* c) : Block(c), header(h) {}
  PostLoopFooter(BlockCopy tag, const PostLoopFooter& source) : Block(tag, source) { flags |= kBlockLoopClone; }
  Block* Clone() override;
  bool IsPostLoopFooter() const override { return true; }
  const char* Name() const override { return "POST_LOOP_FOOTER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  LoopHeader* header;
};

class IfHeader : public Block {
 public:
  // The builder: condition linked last, then-block made when null, the
  // header -> then edge and a new footer.
  IfHeader(IRInst* condition, uint32_t data, Block* then, Compiler* c);
  // With a new then-block only when `makeThen`.
  IfHeader(bool makeThen, Compiler* c);
  IfHeader(BlockCopy tag, const IfHeader& source);
  Block* Clone() override;
  bool IsIfHeader() const override { return true; }
  const char* Name() const override { return "IF_HEADER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;

  // The header, its branch blocks and its footer move to `level` together.
  void SetNestingLevel(int32_t level);
  void SetElseBlock(Block* b) { elseBlock = b; }
  void SetAssociatedBlock(Block* b) {
    associated = b;
    associatedFlag = 1;
  }
  Block* ThenPathEnd() const;
  Block* ElsePathEnd() const;
  bool IsConditionalBreakOrContinue(int32_t* isContinue) const;
  bool HasSingleBlockBranches() const;
  // A phi of the footer or any instruction of a branch writes memory.
  bool BranchesWriteMemory() const;

  IRInst* condition = nullptr;
  Block* thenBlock = nullptr;
  Block* elseBlock = nullptr;
  IfFooter* footer = nullptr;
  uint32_t data = 0;
  uint8_t bytes[2] = {1, 1};
  int32_t word = 0;
  int32_t associatedFlag = 0;
  Block* associated = nullptr;
  // Translation bookkeeping: the enclosing if, whether this if was opened
  // with no other if open, and whether no if has been opened inside it.
  IfHeader* parentIf = nullptr;
  uint8_t topLevel = 1;
  uint8_t noNestedIf = 1;
};

class IfFooter : public Block {
 public:
  IfFooter(IfHeader* h, Compiler* c) : Block(c), header(h) {}
  IfFooter(BlockCopy tag, const IfFooter& source) : Block(tag, source) {}
  Block* Clone() override;
  bool IsIfFooter() const override { return true; }
  const char* Name() const override { return "IF_FOOTER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  IfHeader* header;
};

class IfHeaderStatic : public IfHeader {
 public:
  IfHeaderStatic(IRInst* condition, uint32_t data, Compiler* c);
  IfHeaderStatic(BlockCopy tag, const IfHeaderStatic& source) : IfHeader(tag, source) {}
  Block* Clone() override;
  bool IsStatic() const override { return true; }
  const char* Name() const override { return "IF_HEADER_S"; }
  void Accept(MachineAssemblerDriver* driver) override;
};

class IfFooterStatic : public IfFooter {
 public:
  IfFooterStatic(IfHeader* h, Compiler* c) : IfFooter(h, c) {}
  IfFooterStatic(BlockCopy tag, const IfFooterStatic& source) : IfFooter(tag, source) {}
  Block* Clone() override;
  bool IsStatic() const override { return true; }
  const char* Name() const override { return "IF_FOOTER_S"; }
  void Accept(MachineAssemblerDriver* driver) override;
};

class JumpTableHeader : public Block {
 public:
  JumpTableHeader(IRInst* switchInst, Compiler* c);
  JumpTableHeader(BlockCopy tag, const JumpTableHeader& source);
  Block* Clone() override;
  bool IsJumpTableHeader() const override { return true; }
  const char* Name() const override { return "JUMP_TABLE"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  int32_t CaseValue(uint32_t i);
  void SetCaseValue(uint32_t i, int32_t value);
  IRInst* switchInst = nullptr;
  ArenaVector* caseValues = nullptr;
};

class JumpTableFooter : public Block {
 public:
  JumpTableFooter(JumpTableHeader* h, Compiler* c) : Block(c), header(h) {}
  JumpTableFooter(BlockCopy tag, const JumpTableFooter& source) : Block(tag, source) {}
  Block* Clone() override;
  bool IsJumpTableFooter() const override { return true; }
  const char* Name() const override { return "JUMP_TABLE_FOOTER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  JumpTableHeader* header;
};

class BreakOrContinueBlock : public Block {
 public:
  BreakOrContinueBlock(Block* t, int32_t v, Compiler* c) : Block(c), target(t), value(v) {}
  BreakOrContinueBlock(BlockCopy tag, const BreakOrContinueBlock& source)
      : Block(tag, source), target(source.target), value(source.value) {}
  Block* target;
  int32_t value;
};

class BreakBlock : public BreakOrContinueBlock {
 public:
  using BreakOrContinueBlock::BreakOrContinueBlock;
  Block* Clone() override;
  bool IsBreak() const override { return true; }
  const char* Name() const override { return "BREAK"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
};

class ContinueBlock : public BreakOrContinueBlock {
 public:
  using BreakOrContinueBlock::BreakOrContinueBlock;
  Block* Clone() override;
  bool IsContinue() const override { return true; }
  const char* Name() const override { return "CONTINUE"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
};

class SyncBarrierBlock : public Block {
 public:
  SyncBarrierBlock(IRInst* barrierInst, Compiler* c);
  SyncBarrierBlock(BlockCopy tag, const SyncBarrierBlock& source) : Block(tag, source), barrier(source.barrier) {}
  Block* Clone() override;
  bool IsSyncBarrier() const override { return true; }
  const char* Name() const override { return "BARRIER"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  virtual void SetBarrier(IRInst* inst) { barrier = inst; }
  virtual IRInst* GetBarrier() const { return barrier; }
  IRInst* barrier;
};

class SubrEntryBlock : public Block {
 public:
  SubrEntryBlock(int32_t number, Compiler* c) : Block(c), subroutineNumber(number) {}
  bool IsSubrEntry() const override { return true; }
  void SetLinked(int32_t value) override { linked = value; }
  int32_t GetLinked() const override { return linked; }
  const char* Name() const override { return "SUBR_ENTRY"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  int32_t CallSiteIndex(const CallBlock* call) const;
  void AddCallSite(CallBlock* call);
  ArenaVector* callSites = nullptr;
  int32_t words[3] = {};
  int32_t linked = 0;
  int32_t subroutineNumber;
};

class SubrExitBlock : public Block {
 public:
  explicit SubrExitBlock(Compiler* c) : Block(c) {}
  bool IsSubrExit() const override { return true; }
  const char* Name() const override { return "SUBR_EXIT"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
};

class CallBlock : public Block {
 public:
  CallBlock(IRInst* call, Compiler* c) : Block(c), callInst(call) {}
  // A clone keeps the callee and the call; its other words start at zero.
  CallBlock(BlockCopy tag, const CallBlock& source)
      : Block(tag, source), callee(source.callee), word1(0), word3(0), callInst(source.callInst) {}
  Block* Clone() override;
  bool IsCall() const override { return true; }
  const char* Name() const override { return "CALL_BLOCK"; }
  bool IsSimple() const override { return false; }
  void Accept(MachineAssemblerDriver* driver) override;
  SubrEntryBlock* callee = nullptr;
  // Raised and lowered by the SSA renaming walk while it is inside the call;
  // a positive count stops lookups from climbing out through this site.
  int32_t pendingCount = 0;
  uint8_t byte0 = 0;
  int32_t word1 = -1;
  int32_t word2 = 0;
  int32_t word3 = 1;
  IRInst* callInst;
};

class InlineFuncEndBlock : public Block {
 public:
  InlineFuncEndBlock(int32_t v, Compiler* c) : Block(c), value(v) {}
  InlineFuncEndBlock(BlockCopy tag, const InlineFuncEndBlock& source) : Block(tag, source), value(source.value) {}
  Block* Clone() override;
  Block* AsInlineFuncEnd() override { return this; }
  bool IsInlineFuncEnd() const override { return true; }
  const char* Name() const override { return "INLINE_FUNC_END"; }
  bool IsSimple() const override { return false; }
  int32_t value;
};

class AnyBlock : public Block {
 public:
  explicit AnyBlock(Compiler* c);
  bool IsAny() const override { return true; }
  const char* Name() const override { return "ANY"; }
  bool IsSimple() const override { return false; }
  void MoveToFirstList(IRInst* inst);
  void MoveToSecondList(IRInst* inst);
  void RemoveFromFirstList(IRInst* inst);
  void RemoveFromSecondList(IRInst* inst);
  ArenaVector* firstList;
  ArenaVector* secondList;
};

class MirrorBlock : public Block {
 public:
  MirrorBlock(AnyBlock* m, Compiler* c) : Block(c), mirrored(m) {}
  bool IsMirror() const override { return true; }
  const char* Name() const override { return "MIRROR"; }
  bool IsSimple() const override { return false; }
  AnyBlock* mirrored;
};

}  // namespace orv::sc
