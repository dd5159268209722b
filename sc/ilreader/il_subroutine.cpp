#include "sc/ilreader/il_subroutine.h"

#include <algorithm>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/arena.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/block_range.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_cf_index.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_opcode_rows.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"

namespace orv::sc {
namespace {

using il::IlOpcodeByName;

constexpr uint32_t kRegTypeTemp = 4;
constexpr uint32_t kRegTypeCb = 31;  // `cb`

uint32_t OpcodeToken(ILReader& reader) { return reader.TokenAt(0)[0]; }
uint32_t ControlField(ILReader& reader) { return OpcodeToken(reader) >> 16; }

uint32_t Trailing(ILReader& reader, uint32_t i) { return TrailingWord(reader, i); }

Block* NewLevelBlock(Compiler* c, int32_t level) {
  Block* b = NewBlock<Block>(c);
  b->SetNestingLevel(level);
  return b;
}

void InsertWithEdge(CFG* cfg, IlBlockState& blocks, Block* block) {
  cfg->InsertBlockAfter(blocks.cursor, block);
  AddEdge(blocks.cursor, block);
  blocks.cursor = block;
}

// The function's entry, made and remembered on first mention.
SubrEntryBlock* EntryOf(Compiler* c, IlBlockState& blocks, int32_t id) {
  auto [it, made] = blocks.subroutines.try_emplace(id, nullptr);
  if (made) {
    it->second = NewBlock<SubrEntryBlock>(c, id);
    blocks.subroutineOrder.push_back(it->second);
  }
  return it->second;
}

// The entry calls go to: the function itself or the equal one that replaced it.
SubrEntryBlock* CalleeOf(IlBlockState& blocks, SubrEntryBlock* entry) {
  auto it = blocks.replacements.find(entry);
  return it == blocks.replacements.end() ? entry : it->second;
}

// A call block of `id` after the cursor (edge from `from`), and the block after it.
CallBlock* PlaceCall(IlBuildState& state, IlBlockState& blocks, int32_t id, Block* from) {
  Compiler* c = state.cfg->compiler;
  auto* call = NewBlock<CallBlock>(c, static_cast<IRInst*>(nullptr));
  call->SetNestingLevel(blocks.level);
  state.cfg->InsertBlockAfter(blocks.cursor, call);
  AddEdge(from, call);
  blocks.cursor = call;
  CalleeOf(blocks, EntryOf(c, blocks, id))->AddCallSite(call);
  if (!blocks.ifStack.empty()) blocks.ifStack.back()->noNestedIf = 0;
  return call;
}

// Option 67: an equal earlier body takes this function's calls and its
// blocks leave the list. True when it was replaced. A body's range ends at
// its exit block, so the walk never runs on into the functions after it.
bool MergeWithEqualFunction(IlBuildState& state, IlBlockState& blocks, SubrEntryBlock* entry, Block* exit) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  if (!cfg->regionVector) return false;
  c->EnsureArena(1);
  auto* range = ArenaMake<BlockRange>(c->arenas[1], BlockRange{entry, exit});
  const Slot key = reinterpret_cast<Slot>(range);
  // One hash per body: the lookup inserts a body it does not find.
  const Slot found = cfg->regionTable.FindOrInsert(key);
  if (!found) {
    ArenaVectorPush(cfg->regionVector, key);
    return false;
  }
  auto* equal = static_cast<SubrEntryBlock*>(reinterpret_cast<BlockRange*>(found)->first);
  const DListNode* stop = blocks.cursor->next;
  // The body must lie between its entry and the cursor; otherwise it stays as it is.
  const DListNode* n = entry;
  while (n && n != stop && n != cfg->blocks.End()) n = n->next;
  if (n != stop) return false;
  blocks.replacements[entry] = equal;
  if (entry->callSites) {
    for (uint32_t i = 0; i < entry->callSites->size; ++i)
      equal->AddCallSite(reinterpret_cast<CallBlock*>(entry->callSites->data[i]));
    entry->callSites->size = 0;
  }
  Block* before = static_cast<Block*>(entry->previous);
  for (DListNode* n = entry; n != stop;) {
    DListNode* next = n->next;
    auto* b = static_cast<Block*>(n);
    // Calls made inside the removed body are no call sites any more.
    if (b->IsCall()) {
      auto* call = static_cast<CallBlock*>(b);
      if (call->callee && call->callee->callSites)
        ArenaVectorRemoveMatch(call->callee->callSites, reinterpret_cast<Slot>(call), CompareWordBytes);
    }
    b->Unlink();
    b->deleted = 1;
    n = next;
  }
  cfg->InvalidateOrders();
  if (Block* first = before->Successor(0)) RemoveEdge(before, first);
  blocks.cursor = blocks.current = before;
  blocks.laidOut[entry] = false;
  blocks.laidOut[equal] = true;
  return true;
}

void ReturnToExit(IlBuildState& state, IlBlockState& blocks) {
  AddEdge(blocks.current, state.cfg->exit);
  blocks.cursor = state.cfg->exit;
}

}  // namespace

void CallOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  const auto id = static_cast<int32_t>(Trailing(reader, 0));
  PlaceCall(state, blocks, id, blocks.cursor);
  Block* next = NewLevelBlock(state.cfg->compiler, blocks.level);
  InsertWithEdge(state.cfg, blocks, next);
  blocks.current = next;
}

// The reader drops a plain `ret` when subroutines are kept: a function still
// open when the next one starts, or at the end, is closed here as `ret`
// would, so that no body runs on into the next.
static void CloseOpenFunction(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (blocks.currentFunction && !blocks.subroutineExits.contains(blocks.currentFunction)) RetOp(state, reader, blocks);
}

void FuncOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  CloseOpenFunction(state, reader, blocks);
  // Bodies follow the main program: one met while main still runs would
  // become part of main's own path, entered without a call.
  if (!blocks.currentFunction && !state.cfg->exit->Predecessor(0)) reader.FailDamaged();
  const auto id = static_cast<int32_t>(Trailing(reader, 0));
  SubrEntryBlock* entry = EntryOf(c, blocks, id);
  // A second body would put one entry block into the list twice.
  if (blocks.laidOut.contains(entry)) c->Fail(kStatusFunctionRedefined, reader.InstructionOffset());
  blocks.laidOut[entry] = true;
  entry->SetNestingLevel(blocks.level);
  InsertWithEdge(state.cfg, blocks, entry);
  blocks.currentFunction = entry;
  Block* body = NewLevelBlock(c, blocks.level);
  InsertWithEdge(state.cfg, blocks, body);
  blocks.current = body;
}

void RetOp(IlBuildState& state, ILReader&, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  SubrEntryBlock* entry = blocks.currentFunction;
  if (!entry) {
    ReturnToExit(state, blocks);
    return;
  }
  if (blocks.subroutineExits.contains(entry)) return;
  auto* exit = NewBlock<SubrExitBlock>(c);
  exit->SetNestingLevel(blocks.level);
  exit->subroutineEntry = entry;
  blocks.subroutineExits[entry] = exit;
  if (c->IsOption(Option::MergeIdenticalFunctions) && MergeWithEqualFunction(state, blocks, entry, exit)) return;
  state.cfg->InsertBlockAfter(blocks.cursor, exit);
  AddEdge(blocks.current, exit);
  blocks.cursor = blocks.current = exit;
}

void DynamicRetOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  if (blocks.ifStack.empty() && blocks.loopStack.empty()) {
    RetOp(state, reader, blocks);
    return;
  }
  IRInst* ret = NewIRInst(IrOp::IrDynamicReturn, state.cfg->compiler);
  // An inlined body's return names its inline depth, as its end block does.
  ret->OpWord(13) = blocks.currentFunction ? static_cast<uint32_t>(blocks.currentFunction->subroutineNumber)
                                           : Trailing(reader, 0);
  AppendInst(state, ret, blocks.current);
  blocks.returnList.push_back(ret);
}

void EndMainOp(IlBuildState& state, ILReader&, IlBlockState& blocks) { ReturnToExit(state, blocks); }

void EndFuncOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  auto* end = NewBlock<InlineFuncEndBlock>(c, static_cast<int32_t>(Trailing(reader, 0)));
  end->SetNestingLevel(blocks.level);
  InsertWithEdge(state.cfg, blocks, end);
  Block* next = NewLevelBlock(c, blocks.level);
  InsertWithEdge(state.cfg, blocks, next);
  blocks.current = next;
}

// The list a value-list declaration carries: the reader leaves the offset of
// its count word in trailing word `at` and has checked that the list lies in the program.
static std::vector<uint32_t> ValueList(ILReader& reader, uint32_t at) {
  const uint32_t* list = reader.TrailingDataPointer(at);
  if (!list) reader.FailDamaged();
  return std::vector<uint32_t>(list + 1, list + 1 + list[0]);
}

