/*
 * Turns structured IL control flow into blocks of the CFG while the translation walks the
 * instructions. TranslateStructuredFlow looks the current opcode up in a constant table and runs
 * its handler, and the handlers share one IlBlockState: `cursor` says where the next block goes,
 * `current` receives instructions, and the if, loop and switch stacks pair each close with its
 * open. A switch has no block of its own; its cases become a chain of ifs, each nested in the else
 * path of the one before. BeginStructuredFlow must run first to set the cursor, and
 * FinishStructuredFlow last, when the stacks must be empty and the loop records are copied to
 * their headers.
 */
#include "sc/ilreader/il_flow_blocks.h"

#include <algorithm>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_conditional_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_opcode_rows.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_operand_translation.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/il_source_translation.h"
#include "sc/ilreader/il_subroutine.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using il::IlOpcodeByName;

constexpr uint32_t kCondZero = 6;
constexpr uint32_t kCondNonZero = 7;
// Belongs to the static compare IrCmp1S; the two values above belong to IrCmp1D. The two opcodes
// number "not zero" differently (1 against 7), so the constants cannot be swapped.
constexpr uint32_t kCondStaticNonZero = 1;
constexpr uint32_t kSourceDescriptor0 = 5;  // IL source 0, bound directly
constexpr uint32_t kRegTypeTemp = 4;         // `r`
constexpr uint32_t kRegTypeBool = 0;         // `b`

// The upper half of the opcode token, unmasked: 0x00030012 gives 3. Callers mask off the bits they
// need.
uint32_t ControlField(ILReader& reader) { return reader.TokenAt(0)[0] >> 16; }

// Does not return, so callers go on to use the pointer or stack they have just tested without an
// else branch. It also serves for missing operands, not just for unmatched constructs.
[[noreturn]] void Unbalanced(const ILReader& reader) { reader.FailDamaged(); }

Block* NewPlainBlock(IlBuildState& state, int32_t level) {
  Block* b = NewBlock<Block>(state.cfg->compiler);
  b->SetNestingLevel(level);
  return b;
}

// Inserts `block` after the cursor with the edge cursor -> block; it becomes the cursor.
void InsertWithEdge(IlBuildState& state, IlBlockState& blocks, Block* block) {
  // Both calls need the old cursor, so it moves last. `current` is left alone: a caller that wants
  // instructions to land in the new block must set it too.
  state.cfg->InsertBlockAfter(blocks.cursor, block);
  AddEdge(blocks.cursor, block);
  blocks.cursor = block;
}

// `ifnz` of a boolean constant is decided by the constant's value alone.
bool IsBooleanConstant(const uint32_t* source) {
  if (!source) return false;
  // Bits 16 to 21 hold the register type and bits 23 and 24 must be clear. 0x00000005 passes with
  // type 0; 0x00040005 has type 4, a temporary, and is tested at run time instead.
  return (source[0] >> 16 & 0x3F) == kRegTypeBool && (source[0] >> 23 & 3) == 0;
}

bool IsBreakOrContinue(const Block* b) { return b && (b->IsBreak() || b->IsContinue()); }

// The condition instruction of the chip model's relational float compare of IL sources 0 and 1.
IRInst* RelationalCondition(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  // Both sources read with x of the script's swizzle register (the
  // identity), composed with their own swizzles.
  FloatConditionOperands operands;
  if (!PackFloatConditionOperands(reader.SourceGroup(0), reader.SourceGroup(1), 0, c, &operands)) Unbalanced(reader);
  // Only the low three bits of the control field pick the relation, so a field of 0x000A selects
  // 2.
  IRInst* cond = c->chip->EmitFloatCondition(static_cast<int32_t>(ControlField(reader) & 7), operands.words,
                                             blocks.current, c);
  if (!cond) Unbalanced(reader);
  return cond;
}

