/*
 * Emits the instructions that compute thread ids, group ids and other system indices from physical
 * registers. Each builder obtains its base register, whose load goes to the front or the
 * declarations of the entry block, and then appends the arithmetic there, so the order of the Emit
 * calls is the order of execution. Thread and group ids follow one of three modes, chosen once per
 * CFG: two start from a flattened number, the third from ids per dimension. Loaded sizes and
 * physical loads are cached on the CFG and shared. The default value for undefined temporaries is
 * also made here.
 */
#include "sc/core/regs/system_values.h"

#include <initializer_list>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/value_numbering.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindTemp = 0;
constexpr uint32_t kKindPhysical = 19;
constexpr uint32_t kKindConstBuffer = 65;
constexpr uint32_t kKindThreadInGroup = 83;       // I_TID
constexpr uint32_t kKindThreadInGroupFlat = 84;   // I_TIDF
constexpr uint32_t kKindAbsThread = 85;           // A_TID
constexpr uint32_t kKindAbsThreadFlat = 86;       // A_TIDF
constexpr uint32_t kKindGroup = 87;               // T_BID
constexpr uint32_t kKindGroupFlat = 88;           // T_BIDF

constexpr int32_t kDirectThreadIdInstLimit = 600;
constexpr int32_t kUnknownGridSize = 65536;
constexpr uint32_t kFlagThreadId = 40;
constexpr int32_t kFailNoThreadIndex = 18;

// Write masks (byte c = 1: channel c kept).
constexpr uint32_t kMaskZW = 0x00000101;
// Replicated channels and the (x y z z) read of the id vectors.
constexpr uint32_t kReadX = 0x00000000;
// Byte c names the channel that position c reads, so 0x01010101 reads y in all four positions.
constexpr uint32_t kReadY = 0x01010101;
constexpr uint32_t kReadZ = 0x02020202;
constexpr uint32_t kReadW = 0x03030303;
constexpr uint32_t kReadXYZZ = 0x02020100;

// One source operand: a register read through a swizzle, or an integer
// literal in every channel.
struct Source {
  // Null marks a literal; the swizzle is then ignored.
  VRegInfo* reg;
  uint32_t swizzle;
  int32_t literal;
};
Source Read(VRegInfo* reg, uint32_t swizzle) { return {reg, swizzle, 0}; }
Source Int(int32_t value) { return {nullptr, 0, value}; }

// Multiplies as unsigned so that overflow wraps modulo 2^32 instead of being undefined: 65536 *
// 65536 gives 0.
int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Builds the instruction without placing it in a block; the caller must insert it. Sources fill
// operands from 1 upwards because operand 0 is the result, and uses and the definition are
// registered on the way.
IRInst* Make(Compiler* c, uint32_t opcode, VRegInfo* dest, uint32_t mask, std::initializer_list<Source> sources) {
  IRInst* inst = NewIRInst(opcode, c);
  uint32_t i = 1;
  for (const Source& s : sources) {
    if (s.reg) {
      IROperand* op = inst->GrowOperand(i, c);
      op->reg = s.reg;
      op->swizzle = s.swizzle;
      s.reg->AddUse(i, inst, c);
    } else {
      SetSourceLiteralInt(inst, c->cfg, i, s.literal, s.literal, s.literal, s.literal);
    }
    ++i;
  }
  inst->ops[0].reg = dest;
  inst->ops[0].swizzle = mask;
  dest->AddDef(inst, c);
  dest->StampResultLocation(inst);
  return inst;
}

// Appended to the entry block.
IRInst* Emit(Compiler* c, uint32_t opcode, VRegInfo* dest, uint32_t mask, std::initializer_list<Source> sources) {
  IRInst* inst = Make(c, opcode, dest, mask, sources);
  c->cfg->entry->Append(inst);
  return inst;
}

CFG* CfgOf(Compiler* c) {
  if (!c->cfg || !c->cfg->entry || !c->cfg->regTable) c->Fail(kStatusInternal, 0);
  return c->cfg;
}

