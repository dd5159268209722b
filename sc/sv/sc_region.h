// Structured regions beside the scalar/vector CFG: functions, if/else, if with
// a break or continue, loops and jump tables, nested through parent links.
// Every block names its innermost region; top-level regions (functions, main
// first) stand in SCCFG::regions. Regions live in the shader arena.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/dlist.h"

namespace orv::sc {

class SCBlock;

class CFRegion : public DListNode {
 public:
  CFRegion(SCBlock* entry, SCBlock* exit) : entry(entry), exit(exit) {}

  virtual bool IsSESE() const { return false; }
  virtual bool IsSEME() const { return false; }
  virtual bool IsIfThenElse() const { return false; }
  virtual bool IsJumpTable() const { return false; }
  virtual bool IsWhileLoop() const { return false; }
  virtual bool IsFunction() const { return false; }
  // The depth of the innermost enclosing loop (itself included), 0 for none.
  virtual int32_t LoopDepth() const;

  SCBlock* entry = nullptr;
  CFRegion* parent = nullptr;
  void* passData = nullptr;
  SCBlock* exit = nullptr;
};

class SESERegion : public CFRegion {
 public:
  using CFRegion::CFRegion;
  bool IsSESE() const override { return true; }
};

class FuncRegion final : public SESERegion {
 public:
  FuncRegion(SCBlock* entry, SCBlock* exit);
  ~FuncRegion() override;
  bool IsFunction() const override { return true; }
  int32_t CallSiteIndex(const SCBlock* block) const;

  uint8_t isMain = 0;
  ArenaVector callSites{};
};

class JumpTableRegion final : public SESERegion {
 public:
  JumpTableRegion(SCBlock* entry, SCBlock* exit);
  ~JumpTableRegion() override;
  bool IsJumpTable() const override { return true; }
  int32_t GetCase(uint32_t i) const;
  void SetCase(uint32_t i, int32_t value);

  ArenaVector cases{};
};

class IfThenElse final : public SESERegion {
 public:
  using SESERegion::SESERegion;
  bool IsIfThenElse() const override { return true; }
};

class WhileLoop final : public SESERegion {
 public:
  WhileLoop(SCBlock* header, SCBlock* exit, SCBlock* footer) : SESERegion(header, exit), footer(footer) {}
  bool IsWhileLoop() const override { return true; }
  int32_t LoopDepth() const override { return depth; }
  // Predecessors of the exit that leave through a break.
  uint32_t CountBreakEdges() const;
  bool FooterHasSeveralPredecessors() const;

  SCBlock* footer = nullptr;
  int32_t depth = 0;
  int32_t unrollRequest = -1;  // negative: by the whole trip count; 0: never
};

class SEMERegion : public CFRegion {
 public:
  using CFRegion::CFRegion;
};

class IfWithBreak final : public SEMERegion {
 public:
  IfWithBreak(SCBlock* header, SCBlock* footer) : SEMERegion(header, nullptr), footer(footer) {}
  bool IsSEME() const override { return true; }

  SCBlock* footer = nullptr;
};

// Block roles, each on the block's own region.
bool SCBlockIsMainEntry(const SCBlock* block);
bool SCBlockIsFunctionEntry(const SCBlock* block);
bool SCBlockIsFunctionExit(const SCBlock* block);
bool SCBlockIsLoopHeader(const SCBlock* block);
bool SCBlockIsLoopFooter(const SCBlock* block);
bool SCBlockIsLoopExit(const SCBlock* block);
bool SCBlockIsIfHeader(const SCBlock* block);
bool SCBlockIsIfFooter(const SCBlock* block);
bool SCBlockIsIfFalseSuccessor(const SCBlock* block);
// One predecessor, not a loop header's, and a successor that exits a loop.
bool SCBlockIsLoopBreak(const SCBlock* block);
SCBlock* SCBlockIfFalseSuccessor(const SCBlock* block);
int32_t SCBlockLoopDepth(const SCBlock* block);
FuncRegion* SCBlockEnclosingFunction(const SCBlock* block);

}  // namespace orv::sc