IRInst* CaseCondition(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  if (blocks.switchStack.empty()) Unbalanced(reader);
  // The case value is a literal token right after the instruction's operands, not an operand
  // itself, so it is found through OperandEnd.
  const uint32_t* value = reader.TokenAt(reader.OperandEnd());
  if (!value) Unbalanced(reader);
  // Compares against the temporary that SwitchOp filled, taken from the innermost open switch, so
  // a case in a nested switch never tests the outer value.
  IRInst* cond = c->chip->EmitIntCondition(1, blocks.switchStack.back().valueTemp, kRegTypeTemp,
                                           static_cast<int32_t>(*value), kIdentitySwizzle, 0, blocks.current, c);
  if (!cond) Unbalanced(reader);
  return cond;
}

// A header made around a prepared condition, as OpenConditionalBlock does
// for the IL-sourced ones but without binding an IL operand.
IfHeader* OpenPreparedIf(IlBuildState& state, IlBlockState& blocks, IRInst* cond, bool isStatic) {
  // Builds the header and registers it on the stacks, but puts no block into the CFG;
  // EnterThenBlock does that afterwards. The condition must have its operands set already, since
  // their registers are bound here.
  Compiler* c = state.cfg->compiler;
  IfHeader* parent = blocks.ifStack.empty() ? nullptr : blocks.ifStack.back();
  IfHeader* header = isStatic ? static_cast<IfHeader*>(NewBlock<IfHeaderStatic>(c, cond, 0u))
                              : NewBlock<IfHeader>(c, cond, 0u, static_cast<Block*>(nullptr));
  header->parentIf = parent;
  header->SetNestingLevel(blocks.level);
  BindOperandRegisters(state.cfg, cond);
  // Only the direct parent is marked as having a nested if; outer ones were marked when that
  // parent was opened.
  if (parent) {
    header->topLevel = 0;
    parent->noNestedIf = 0;
  }
  blocks.ifStack.push_back(header);
  // Counts toward the innermost loop only. With an if in loop A around loop B, and another if in
  // B, both loops hold 1. Breaks and continues take this count as their if depth, and EndIfBlock
  // takes it back.
  if (!blocks.loopStack.empty()) ++blocks.loopStack.back()->openIfs;
  return header;
}

// The header goes after the cursor, its then-block after it becomes current.
void EnterThenBlock(IlBuildState& state, IlBlockState& blocks, IfHeader* header) {
  // The header is reached by fall-through from the cursor. The then-block already hangs off the
  // header and is only placed here, so no second edge is added for it.
  InsertWithEdge(state, blocks, header);
  state.cfg->InsertBlockAfter(header, header->thenBlock);
  blocks.cursor = blocks.current = header->thenBlock;
}

}  // namespace

IlLoopRecord* IlBlockState::LoopRecordOf(const LoopHeader* header) {
  // The result points into a vector that grows with each opened loop, so it must not be kept
  // across OpenLoop or OpenCountedLoop.
  for (IlLoopRecord& record : loops)
    if (record.header == header) return &record;
  return nullptr;
}

void BeginStructuredFlow(IlBuildState& state, IlBlockState& blocks) {
  Block* first = NewPlainBlock(state, 0);
  state.cfg->InsertBlockAfter(state.cfg->entry, first);
  AddEdge(state.cfg->entry, first);
  blocks.current = blocks.cursor = first;
  blocks.level = 0;
}

void InsertAndEnter(IlBuildState& state, IlBlockState& blocks, Block* block) {
  // Adds no edge, unlike InsertWithEdge: the caller has to connect the block to its predecessors.
  block->SetNestingLevel(blocks.level);
  state.cfg->InsertBlockAfter(blocks.cursor, block);
  blocks.cursor = blocks.current = block;
}