DivideResult Divide(Compiler* c, VRegInfo* dividend, uint32_t dividendSwizzle, VRegInfo* divisor,
                    uint32_t divisorSwizzle) {
  // The expansion comes from the divide hook installed on the CFG and goes into the entry block.
  // Callers use both results, so a missing hook, quotient or remainder fails the compile.
  CFG* cfg = c->cfg;
  if (!cfg->divide || !cfg->divide->udivmod) c->Fail(kStatusInternal, IrOp::IrUDivPreVn);
  const DivideResult r = cfg->divide->udivmod(cfg, cfg->entry, dividend, dividendSwizzle, divisor, divisorSwizzle);
  if (!r.quotient || !r.remainder) c->Fail(kStatusInternal, IrOp::IrUDivPreVn);
  return r;
}

// Ids have number 0, so the kind alone identifies the register. The cast requires one of the
// thread or group id kinds.
ThreadOrBlockInfo* IdReg(Compiler* c, uint32_t kind) {
  return static_cast<ThreadOrBlockInfo*>(VregFindOrCreate(c, kind, 0, 0));
}

VRegInfo* TempNumbered(Compiler* c, int32_t number) { return VregFindOrCreate(c, kKindTemp, number, 0); }

// this.zw, this.y, this.x of a flattened id F over dims D; Q is the
// general-expansion operand the divides carry.
void Decompose(Compiler* c, VRegInfo* self, ThreadOrBlockInfo* flat, const int32_t dims[3], bool threadInGroup) {
  // The operand comes from the flat id's tempNumber, which BuildWithDivides sets when it divides
  // for that id. Example with dims 8, 4, 2 and flat id 45: the plane is 32, so z = 1 and r = 13;
  // then y = 13 / 8 = 1 and x = 5.
  VRegInfo* q = TempNumbered(c, flat->tempNumber);
  VRegInfo* r = flat;
  if (dims[2] > 1) {
    const int32_t plane = Mul(dims[0], dims[1]);
    Emit(c, IrOp::IrUDivPreVn, self, kMaskZW, {Read(flat, kReadX), Int(plane), Read(q, kReadX)});
    r = FreshTemporary(c);
    Emit(c, IrOp::IrUModPreVn, r, kWriteX, {Read(flat, kReadX), Int(plane), Read(q, kReadX)});
  } else {
    // With a single layer z is 0 and no remainder is needed: r stays the flat id.
    Emit(c, IrOp::IrMovFloat, self, kMaskZW, {Int(0)});
  }
  if (dims[1] > 1) {
    Emit(c, IrOp::IrUDivPreVn, self, kWriteY, {Read(r, kReadX), Int(dims[0]), Read(q, kReadX)});
    Emit(c, IrOp::IrUModPreVn, self, kWriteX, {Read(r, kReadX), Int(dims[0]), Read(q, kReadX)});
  } else {
    Emit(c, IrOp::IrMovFloat, self, kWriteY, {Int(0)});
    // With a single row what is left is x itself. If there is also a single layer, x equals the
    // flat thread id and carries its flag.
    IRInst* x = Emit(c, IrOp::IrMovFloat, self, kWriteX, {Read(r, kReadX)});
    if (threadInGroup && dims[2] <= 1) x->SetFlag(kFlagThreadId);
  }
}

// Group ids over a grid only known at run time.
void GroupIdFromGridRegister(Compiler* c, CFG* cfg, VRegInfo* self) {
  cfg->gridSize[0] = kUnknownGridSize;
  // Fetched before anything else is emitted: the first request appends the load, which has to
  // precede the reads below.
  VRegInfo* size = cfg->GetGridSizeReg();
  VRegInfo* r = IdReg(c, kKindGroupFlat);
  // Example with a grid of 10 by 4 and flat group id 57: the plane is 40, so z = 1 and 17 remains;
  // dividing by the width gives y = 1 and x = 7. Without 3D launches z is 0 and only the division
  // by the width is made.
  if (c->IsOption(Option::Enable3dComputeLaunch)) {
    VRegInfo* plane = FreshTemporary(c);
    Emit(c, IrOp::IrMulLowUInt, plane, kWriteX, {Read(size, kReadX), Read(size, kReadY)});
    const DivideResult d = Divide(c, r, kReadX, plane, kReadX);
    Emit(c, IrOp::IrMovFloat, self, kMaskZW, {Read(d.quotient, kReadX)});
    r = d.remainder;
  } else {
    Emit(c, IrOp::IrMovFloat, self, kMaskZW, {Int(0)});
  }
  const DivideResult d = Divide(c, r, kReadX, size, kReadX);
  Emit(c, IrOp::IrMovFloat, self, kWriteY, {Read(d.quotient, kReadX)});
  Emit(c, IrOp::IrMovFloat, self, kWriteX, {Read(d.remainder, kReadX)});
}