void FunctionTableOp(IlBuildState&, ILReader& reader, IlBlockState& blocks) {
  blocks.functionTables[ControlField(reader) & 0x3FFF] = ValueList(reader, 0);
}

void InterfacePtrOp(IlBuildState&, ILReader& reader, IlBlockState& blocks) {
  blocks.interfaces[ControlField(reader) & 0x1FFF] = ValueList(reader, 2);
}

void FcallOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const uint32_t interfaceId = ControlField(reader) & 0x3FFF;
  const uint32_t slot = Trailing(reader, 0);
  // Check every table before building anything.
  auto iface = blocks.interfaces.find(interfaceId);
  if (iface == blocks.interfaces.end()) reader.FailDamaged();
  std::vector<uint32_t> callees;
  for (uint32_t table : iface->second) {
    auto t = blocks.functionTables.find(table);
    if (t == blocks.functionTables.end() || slot >= t->second.size()) reader.FailDamaged();
    callees.push_back(t->second[slot]);
  }
  const uint32_t* s0 = reader.SourceGroup(0);
  if (!s0) reader.FailDamaged();

  const uint32_t kTemp = RegKindForILType(c, kRegTypeTemp);
  const uint32_t kCb = RegKindForILType(c, kRegTypeCb);
  const int32_t cbId = chip->GetDriverConst9(c);
  // T := source + interface.
  const int32_t t = state.NewLongLivedTemp();
  IRInst* add = NewIRInst(IrOp::IrAddInt, c);
  add->SetOperandNumKind(0, t, kTemp, c);
  add->SetOperandSwizzle(0, 0x01010100);  // x
  add->SetOperandNumKind(1, ILRegisterNumber(*s0, c), RegKindForILToken(c, s0, 1), c);
  add->SetOperandSwizzle(1, static_cast<uint32_t>(ILSwizzleSelector(s0, 0) & 3) * 0x01010101u);
  SetSourceLiteralInt(add, cfg, 2, static_cast<int32_t>(interfaceId), 0, 0, 0);
  AppendInst(state, add, blocks.current);

  int32_t index = t;
  uint32_t indexKind = kTemp;
  if (chip->SupportsScalarBackEnd()) {
    IRInst* load = NewIRInst(IrOp::IrCbLoad, c);
    load->SetOperandNumKind(0, t, kTemp, c);
    load->SetOperandSwizzle(0, 0x01010100);
    load->SetOperandNumKind(1, cbId, kCb, c);
    load->SetOperandNumKind(2, t, kTemp, c);
    load->SetOperandSwizzle(2, 0);
    AppendInst(state, load, blocks.current);
  } else {
    // The vector holding the index, then dword (T & 3) of it.
    const int32_t v = state.NewLongLivedTemp();
    auto binary = [&](uint32_t op, int32_t dst, uint32_t dstMask, int32_t a, uint32_t aSwizzle, int32_t literal) {
      IRInst* inst = NewIRInst(op, c);
      inst->SetOperandNumKind(0, dst, kTemp, c);
      inst->SetOperandSwizzle(0, dstMask);
      inst->SetOperandNumKind(1, a, kTemp, c);
      inst->SetOperandSwizzle(1, aSwizzle);
      SetSourceLiteralInt(inst, cfg, 2, literal, literal, literal, literal);
      AppendInst(state, inst, blocks.current);
      return inst;
    };
    binary(IrOp::IrLshrInt, t, 0x01010001, t, 0, 2);  // y := T >> 2
    IRInst* load = NewIRInst(IrOp::IrCbLoad, c);
    load->SetOperandNumKind(0, v, kTemp, c);
    load->SetOperandSwizzle(0, kIdentitySwizzle);
    load->SetOperandNumKind(1, cbId, kCb, c);
    load->SetOperandNumKind(2, t, kTemp, c);
    load->SetOperandSwizzle(2, 0x01010101);
    AppendInst(state, load, blocks.current);
    binary(IrOp::IrAndInt, t, 0x01010100, t, 0, 3);  // x := T & 3
    // Select down the vector: each step picks the next dword when the count reaches 0.
    IRInst* pick = NewIRInst(IrOp::IrMovFloat, c);
    pick->SetOperandNumKind(0, t, kTemp, c);
    pick->SetOperandSwizzle(0, 0x01010001);
    pick->SetOperandNumKind(1, v, kTemp, c);
    pick->SetOperandSwizzle(1, 0x03030303);  // w
    AppendInst(state, pick, blocks.current);
    for (uint32_t k = 3; k-- > 0;) {
      // y := (x == k) ? v.k : y
      IRInst* sel = NewIRInst(IrOp::IrCndEInt, c);
      sel->SetOperandNumKind(0, t, kTemp, c);
      sel->SetOperandSwizzle(0, 0x01010001);
      IRInst* diff = binary(IrOp::IrSubInt, t, 0x01000101, t, 0, static_cast<int32_t>(k));  // z := x - k
      (void)diff;
      sel->SetOperandNumKind(1, t, kTemp, c);
      sel->SetOperandSwizzle(1, 0x02020202);
      sel->SetOperandNumKind(2, v, kTemp, c);
      sel->SetOperandSwizzle(2, k * 0x01010101u);
      sel->SetOperandNumKind(3, t, kTemp, c);
      sel->SetOperandSwizzle(3, 0x01010101);
      AppendInst(state, sel, blocks.current);
    }
    const CfIndexLoad cf = MakeCfIndexLoad(cfg, t, kTemp, 1, 0);
    if (cf.first) AppendInst(state, cf.first, blocks.current);
    if (cf.second) {
      AppendInst(state, cf.second, blocks.current);
      index = cf.second->ops[0].number;
      indexKind = cf.second->ops[0].kind;
    }
  }
  IRInst* jump = NewIRInst(IrOp::IrJumpTable, c);
  jump->SetOperandNumKind(1, index, indexKind, c);
  jump->SetOperandSwizzle(1, chip->SupportsScalarBackEnd() ? 0u : 0x01010101u);
  auto* header = NewBlock<JumpTableHeader>(c, jump);
  header->SetNestingLevel(blocks.level);
  InsertWithEdge(cfg, blocks, header);
  BindOperandRegisters(cfg, jump);
  auto* footer = NewBlock<JumpTableFooter>(c, header);
  footer->SetNestingLevel(blocks.level);
  for (uint32_t k = 0; k < callees.size(); ++k) {
    header->SetCaseValue(k, static_cast<int32_t>(iface->second[k]));
    PlaceCall(state, blocks, static_cast<int32_t>(callees[k]), header);
    Block* after = NewLevelBlock(c, blocks.level);
    InsertWithEdge(cfg, blocks, after);
    AddEdge(after, footer);
  }
  cfg->InsertBlockAfter(blocks.cursor, footer);
  blocks.cursor = footer;
  Block* next = NewLevelBlock(c, blocks.level);
  InsertWithEdge(cfg, blocks, next);
  blocks.current = next;
}

