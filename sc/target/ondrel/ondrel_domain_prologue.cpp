// Ondrel's domain shaders choose between two forms at run time: with the
// descriptor flag, the shader as translated (patch bit set) or a copy of it
// that reads its patch data back from LDS (bit clear); under option 205, a
// patch whose LDS word is zero skips the body and writes a position that
// the rasteriser drops. Both cut the body out
// between the entry and the exit and make it the else path of an if that a
// new block after the entry tests.
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/body_branch.h"
#include "sc/opt/clone_blocks.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

using enum IrOp;

constexpr uint32_t kKindPosition = 6;  // `EP`
constexpr uint32_t kKindThreadIds = 34;
constexpr uint32_t kKindCb = 65;
constexpr uint32_t kKindG = 80;
constexpr uint32_t kKindLds = 90;
constexpr uint8_t kReadsThroughSourceOne = 0x02;  // flag byte 19
constexpr uint32_t kWordCondition = 13;
constexpr uint32_t kThenOnZero = 6;  // `IrCmp1D`: then when the channel is 0
constexpr uint32_t kSwizzleXXXX = 0x00000000;
constexpr uint32_t kSwizzleZZZZ = 0x02020202;
// The patch word of {34, 2}.z that selects the LDS copy: one bit for an
// export shader, another for the rest.
constexpr int32_t kLdsPatchBitExport = 1;
constexpr int32_t kLdsPatchBit = 0x800000;
// The thread's patch index without its top bit when the descriptor flag
// holds.
constexpr int32_t kPatchIndexMask = 0x7FFFFFFF;
constexpr int32_t kPatchStrideBytes = 16;
// A position no primitive survives.
constexpr uint32_t kCulledPosition = 0xFFE00000u;

// One LDS read per channel: the address offset and the channel written.
struct ChannelRead {
  int32_t offset;
  uint32_t mask;
};
constexpr ChannelRead kChannelReads[] = {{0, 0x01010100}, {4, 0x01010001}, {8, 0x01000101}, {12, 0x00010101}};

// The entry's one path into the body and the body's one path to the exit
// are cut, and a new block takes the body's place after the entry. Other
// shapes (several paths in or out) have no single body to wrap: 13.
EntryBody CutBody(CFG* cfg, Compiler* c, OndrelStep step) {
  Block* entry = cfg->entry;
  Block* exit = cfg->exit;
  if (entry->NumSuccessors() != 1 || exit->NumPredecessors() != 1) c->Fail(kStatusInternal, static_cast<uint32_t>(step));
  if (entry->Successor(0) == exit) {
    // An empty body still gets a block of its own for the else path.
    Block* empty = NewBlock<Block>(c);
    cfg->InsertBlockAfter(entry, empty);
    RemoveEdge(entry, exit);
    AddEdge(entry, empty);
    AddEdge(empty, exit);
  }
  return CutEntryBody(cfg);
}

// u.x := (t.x != 0) at the insertion point, and the detached branch on it:
// the then path runs when t.x is zero.
IRInst* NonZeroBranch(IrBuilder& build, CFG* cfg, Compiler* c, VRegInfo* t) {
  VRegInfo* u = FreshTemporary(c);
  IRInst* set = build.Create(IrSetNEInt, u, kWriteX, {{t, kSwizzleXXXX}});
  SetSourceLiteralInt(set, cfg, 2, 0, 0, 0, 0);
  u->AddDef(set, c);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrCmp1D);
  build.SetSourceReg(cmp, 1, {u, kSwizzleXXXX});
  cmp->OpWord(kWordCondition) = kThenOnZero;
  return cmp;
}

bool ReadsPatchInput(const IRInst* inst) {
  return PlacedInBlock(inst) && inst->info && (inst->info->FlagByte(19) & kReadsThroughSourceOne) &&
         inst->NumSources() >= 1 && OperandKind(inst, 1) == kKindG;
}

// After each patch-data read of the copy: its four channels again from LDS
// at the address the instruction before it reads. A read first in its block,
// or after an instruction without a source register, has no address and
// stays as it is.
void ReadPatchDataFromLds(Block* b, Compiler* c) {
  CFG* cfg = c->cfg;
  std::vector<IRInst*> reads;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (ReadsPatchInput(i)) reads.push_back(i);
  VRegInfo* lds = VregFindOrCreate(c, kKindLds, 0, 0);
  IrBuilder build(c);
  for (IRInst* read : reads) {
    IRInst* before = PreviousPlaced(b, read);
    VRegInfo* base = before && before->NumSources() >= 1 ? before->GetOperandReg(1) : nullptr;
    VRegInfo* value = read->ops[0].reg;
    if (!base || !value) continue;
    IRInst* at = read;
    for (const ChannelRead& r : kChannelReads) {
      build.SetInsertAfter(at);
      VRegInfo* address = FreshTemporary(c);
      IRInst* add = build.Create(IrAddInt, address, kWriteX, {{base, kSwizzleXXXX}});
      SetSourceLiteralInt(add, cfg, 2, r.offset, r.offset, r.offset, r.offset);
      address->AddDef(add, c);
      build.SetInsertAfter(add);
      at = build.Create(IrLDSRead, value, r.mask, {{address, kSwizzleXXXX}});
      at->AppendSourceReg(lds, c);
      value->AddDef(at, c);
    }
  }
}