// t = group id * group size per dimension, then this = t + thread id.
void AbsoluteThreadId(Compiler* c, VRegInfo* self, VRegInfo* sizeReg) {
  // A null sizeReg means the group size is known and becomes a literal. In one dimension, group 3
  // of size 64 and thread 5 give 3 * 64 + 5 = 197.
  CFG* cfg = c->cfg;
  VRegInfo* group = IdReg(c, kKindGroup);
  VRegInfo* t = FreshTemporary(c);
  constexpr uint32_t kMasks[3] = {kWriteX, kWriteY, kWriteZ};
  constexpr uint32_t kReads[3] = {kReadX, kReadY, kReadZ};
  for (uint32_t d = 0; d < 3; ++d) {
    const Source size = sizeReg ? Read(sizeReg, kReads[d]) : Int(cfg->groupSize[d]);
    Emit(c, IrOp::IrMulLowUInt, t, kMasks[d], {Read(group, kReads[d]), size});
  }
  // The x y z z read fills w with the z result, as t.w is not written.
  Emit(c, IrOp::IrAddInt, self, kWriteAll, {Read(t, kReadXYZZ), Read(IdReg(c, kKindThreadInGroup), kReadXYZZ)});
}

// t.x = flat group id * group size, then this = t.x + flat thread id.
void AbsoluteFlatThreadId(Compiler* c, VRegInfo* self, Source groupSize) {
  // Flat group 2 with 64 threads per group and flat thread 7 gives 2 * 64 + 7 = 135.
  VRegInfo* t = FreshTemporary(c);
  Emit(c, IrOp::IrMulLowUInt, t, kWriteX, {Read(IdReg(c, kKindGroupFlat), kReadX), groupSize});
  Emit(c, IrOp::IrAddInt, self, kWriteAll, {Read(t, kReadX), Read(IdReg(c, kKindThreadInGroupFlat), kReadX)});
}

// Definitions live either in a hash table or in a plain vector, and the table takes precedence
// when it exists. Null when there are none.
IRInst* FirstDef(const VRegInfo* reg) {
  if (reg->defs.table) return reg->FirstLiveDefHashed();
  const ArenaVector* v = reg->defs.vector;
  return v && v->size ? reinterpret_cast<IRInst*>(v->data[0]) : nullptr;
}

bool AnyBelowOne(const int32_t dims[3]) { return dims[0] < 1 || dims[1] < 1 || dims[2] < 1; }