IfHeader* OpenIf(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlConditionKind kind) {
  Compiler* c = state.cfg->compiler;
  IfHeader* header = nullptr;
  switch (kind) {
    case IlConditionKind::Static:
      // A missing source also answers false here and goes on to the run-time test below.
      if (IsBooleanConstant(reader.SourceGroup(0))) {
        IRInst* cond = NewIRInst(IrOp::IrCmp1S, c);
        ConditionWord(cond) = kCondStaticNonZero;
        const uint32_t* s0 = reader.SourceGroup(0);
        cond->SetOperandNumKind(1, ILRegisterNumber(*s0, c), RegKindForILToken(c, s0, 1), c);
        cond->SetOperandSwizzle(1, kIdentitySwizzle);
        header = OpenPreparedIf(state, blocks, cond, true);
        break;
      }
      // Any other register is tested where the program runs.
      [[fallthrough]];
    case IlConditionKind::Zero:
    case IlConditionKind::NonZero: {
      IRInst* cond = NewIRInst(IrOp::IrCmp1D, c);
      // `kind` may still be Static after the fall-through; it then takes the non-zero condition,
      // which is what `ifnz` asks for.
      ConditionWord(cond) = kind == IlConditionKind::Zero ? kCondZero : kCondNonZero;
      IfHeader* parent = blocks.ifStack.empty() ? nullptr : blocks.ifStack.back();
      header = OpenConditionalBlock(state, reader, cond, blocks.level, parent, blocks.ifStack, blocks.loopStack,
                                    false);
      break;
    }
    case IlConditionKind::Last: {
      IRInst* cond = NewIRInst(IrOp::IrCmp1D, c);
      ConditionWord(cond) = kCondNonZero;
      IRInst* last = nullptr;
      // Walks to the last instruction of the current block and tests the x channel of its result,
      // operand 0. An empty block has no result to test and fails the compile.
      for (IRInst* p = blocks.current->FirstInst(); p; p = blocks.current->NextInst(p)) last = p;
      if (!last) Unbalanced(reader);
      cond->SetOperandNumKind(1, last->ops[0].number, last->ops[0].kind, c);
      cond->SetOperandSwizzle(1, 0);  // x
      header = OpenPreparedIf(state, blocks, cond, false);
      break;
    }
    case IlConditionKind::Relational:
      header = OpenPreparedIf(state, blocks, RelationalCondition(state, reader, blocks), false);
      break;
    case IlConditionKind::Case:
      header = OpenPreparedIf(state, blocks, CaseCondition(state, reader, blocks), false);
      // CaseCondition has already failed if no switch is open, so back() has a record. The record
      // goes away at endswitch, while the CFG's list keeps the headers of all switches in opening
      // order.
      blocks.switchStack.back().cases.push_back(header);
      state.cfg->switchCaseHeaders.push_back(header);
      break;
  }
  EnterThenBlock(state, blocks, header);
  return header;
}

IfHeader* OpenIfOnCondition(IlBuildState& state, IlBlockState& blocks, IRInst* condition) {
  IfHeader* header = OpenPreparedIf(state, blocks, condition, false);
  EnterThenBlock(state, blocks, header);
  return header;
}

void ElseBlock(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (blocks.ifStack.empty()) Unbalanced(reader);
  IfHeader* header = blocks.ifStack.back();
  if (header->elseBlock) Unbalanced(reader);  // a second else of one if
  if (header->nestingLevel != blocks.level) Unbalanced(reader);  // the if was opened outside an open loop
  Block* b = NewPlainBlock(state, blocks.level);
  header->SetElseBlock(b);
  // The edge starts at the header, not at the cursor, because the cursor stands at the end of the
  // then path. That end is joined to the footer later, in EndIfBlock.
  AddEdge(header, b);
  state.cfg->InsertBlockAfter(blocks.cursor, b);
  blocks.cursor = blocks.current = b;
}