namespace {

using SubroutineHandler = void (*)(IlBuildState&, ILReader&, IlBlockState&);
struct SubroutineRow {
  uint32_t opcode;
  SubroutineHandler handler;
};

constexpr SubroutineRow kSubroutineRows[] = {
    {IlOpcodeByName("call"), CallOp},
    {IlOpcodeByName("func"), FuncOp},
    {IlOpcodeByName("ret"), RetOp},
    {IlOpcodeByName("ret_dyn"), DynamicRetOp},
    {IlOpcodeByName("endmain"), EndMainOp},
    {IlOpcodeByName("endfunc"), EndFuncOp},
    {IlOpcodeByName("dcl_function_table"), FunctionTableOp},
    {IlOpcodeByName("dcl_interface_ptr"), InterfacePtrOp},
    {IlOpcodeByName("fcall"), FcallOp},
};

}  // namespace

constexpr auto kSubroutineRowIndex = OpcodeRowIndex(kSubroutineRows);

bool IsSubroutineOpcode(uint32_t opcode) { return kSubroutineRowIndex.Find(kSubroutineRows, opcode) != nullptr; }

bool TranslateSubroutineOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  const SubroutineRow* row = kSubroutineRowIndex.Find(kSubroutineRows, reader.CurrentOpcode());
  if (!row) return false;
  row->handler(state, reader, blocks);
  return true;
}

void FinishSubroutines(IlBuildState& state, ILReader& reader, IlBlockState& blocks) {
  Compiler* c = state.cfg->compiler;
  CloseOpenFunction(state, reader, blocks);
  for (SubrEntryBlock* entry : blocks.subroutineOrder) {
    SubrEntryBlock* callee = CalleeOf(blocks, entry);
    const bool called = callee->callSites && callee->callSites->size > 0;
    auto it = blocks.laidOut.find(callee);
    if (called && (it == blocks.laidOut.end() || !it->second))
      c->Fail(kStatusUnknownFunction, static_cast<uint32_t>(entry->subroutineNumber));
  }
}

}  // namespace orv::sc