void BuildWithDivides(Compiler* c, CFG* cfg, ThreadOrBlockInfo* self, VRegInfo* base, uint32_t swizzle, int32_t mode,
                      int32_t wave) {
  const int32_t* g = cfg->groupSize;
  const int32_t product = Mul(Mul(g[0], g[1]), g[2]);
  // The group rounded up to whole waves (the wave size is a power of two).
  const auto w = static_cast<uint32_t>(wave);
  // Adding w - 1 and clearing the low bits rounds up: 70 threads with waves of 64 give 133 & ~63 =
  // 128, while 64 stays 64.
  const auto aligned = static_cast<int32_t>((static_cast<uint32_t>(product) + w - 1) & ~(w - 1));
  // These three ids derive from other ids rather than from the base register, so they are handled
  // alike in both modes before the mode is looked at.
  switch (self->kind) {
    case kKindThreadInGroup:
      Decompose(c, self, IdReg(c, kKindThreadInGroupFlat), g, true);
      return;
    case kKindGroup:
      if (cfg->gridSize[0] != 0) {
        Decompose(c, self, IdReg(c, kKindGroupFlat), cfg->gridSize, false);
      } else {
        GroupIdFromGridRegister(c, cfg, self);
      }
      return;
    case kKindAbsThread:
      AbsoluteThreadId(c, self, nullptr);
      return;
    default:
      break;
  }
  // In mode 2 the base register already holds the flat value in the channel the chip's swizzle
  // selects, so a move is enough.
  if (mode == 2) {
    IRInst* mov = Emit(c, IrOp::IrMovFloat, self, kWriteAll, {Read(base, swizzle)});
    if (self->kind == kKindThreadInGroupFlat) mov->SetFlag(kFlagThreadId);
    return;
  }
  switch (self->kind) {
    case kKindThreadInGroupFlat:
    case kKindGroupFlat: {
      VRegInfo* q = FreshTemporary(c);
      // Remembered so that Decompose can pass the same operand to the divides that split this id
      // further.
      self->tempNumber = q->number;
      const bool thread = self->kind == kKindThreadInGroupFlat;
      // In mode 1 each group takes up `aligned` numbers of the base value. With aligned = 128,
      // base 300 gives group 300 / 128 = 2 and thread 300 % 128 = 44.
      IRInst* op = Emit(c, thread ? IrOp::IrUModPreVn : IrOp::IrUDivPreVn, self, kWriteAll,
                        {Read(base, kReadX), Int(aligned), Read(q, kReadX)});
      if (thread) op->SetFlag(kFlagThreadId);
      return;
    }
    case kKindAbsThreadFlat:
      // If the group fills its waves exactly, the base value has no gaps and is the absolute id.
      // Otherwise the padding must be taken out: with 70 threads padded to 128, group 2 and thread
      // 44 give 2 * 70 + 44 = 184, not 300.
      if (aligned == product) {
        Emit(c, IrOp::IrMovFloat, self, kWriteAll, {Read(base, kReadX)});
      } else {
        AbsoluteFlatThreadId(c, self, Int(product));
        self->tempNumber = IdReg(c, kKindGroupFlat)->tempNumber;
      }
      return;
    default:
      return;
  }
}

// The hardware gives the ids per dimension; flattened ids are built from them.
void BuildFromDirectIds(Compiler* c, CFG* cfg, ThreadOrBlockInfo* self, VRegInfo* base, uint32_t swizzle) {
  // Not const, because the grid size reached through `dims` below may be filled in.
  int32_t* g = cfg->groupSize;
  switch (self->kind) {
    case kKindThreadInGroup:
    case kKindGroup: {
      IRInst* mov = Emit(c, IrOp::IrMovFloat, self, kWriteAll, {Read(base, swizzle)});
      // With sizes of 1 in y and z, the x id equals the flat thread id, so this move carries the
      // flag.
      if (self->kind == kKindThreadInGroup && g[1] == 1 && g[2] == 1) mov->SetFlag(kFlagThreadId);
      return;
    }
    case kKindThreadInGroupFlat:
    case kKindGroupFlat: {
      const bool thread = self->kind == kKindThreadInGroupFlat;
      int32_t* dims = thread ? g : cfg->gridSize;
      VRegInfo* ids = IdReg(c, thread ? kKindThreadInGroup : kKindGroup);
      VRegInfo* size = nullptr;
      // Flattening computes x + y * dims[0] + z * dims[0] * dims[1], so the z size is never needed
      // and is not tested. With dims 8 and 4, id (5, 1, 1) gives 5 + 8 + 32 = 45, the inverse of
      // Decompose.
      if (dims[0] < 1 || dims[1] < 1) {
        if (thread) {
          size = cfg->GetGroupSizeReg();
        } else {
          dims[0] = dims[1] = kUnknownGridSize;
          size = cfg->GetGridSizeReg();
        }
      }
      VRegInfo* t = FreshTemporary(c);
      if (size) {
        // The size is known only at run time, so z is scaled in two steps, first by the width and
        // then by the height; the literal case folds both into one factor.
        Emit(c, IrOp::IrMulLowUInt, t, kWriteZ, {Read(ids, kReadZ), Read(size, kReadX)});
        Emit(c, IrOp::IrMulLowUInt, t, kWriteZ, {Read(t, kReadZ), Read(size, kReadY)});
        Emit(c, IrOp::IrMulLowUInt, t, kWriteY, {Read(ids, kReadY), Read(size, kReadX)});
      } else {
        Emit(c, IrOp::IrMulLowUInt, t, kWriteZ, {Read(ids, kReadZ), Int(Mul(dims[0], dims[1]))});
        Emit(c, IrOp::IrMulLowUInt, t, kWriteY, {Read(ids, kReadY), Int(dims[0])});
      }
      // t.x is free to hold the sum of the scaled y and z, since only t.y and t.z were written
      // above.
      Emit(c, IrOp::IrAddInt, t, kWriteX, {Read(t, kReadY), Read(t, kReadZ)});
      IRInst* add = Emit(c, IrOp::IrAddInt, self, kWriteAll, {Read(ids, kReadX), Read(t, kReadX)});
      if (thread) add->SetFlag(kFlagThreadId);
      return;
    }
    case kKindAbsThread:
      // Each dimension is scaled by its own size here, so a single unknown one sends all three to
      // the size register.
      AbsoluteThreadId(c, self, AnyBelowOne(g) ? cfg->GetGroupSizeReg() : nullptr);
      return;
    case kKindAbsThreadFlat: {
      const bool known = g[0] != 0 && g[1] != 0 && g[2] != 0;
      // When a size is missing, the thread count comes from channel w of the group size register,
      // where GetGroupSizeReg leaves the product of the three sizes.
      AbsoluteFlatThreadId(c, self,
                           known ? Int(Mul(Mul(g[0], g[1]), g[2])) : Read(cfg->GetGroupSizeReg(), kReadW));
      return;
    }
    default:
      return;
  }
}