void EndIfBlock(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (blocks.ifStack.empty()) Unbalanced(reader);
  IfHeader* header = blocks.ifStack.back();
  // Closing an if opened outside a still open loop would cross the two constructs.
  if (header->nestingLevel != blocks.level) Unbalanced(reader);
  IfFooter* footer = header->footer;
  footer->SetNestingLevel(blocks.level);
  // The cursor deliberately stays before the footer, so that an empty else-block made below lands
  // between the then path and the footer.
  state.cfg->InsertBlockAfter(blocks.cursor, footer);

  Block* thenEnd = header->ThenPathEnd();
  thenEnd->SetNestingLevel(blocks.level);
  // A path that ends in a break or continue already has its edge to the loop's post-footer or
  // footer, and must not also reach this footer.
  if (!IsBreakOrContinue(thenEnd)) AddEdge(thenEnd, footer);

  Block* elseEnd = header->ElsePathEnd();
  elseEnd->SetNestingLevel(blocks.level);
  // ElsePathEnd gives the header itself when the if has no else part.
  if (elseEnd == header) {
    // No else part: an empty else-block keeps both paths through the footer.
    Block* empty = NewPlainBlock(state, blocks.level);
    header->SetElseBlock(empty);
    AddEdge(header, empty);
    state.cfg->InsertBlockAfter(blocks.cursor, empty);
    blocks.cursor = empty;
    elseEnd = empty;
  }
  if (!IsBreakOrContinue(elseEnd)) AddEdge(elseEnd, footer);

  Block* next = NewPlainBlock(state, blocks.level);
  state.cfg->InsertBlockAfter(footer, next);
  // With a break in one arm and a continue in the other, nothing reaches the footer and `next`
  // gets no predecessor. It still becomes current, so that later instructions have a block, and
  // EndLoopBlock checks for this case before it adds an edge.
  if (footer->HasPredecessors()) AddEdge(footer, next);
  blocks.cursor = blocks.current = next;
  blocks.ifStack.pop_back();
  // The level check above, with the one in EndLoopBlock, makes this the same loop that counted the
  // if when it was opened.
  if (!blocks.loopStack.empty()) --blocks.loopStack.back()->openIfs;
}

LoopHeader* OpenLoop(IlBuildState& state, ILReader& reader, IlBlockState& blocks, bool whileLoop) {
  Compiler* c = state.cfg->compiler;
  const uint32_t opcodeToken = reader.TokenAt(0)[0];
  int32_t constant = 0;
  if (!whileLoop) {
    const uint32_t* s0 = reader.SourceGroup(0);
    if (!s0) Unbalanced(reader);
    // The low 16 bits of the source token are the number of the integer constant: 0x00070003 names
    // constant 3. A whileloop has no such source and keeps 0.
    constant = static_cast<int32_t>(*s0 & 0xFFFF);
  }
  LoopHeader* header = NewBlock<LoopHeader>(c, constant, 0u, whileLoop);
  header->SetNestingLevel(blocks.level);
  // Stores the index the new record is about to get, so it must come before emplace_back. An index
  // stays valid when `loops` reallocates, which a pointer would not.
  blocks.openLoopRecords.push_back(static_cast<uint32_t>(blocks.loops.size()));
  IlLoopRecord& record = blocks.loops.emplace_back();
  record.header = header;
  if (whileLoop) {
    uint32_t limit = (opcodeToken >> 16) & 0xFFF;
    // The limit field has 12 bits. A full field together with a top nibble of 1 stands for 8191: a
    // token starting 0x1FFF gives 0xFFF and 1, hence 8191, while 0x0FFF stays 4095.
    if (limit == 0xFFF && (opcodeToken >> 28) == 1) limit = 8191;
    record.iterationLimit = limit;
  } else if ((opcodeToken >> 16) & 1) {
    // loop_rep: a fixed count without the loop index.
    record.repeatBytes[0] = record.repeatBytes[1] = 1;
    header->byte0 = header->repeat = 1;
  }
  record.instructionCount = c->nextInstId;
  // loopStart can be null, and then there are no operands to bind.
  if (header->loopStart) BindOperandRegisters(state.cfg, header->loopStart);
  blocks.loopStack.push_back(header);
  InsertWithEdge(state, blocks, header);
  // The level rises only after the header is placed: the header belongs to the surrounding level
  // and the body lies one deeper. The checks in ElseBlock, EndIfBlock and EndLoopBlock rest on
  // this difference.
  ++blocks.level;
  Block* body = NewPlainBlock(state, blocks.level);
  InsertWithEdge(state, blocks, body);
  blocks.current = body;
  return header;
}