// t := {cb, buffer}[dword] at the end of `b`.
VRegInfo* LoadDriverConstants(IrBuilder& build, CFG* cfg, Compiler* c, int32_t buffer, int32_t dword) {
  VRegInfo* t = FreshTemporary(c);
  IRInst* load = build.Create(IrCbLoad, t, kWriteAll, {{VregFindOrCreate(c, kKindCb, buffer, 0), kIdentitySwizzle}});
  SetSourceLiteralInt(load, cfg, 2, dword, dword, dword, dword);
  t->AddDef(load, c);
  return t;
}

uint32_t Replicate(int32_t channel) { return static_cast<uint32_t>(channel & 3) * 0x01010101u; }

}  // namespace

void Ondrel::InsertStagePrologue(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry || !cfg->exit) return;
  const EntryBody body = CutBody(cfg, c, OndrelStep::StagePrologue);

  IrBuilder build(c);
  build.SetInsertPoint(body.test);
  VRegInfo* t = FreshTemporary(c);
  IRInst* bit = build.Create(IrAndInt, t, kWriteX, {{VregFindOrCreate(c, kKindThreadIds, 2, 0), kSwizzleZZZZ}});
  const int32_t mask = IsDsExportShader(c) ? kLdsPatchBitExport : kLdsPatchBit;
  SetSourceLiteralInt(bit, cfg, 2, mask, mask, mask, mask);
  t->AddDef(bit, c);
  IRInst* compare = NonZeroBranch(build, cfg, c, t);

  std::vector<Block*> copies;
  Block* first = CloneBlockRange(cfg, body.first, cfg->exit, body.test, &copies);
  // A non-empty range always has copies; without them the graph is cut.
  if (!first || copies.empty()) c->Fail(kStatusInternal, static_cast<uint32_t>(OndrelStep::StagePrologue));
  for (Block* copy : copies) ReadPatchDataFromLds(copy, c);
  BranchAroundBody(cfg, body, compare, first, copies.back());
}

VRegInfo* Ondrel::ComputePatchOffset(Block* block, Compiler* c) {
  CFG* cfg = c->cfg;
  const int32_t buffer = GetDriverCbId(c);
  if (buffer < 0) c->Fail(kStatusInternal, kKindCb);
  IrBuilder build(c);
  build.SetInsertPoint(block);
  VRegInfo* r = FreshTemporary(c);
  VRegInfo* thread = VregFindOrCreate(c, kKindThreadIds, 0, 0);
  if (HasDescriptorFlag(c)) {
    IRInst* masked = build.Create(IrAndInt, r, kWriteX, {{thread, kSwizzleZZZZ}});
    SetSourceLiteralInt(masked, cfg, 2, kPatchIndexMask, kPatchIndexMask, kPatchIndexMask, kPatchIndexMask);
    r->AddDef(masked, c);
  } else {
    r->AddDef(build.Create(IrMovFloat, r, kWriteX, {{thread, kSwizzleZZZZ}}), c);
  }
  VRegInfo* k = LoadDriverConstants(build, cfg, c, buffer, GetDriverConst23(c));
  k->AddDef(build.Create(IrMulInt24, k, kWriteX, {{r, kSwizzleXXXX}, {k, Replicate(GetDriverConst24(c))}}), c);
  VRegInfo* q = LoadDriverConstants(build, cfg, c, buffer, GetDriverConst25(c));
  q->AddDef(build.Create(IrAddInt, q, kWriteX, {{q, Replicate(GetDriverConst26(c))}, {k, kSwizzleXXXX}}), c);
  return q;
}

void Ondrel::InsertPatchCullCheck(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry || !cfg->exit) return;
  const int32_t buffer = GetDriverCbId(c);
  // Without the driver's buffer there is no patch word to test.
  if (buffer < 0) c->Fail(kStatusInternal, kKindCb);
  const EntryBody body = CutBody(cfg, c, OndrelStep::PatchCullCheck);
  Block* culled = NewBlock<Block>(c);
  cfg->InsertBlockAfter(body.test, culled);

  // The culled path: every position channel the raw cull value. A shader
  // without a position output gets one here.
  IrBuilder build(c);
  build.SetInsertPoint(culled);
  VRegInfo* value = VregFindOrCreate(c, kKindPosition, 0, 0)->Resolve(kWriteAll, cfg);
  if (!value) c->Fail(kStatusInternal, kKindPosition);
  IRInst* position = build.Create(IrMovFloat);
  build.SetResult(position, value, kWriteAll);
  SetSourceLiteralBits(position, cfg, 1, kCulledPosition, kCulledPosition, kCulledPosition, kCulledPosition);
  value->AddDef(position, c);

  build.SetInsertPoint(body.test);
  VRegInfo* p = LoadDriverConstants(build, cfg, c, buffer, GetPatchConstOffset());
  VRegInfo* o = ComputePatchOffset(body.test, c);
  build.SetInsertPoint(body.test);
  VRegInfo* address = FreshTemporary(c);
  IRInst* mad = build.Create(IrMulAddInt24, address, kWriteX, {{p, Replicate(GetPatchConstComponent())}});
  SetSourceLiteralInt(mad, cfg, 2, kPatchStrideBytes, kPatchStrideBytes, kPatchStrideBytes, kPatchStrideBytes);
  build.SetSourceReg(mad, 3, {o, kSwizzleXXXX});
  address->AddDef(mad, c);
  VRegInfo* v = FreshTemporary(c);
  IRInst* read = build.Create(IrLDSRead, v, kWriteX, {{address, kSwizzleXXXX}});
  read->AppendSourceReg(VregFindOrCreate(c, kKindLds, 0, 0), c);
  v->AddDef(read, c);
  IRInst* compare = NonZeroBranch(build, cfg, c, v);
  BranchAroundBody(cfg, body, compare, culled, culled);
}

}  // namespace orv::sc