// The grid (element 0) or group (element 1) size from the driver constants.
VRegInfo* LoadSizeRegister(CFG* cfg, int32_t element) {
  // Chips with a scalar back end read the driver's constant buffer through a buffer register;
  // others, or a missing chip, use a buffer load that takes only the element.
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  VRegInfo* s = FreshTemporary(c);
  if (chip && chip->SupportsScalarBackEnd()) {
    const int32_t id = chip->GetDriverCbId(c);
    VRegInfo* buffer = VregFindOrCreate(c, kKindConstBuffer, id, 0);
    // The buffer register is initialized only if it has no definition yet, so loading both the
    // grid and the group size shares one IrMemInit.
    if (buffer->NumDefs() == 0) Emit(c, IrOp::IrMemInit, buffer, kWriteAll, {});
    Emit(c, IrOp::IrCbLoad, s, kWriteAll, {Read(buffer, kIdentitySwizzle), Int(element)});
  } else {
    Emit(c, IrOp::IrLdBuffer, s, kWriteAll, {Int(element)});
  }
  return s;
}

}  // namespace

// From the shader-wide counter (-32 down): the numbers above it are the
// per-IL-instruction temporaries, which an output's value must never share.
VRegInfo* FreshTemporary(Compiler* c) {
  VRegTable* table = CfgOf(c)->regTable;
  return table->Create(kKindTemp, TakeFreshNumber(c), 0);
}

// Returns the register of a physical index and makes its load at most once per CFG. The first
// request decides whether the load is a declaration; later ones get the same register whichever
// way they ask.
VRegInfo* PhysicalBaseRegister(Compiler* c, int32_t index, bool asDeclaration) {
  CFG* cfg = CfgOf(c);
  if (index < 0) c->Fail(kStatusInternal, kKindPhysical);
  VRegInfo* p = VregFindOrCreate(c, kKindPhysical, index, 0);
  if (!cfg->physicalLoads) cfg->physicalLoads = ArenaVectorNew(c->arenas[1]);
  // Indexed by physical register, with 0 for one not loaded yet. The list is padded up to the
  // index, so asking for 5 first gives it six entries.
  ArenaVector* loads = cfg->physicalLoads;
  while (loads->size <= static_cast<uint32_t>(index)) ArenaVectorPush(loads, 0);
  if (loads->data[index]) return reinterpret_cast<IRInst*>(loads->data[index])->GetOperandReg(0);
  IRInst* load = Make(c, IrOp::IrLoadTemp, p, kWriteAll, {});
  if (asDeclaration) {
    cfg->entry->InsertDeclaration(load);
    load->OpWord(9) = 1;
    load->OpWord(12) = (load->OpWord(12) & ~0xffu) | 1u;
  } else {
    // Placed at the front, so the load precedes the instructions already appended to the entry
    // block.
    cfg->entry->Prepend(load);
  }
  loads->data[index] = reinterpret_cast<Slot>(load);
  return p;
}