LoopHeader* OpenCountedLoop(IlBuildState& state, IlBlockState& blocks, int32_t count) {
  Compiler* c = state.cfg->compiler;
  // Takes the count directly, so no reader is needed, and the record's iteration limit and repeat
  // bytes keep their zero defaults. The loop goes on the same stacks as an IL loop, and
  // EndLoopBlock closes it the same way.
  LoopHeader* header = NewBlock<LoopHeader>(c, count);
  header->SetNestingLevel(blocks.level);
  blocks.openLoopRecords.push_back(static_cast<uint32_t>(blocks.loops.size()));
  IlLoopRecord& record = blocks.loops.emplace_back();
  record.header = header;
  record.instructionCount = c->nextInstId;
  if (header->loopStart) BindOperandRegisters(state.cfg, header->loopStart);
  blocks.loopStack.push_back(header);
  InsertWithEdge(state, blocks, header);
  ++blocks.level;
  Block* body = NewPlainBlock(state, blocks.level);
  InsertWithEdge(state, blocks, body);
  blocks.current = body;
  return header;
}

void EndLoopBlock(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (blocks.loopStack.empty()) Unbalanced(reader);
  LoopHeader* header = blocks.loopStack.back();
  // An if opened in the body is deeper than the loop header and must be closed first. For a header
  // at level 0, an open if at level 1 fails, while an if around the loop, at level 0, is allowed.
  if (!blocks.ifStack.empty() && blocks.ifStack.back()->nestingLevel > header->nestingLevel) Unbalanced(reader);
  LoopFooter* footer = header->footer;
  PostLoopFooter* post = header->postFooter;
  footer->SetNestingLevel(blocks.level);
  state.cfg->InsertBlockAfter(blocks.cursor, footer);
  // The body's end falls through to the footer unless it is a break or continue, or nothing
  // reaches it.
  if (!IsBreakOrContinue(blocks.cursor) && blocks.cursor->HasPredecessors()) AddEdge(blocks.cursor, footer);
  // The back edge exists only if the footer can be reached, by fall-through or by a continue. A
  // body that ends in a plain break and has no continue gets none.
  if (footer->HasPredecessors()) AddEdge(footer, header);

  // The footer keeps the body's level; the exit path, the post-footer and the next block return to
  // the level of the header, so the decrement has to stand between them.
  --blocks.level;
  Block* exitPath = NewPlainBlock(state, blocks.level);
  // The regular way out runs from the header through this block to the post-footer, where the
  // breaks arrive as well. The blocks are laid out as footer, exit path, post-footer, next.
  AddEdge(header, exitPath);
  state.cfg->InsertBlockAfter(footer, exitPath);
  AddEdge(exitPath, post);
  post->SetNestingLevel(blocks.level);
  state.cfg->InsertBlockAfter(exitPath, post);

  Block* next = NewPlainBlock(state, blocks.level);
  state.cfg->InsertBlockAfter(post, next);
  AddEdge(post, next);
  blocks.cursor = blocks.current = next;
  blocks.loopStack.pop_back();
  // Only the index is dropped, in step with loopStack. The record stays in `loops` until
  // PublishLoopExits reads it.
  blocks.openLoopRecords.pop_back();
}

void BreakBlockOp(IlBuildState& state, IlBlockState& blocks) {
  // A break outside a loop is ignored and does not fail the compile.
  if (blocks.loopStack.empty()) return;
  Compiler* c = state.cfg->compiler;
  LoopHeader* loop = blocks.loopStack.back();
  auto* b = NewBlock<BreakBlock>(c, static_cast<Block*>(loop), loop->openIfs);
  b->SetNestingLevel(blocks.level);
  InsertWithEdge(state, blocks, b);
  // The post-footer exists from the loop's opening but enters the block order only at endloop, so
  // the edge is made ahead of its placement.
  AddEdge(b, loop->postFooter);
  IlLoopRecord& record = blocks.InnermostLoopRecord();
  ++record.breaks;
  blocks.current = b;
  if (c->IsOption(Option::LoopCloning)) {
    // No open if in this loop means the break is at the top of the body and sets just the flag; a
    // break under one or more ifs is listed as a block.
    if (loop->openIfs < 1) record.breakAtTopLevel = true;
    else record.breakBlocks.push_back(b);
  }
}