// The later tests override the earlier ones: the chip feature beats both options, and
// ThreadIdsLoaded beats ThreadIdsDirect. Without them an instruction id counter of 599 gives mode
// 1 and 600 gives mode 2. The answer is stored because the counter grows as code is emitted, and
// ids that build on each other must agree on the mode. A stored 0 means undecided.
int32_t ThreadIdMode(CFG* cfg) {
  if (cfg->threadIdMode) return cfg->threadIdMode;
  Compiler* c = cfg->compiler;
  int32_t mode = c->nextInstId < kDirectThreadIdInstLimit ? 1 : 2;
  if (c->IsOption(Option::ThreadIdsDirect)) mode = 2;
  if (c->IsOption(Option::ThreadIdsLoaded)) mode = 1;
  if (c->chip && c->chip->HasFeatureB()) mode = 3;
  cfg->threadIdMode = mode;
  return mode;
}

// A standard index uses its own number as the physical index and is the only class that works
// without a chip. For the classes in the switch the chip supplies the index and is handed the
// swizzle.
void BuildSystemIndex(VRegInfo* self, Compiler* c) {
  CFG* cfg = CfgOf(c);
  HwLimits* chip = c->chip;
  const VRegClass cls = RegKindClass(self->kind);
  if (!chip && cls != VRegClass::StandardIndex) c->Fail(kStatusInternal, self->kind);
  uint32_t swizzle = kIdentitySwizzle;
  auto* bytes = reinterpret_cast<uint8_t*>(&swizzle);
  int32_t index = self->number;
  switch (cls) {
    case VRegClass::PrimitiveIndex: index = chip->GetSystemValueSwizzleA(&swizzle, c); break;
    case VRegClass::GsInstanceId: index = chip->GetSystemValueSwizzleB(&swizzle, c); break;
    case VRegClass::DomainLocation: index = chip->GetSwizzleA(bytes, cfg->entry); break;
    case VRegClass::OutputCPID: index = chip->GetSwizzleB(bytes, cfg->entry); break;
    default: break;
  }
  VRegInfo* base = PhysicalBaseRegister(c, index, false);
  Emit(c, IrOp::IrMovFloat, self, kWriteAll, {Read(base, swizzle)});
  if (cls != VRegClass::DomainLocation) return;
  // The third barycentric coordinate: z = 1 - (x + y).
  Emit(c, IrOp::IrAddFloat, self, kWriteZ, {Read(self, kReadX), Read(self, kReadY)});
  // Make only writes integer literals and plain reads, so the negation and the 1.0 are added by
  // hand before the append. With x = 0.25 and y = 0.5, z is first 0.75 and then -0.75 + 1 = 0.25.
  IRInst* rest = Make(c, IrOp::IrAddFloat, self, kWriteZ, {Read(self, kReadZ)});
  rest->SetOperandNeg(1, true);
  SetSourceLiteralFloat(rest, cfg, 2, 1.0f, 1.0f, 1.0f, 1.0f);
  cfg->entry->Append(rest);
}