void ContinueBlockOp(IlBuildState& state, IlBlockState& blocks) {
  if (blocks.loopStack.empty() || blocks.loopStack.back()->openIfs < 1) return;
  Compiler* c = state.cfg->compiler;
  LoopHeader* loop = blocks.loopStack.back();
  auto* b = NewBlock<ContinueBlock>(c, static_cast<Block*>(loop), loop->openIfs);
  b->SetNestingLevel(blocks.level);
  InsertWithEdge(state, blocks, b);
  // Leads to the loop footer, so the back edge survives even when the body itself ends in a break.
  AddEdge(b, loop->footer);
  ++blocks.InnermostLoopRecord().continues;
  blocks.current = b;
  // One list serves all loops of the translation, unlike the break blocks, which are kept per
  // loop.
  if (c->IsOption(Option::LoopCloning) && c->IsOption(Option::LoopContinueList)) blocks.continueList.push_back(b);
}

void BreakByConstruct(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  static constexpr uint32_t kLoop = IlOpcodeByName("loop");
  static constexpr uint32_t kWhile = IlOpcodeByName("whileloop");
  static constexpr uint32_t kSwitch = IlOpcodeByName("switch");
  const uint32_t inner = reader.InnermostConstruct();
  if (inner == kLoop || inner == kWhile) {
    BreakBlockOp(state, blocks);
  } else if (inner == kSwitch && !blocks.switchStack.empty()) {
    // A break in a switch becomes the else of its case's if, and whatever follows is built in that
    // else path. The if stays open and is counted here: three cases that each break leave a count
    // of 3, and EndSwitchOp closes three ifs.
    ++blocks.switchStack.back().openCases;
    ElseBlock(state, reader, blocks);
  }
}

void SwitchOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  IlSwitchRecord record;
  // The value is copied once into a temporary of its own, and each case compares against that copy
  // instead of evaluating the source again.
  record.valueTemp = state.NewLongLivedTemp();
  IRInst* move = NewIRInst(IrOp::IrMovFloat, c);
  move->SetOperandNumKind(0, record.valueTemp, RegKindForILType(c, kRegTypeTemp), c);
  move->SetOperandSwizzle(0, kIdentitySwizzle);
  // What the value needs besides the move (a buffer or indexed load, modifiers) comes first.
  uint32_t* value = reader.MutableSourceGroup(0);
  if (!value) Unbalanced(reader);
  DList prologue;
  TranslateILSource(state, prologue, reader.TokenAt(0)[0], value, 1, blocks.loopStack, false);
  AppendInstList(state, prologue, blocks.current);
  const TranslatedOperand extra =
      TranslateOperand(state, reader, kSourceDescriptor0, true, move, 1, kIdentitySwizzle, false, blocks.current);
  // The order matters: the prologue prepares the source, the move reads it, and up to two extra
  // instructions from TranslateOperand follow the move.
  AppendInst(state, move, blocks.current);
  if (extra.first) AppendInst(state, extra.first, blocks.current);
  if (extra.second) AppendInst(state, extra.second, blocks.current);
  blocks.switchStack.push_back(record);
}

void EndSwitchOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (blocks.switchStack.empty()) Unbalanced(reader);
  // Each case left open by its break closes here, the innermost first.
  while (blocks.switchStack.back().openCases > 0) {
    // EndIfBlock does not touch switchStack, so back() stays the same record throughout the loop.
    --blocks.switchStack.back().openCases;
    EndIfBlock(state, reader, blocks);
  }
  blocks.switchStack.pop_back();
}

void BreakFromSwitchOp(IlBuildState& state, IlBlockState& blocks) {
  IRInst* ret = NewIRInst(IrOp::IrDynamicReturnSwitch, state.cfg->compiler);
  // Adds no block or edge; the instruction just joins the current block. Its entry in returnList
  // makes FinishStructuredFlow refuse the compile unless early exits are flattened.
  AppendInst(state, ret, blocks.current);
  blocks.returnList.push_back(ret);
}