void BuildThreadOrBlockInfo(ThreadOrBlockInfo* self, Compiler* c) {
  CFG* cfg = CfgOf(c);
  HwLimits* chip = c->chip;
  if (!chip) c->Fail(kStatusInternal, self->kind);
  uint32_t swizzle = kIdentitySwizzle;
  const int32_t index = chip->GetChannelPattern(&swizzle, static_cast<int32_t>(self->kind), c);
  const int32_t wave = chip->GetWavefrontSize(c);
  // Checked before the index is used: a negative one means the chip has no register for this id.
  if (index < 0) c->Fail(kFailNoThreadIndex, self->kind);
  VRegInfo* base = PhysicalBaseRegister(c, index, true);
  const int32_t mode = ThreadIdMode(cfg);
  if (mode == 3) {
    BuildFromDirectIds(c, cfg, self, base, swizzle);
  } else {
    BuildWithDivides(c, cfg, self, base, swizzle, mode, wave);
  }
}

VRegInfo* CFG::GetGridSizeReg() {
  if (!gridSizeReg) gridSizeReg = LoadSizeRegister(this, 0);
  return gridSizeReg;
}

VRegInfo* CFG::GetGroupSizeReg() {
  // The thread count goes into w in two multiplications, replacing what the load put there: sizes
  // 8, 4, 2 give w = 32 and then 64. The register is cached only afterwards, so callers always
  // find the product in it.
  if (groupSizeReg) return groupSizeReg;
  VRegInfo* s = LoadSizeRegister(this, 1);
  Emit(compiler, IrOp::IrMulLowUInt, s, kWriteW, {Read(s, kReadX), Read(s, kReadY)});
  Emit(compiler, IrOp::IrMulLowUInt, s, kWriteW, {Read(s, kReadZ), Read(s, kReadW)});
  groupSizeReg = s;
  return s;
}

// One instruction serves the whole CFG, whichever register is asked for. Later calls return the
// current record of its result, or null if that result has none on its stack.
CurrentValue* CFG::DefaultTempValue(Block* block, VRegInfo*) {
  Compiler* c = compiler;
  if (defaultValueInst) {
    VRegInfo* held = defaultValueInst->GetOperandReg(0);
    return held && held->StackDepth() ? held->TopCurrentDef() : nullptr;
  }
  if (!c->valueNumbering || !entry || !block) c->Fail(kStatusInternal, 0);
  ValueNumbering& records = *c->valueNumbering;
  float values[4];
  bool undefined[4];
  bool anyUndefined = false;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    // The policy is per channel: 0 leaves it undefined, 2 gives 1.0 and other values give 0.0. A
    // policy of 1, 1, 1, 2 thus yields (0, 0, 0, 1).
    undefined[ch] = defaultPolicy[ch] == 0;
    anyUndefined = anyUndefined || undefined[ch];
    values[ch] = defaultPolicy[ch] == 2 ? 1.0f : 0.0f;
  }
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, c);
  SetSourceLiteralFloat(mov, this, 1, values[0], values[1], values[2], values[3]);
  defaultValueInst = mov;
  // The literal's own value record, for readers that look it up. Its block
  // lists it, also when the walk has left that block, so that the
  // session's end finds the stack and empties it with the arena.
  if (VRegInfo* literal = mov->GetOperandReg(1); literal && literal->StackDepth() == 0) {
    if (IRInst* def = FirstDef(literal)) def->block->RecordDef(literal, records.MakeRecord(def, c));
  }
  // Undefined channels are not written by the move, so it is tied to an IrUndefined result. That
  // one is declared in the entry block, while the move goes to the block that asked.
  if (anyUndefined) {
    VRegInfo* undef = FreshTemporary(c);
    IRInst* u = Make(c, IrOp::IrUndefined, undef, kWriteAll, {});
    entry->InsertDeclaration(u);
    entry->RecordDef(undef, records.MakeRecord(u, c));
    mov->SetPredicate(u, false, c);
  }
  VRegInfo* result = FreshTemporary(c);
  mov->ops[0].reg = result;
  uint32_t mask = kWriteAll;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    // A 1 in byte ch keeps the channel: if only y is undefined, bit 8 is set.
    if (undefined[ch]) mask |= 1u << (8 * ch);
  }
  mov->ops[0].swizzle = mask;
  result->AddDef(mov, c);
  result->StampResultLocation(mov);
  block->InsertDeclaration(mov);
  CurrentValue* record = records.MakeRecord(mov, c);
  block->RecordDef(result, record);
  return record;
}

}  // namespace orv::sc