namespace {

using FlowHandler = void (*)(IlBuildState&, ILReader&, IlBlockState&);

struct FlowRow {
  uint32_t opcode;
  FlowHandler handler;
};

// Captureless lambdas adapt handlers with other parameters to the common signature.
// IlConditionKind::Last has no row, so that form is reached only by calling OpenIf directly.
// `default` does nothing: after a case's break, the else path is already open to take its body.
constexpr FlowRow kFlowRows[] = {
    {IlOpcodeByName("ifnz"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenIf(s, r, b, IlConditionKind::Static); }},
    {IlOpcodeByName("ifc"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenIf(s, r, b, IlConditionKind::Relational); }},
    {IlOpcodeByName("if_logicalz"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenIf(s, r, b, IlConditionKind::Zero); }},
    {IlOpcodeByName("if_logicalnz"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenIf(s, r, b, IlConditionKind::NonZero); }},
    {IlOpcodeByName("case"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenIf(s, r, b, IlConditionKind::Case); }},
    {IlOpcodeByName("else"), ElseBlock},
    {IlOpcodeByName("endif"), EndIfBlock},
    {IlOpcodeByName("loop"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenLoop(s, r, b, false); }},
    {IlOpcodeByName("whileloop"), [](IlBuildState& s, ILReader& r, IlBlockState& b) { OpenLoop(s, r, b, true); }},
    {IlOpcodeByName("endloop"), EndLoopBlock},
    {IlOpcodeByName("break"), BreakByConstruct},
    {IlOpcodeByName("continue"), [](IlBuildState& s, ILReader&, IlBlockState& b) { ContinueBlockOp(s, b); }},
    {IlOpcodeByName("switch"), SwitchOp},
    {IlOpcodeByName("default"), [](IlBuildState&, ILReader&, IlBlockState&) {}},
    {IlOpcodeByName("endswitch"), EndSwitchOp},
    {kIlOpBreakFromSwitch, [](IlBuildState& s, ILReader&, IlBlockState& b) { BreakFromSwitchOp(s, b); }},
};

// Built at compile time from the table above; lookups must pass this same table along with it.
constexpr auto kFlowRowIndex = OpcodeRowIndex(kFlowRows);

}  // namespace

bool IsStructuredFlowOpcode(uint32_t opcode) { return kFlowRowIndex.Find(kFlowRows, opcode) != nullptr; }

bool TranslateStructuredFlow(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  // An opcode without a row returns false with the state untouched, so the caller can try other
  // translations.
  const FlowRow* row = kFlowRowIndex.Find(kFlowRows, reader.CurrentOpcode());
  if (!row) return false;
  row->handler(state, reader, blocks);
  return true;
}

namespace {

void PublishLoopExits(IlBuildState& state, IlBlockState& blocks) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const bool breakLists = c->IsOption(Option::LoopCloning);
  for (IlLoopRecord& record : blocks.loops) {
    LoopHeader* header = record.header;
    // The counters are copied whatever the options are; only the block lists depend on them.
    header->breakCount = record.breaks;
    header->continueCount = record.continues;
    header->topLevelBreak = record.breakAtTopLevel ? 1 : 0;
    if (!breakLists) continue;
    // Each loop gets a list under this option, even an empty one when it has no break inside an
    // if.
    header->breakList = ArenaVectorNew(c->arenas[1]);
    for (Block* b : record.breakBlocks)
      if (!b->deleted) ArenaVectorPush(header->breakList, reinterpret_cast<Slot>(b));
  }
  // Needs the same two options under which ContinueBlockOp fills the list.
  if (!breakLists || !c->IsOption(Option::LoopContinueList)) return;
  for (ContinueBlock* b : blocks.continueList)
    if (!b->deleted) cfg->continueBlocks.push_back(b);
}

}  // namespace

void FinishStructuredFlow(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (!blocks.ifStack.empty() || !blocks.loopStack.empty() || !blocks.switchStack.empty()) Unbalanced(reader);
  // Must come before PublishLoopExits, which skips blocks marked deleted: merging functions can
  // drop blocks that are still in the break and continue lists.
  FinishSubroutines(state, reader, blocks);
  // Either flag is enough to accept early exits; with neither, a single entry in the list fails
  // the compile.
  if (!blocks.returnList.empty() && !blocks.earlyExitsFlattened && !state.cfg->flattensEarlyExits)
    state.cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(state.cfg->ilPosition));
  state.cfg->earlyExits = blocks.returnList;
  PublishLoopExits(state, blocks);
}

}  // namespace orv::sc
