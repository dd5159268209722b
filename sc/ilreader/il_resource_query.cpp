/*
 * Turns IL queries about resources, buffers, samples and input evaluation, and the buffer loads of
 * shader resources, into IR instructions in a block. Most translators read flags and an id from
 * the opcode token, look up the resource record, copy the IL sources to temporaries, emit the
 * query and finally write the IL destination. They read operands through the reader, so it must
 * still hold the instruction being translated. The chip's scalar back end selects different
 * opcodes and constant layouts. Some answers come from driver constant buffers, and the compile
 * fails if the chip reports none.
 */
#include "sc/ilreader/il_resource_query.h"

#include "analysis/il/il_tokens.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand_translation.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kBit24 = 1u << 24, kBit25 = 1u << 25, kBit26 = 1u << 26, kBit28 = 1u << 28, kBit31 = 1u << 31;
constexpr uint32_t kKindConstBuffer = 65;
constexpr uint32_t kKindSampleReturnCode = 120;
constexpr uint32_t kDescriptorAll = 0, kDescriptorResult = 4, kDescriptorSource0 = 5;
constexpr uint32_t kX = 1, kY = 2, kZ = 4, kW = 8;
constexpr uint32_t kInstFlagPrecise = 42;
constexpr uint32_t kIlEvalCentroid = 339, kIlEvalSampleIndex = 338, kIlSrvStructLoad = 261;

// The offset is all ones because this failure belongs to no particular program word.
// TranslateBufinfo also uses it when the division routine is missing or returns no quotient.
[[noreturn]] void FailNoDriverConstant(const CFG* cfg) { cfg->compiler->Fail(kStatusInternal, 0xFFFFFFFFu); }

// Keeps bits 16 to 23 alone, so ids run from 0 to 255 and the flags from bit 24 up don't leak in:
// 0x04050000 gives 5.
int32_t ControlByte(uint32_t token) { return static_cast<int32_t>(token >> 16 & 0xFF); }

// The extended token (bit 31) right after the opcode token, 0 without one.
uint32_t ExtendedToken(ILReader& reader) {
  const uint32_t token = *reader.TokenAt(0);
  // An absent token reads as 0, so callers can test single bits of the result without asking first
  // whether it was there.
  if (!(token & kBit31)) return 0;
  const uint32_t* w = reader.TokenAt(1);
  if (!w) reader.FailDamaged();
  return *w;
}

// `dest` := R `temp`, every channel, into the IL destination.
void MoveToDestination(IlBuildState& state, ILReader& reader, uint32_t descriptor, int32_t temp, Block* block) {
  // Made without a temporary as its target, because WriteSampleDestination supplies the target
  // from the IL operand. Going through a temporary lets callers convert or scale a result before
  // it is written.
  IRInst* move = NewIRInst(IrMovFloat, state.cfg->compiler);
  IlTempEmitter::Reg(move, 1, temp, kIdentitySwizzle);
  WriteSampleDestination(state, reader, descriptor, move, false, block);
}

// Converts in place, one instruction per set bit of `channels`. A value of 9 converts x and w and
// leaves y and z untouched.
void IntToFloat(IlTempEmitter& e, int32_t reg, uint32_t channels) {
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!(channels >> ch & 1)) continue;
    IRInst* cvt = e.Make(IrInt2F, reg, MaskOf(1u << ch));
    IlTempEmitter::Reg(cvt, 1, reg, Rep(ch));
    e.Put(cvt);
  }
}

// Writes the same integer to each channel in the mask. The instruction is returned so that a
// caller can use its target register as an operand, as the division in TranslateBufinfo does.
IRInst* MoveLiteral(IlTempEmitter& e, int32_t dst, uint32_t channels, int32_t value) {
  IRInst* m = e.Make(IrMovFloat, dst, MaskOf(channels));
  e.Int(m, 1, value);
  return e.Put(m);
}

// R `dest`.x := constant buffer `buffer`[R `address`.x], the rest 0.
void LoadConstantWord(IlTempEmitter& e, int32_t dest, int32_t address, int32_t buffer) {
  IRInst* load = e.Make(IrCbLoad, dest, MaskOf(kX));
  IlTempEmitter::Reg(load, 1, buffer, kIdentitySwizzle, kKindConstBuffer);
  IlTempEmitter::Reg(load, 2, address, Rep(0));
  e.Put(load);
  // Comes after the load and leaves x alone, so `dest` and `address` may be the same register, as
  // they are in TranslateSampleinfo.
  MoveLiteral(e, dest, kY | kZ | kW, 0);
}

}  // namespace

// The meaning of `word` depends on the back end: the scalar path uses it as the write mask of a
// constant buffer load, the other path as the auxiliary value of a buffer load that writes all
// channels. Callers must therefore choose it by the same chip test. `dest` may equal `source`.
void LoadDriverVector(IlTempEmitter& e, int32_t dest, int32_t source, int32_t bufferId, uint32_t word) {
  if (bufferId < 0) FailNoDriverConstant(e.Cfg());
  if (e.Cfg()->compiler->chip->SupportsScalarBackEnd()) {
    IRInst* load = e.Make(IrCbLoad, dest, word);
    IlTempEmitter::Reg(load, 1, bufferId, kIdentitySwizzle, kKindConstBuffer);
    IlTempEmitter::Reg(load, 2, source, Rep(0));
    e.Put(load);
    return;
  }
  IRInst* load = e.Make(IrLdBuffer, dest, kWriteAll);
  IlTempEmitter::Reg(load, 1, source, Rep(0));
  load->SetResourceId(bufferId);
  SetAuxValue(load, word);
  e.Put(load);
}

// Looks up a vector in two steps. The first load fetches a count and a base for the chosen dword;
// the second reads the other buffer at base + index. An index not below the count uses 0 instead.
// With base 6 and count 4, index 2 reads entry 8, while index 5 reads entry 0.
void LoadOffsetDriverConstants(IlTempEmitter& e, int32_t dest, int32_t source, bool flag, int32_t value,
                               int32_t offsetReg) {
  Compiler* c = e.Cfg()->compiler;
  HwLimits* chip = c->chip;
  int32_t dword = -1;
  const int32_t id = chip->GetDriverConst1(&dword, c);
  const int32_t positions = chip->GetDriverConst2(c);
  if (id < 0 || positions < 0) FailNoDriverConstant(e.Cfg());
  // With the flag set, the chip's own dword is used and `value` is ignored; otherwise `value` is
  // the caller's dword.
  const int32_t word = flag ? dword : value;
  const int32_t t = e.Temp(), u = e.Temp();
  // A negative register means no run-time offset. Zero is a valid register number, so it can't
  // serve as that sign.
  if (offsetReg >= 0) {
    IRInst* add = e.Make(IrAddInt, t, MaskOf(kX));
    IlTempEmitter::Reg(add, 1, offsetReg, Rep(0));
    e.Int(add, 2, word);
    e.Put(add);
  } else {
    MoveLiteral(e, t, kX, word);
  }
  const bool scalar = chip->SupportsScalarBackEnd();
  // The register holding the dword address is reused for the fetched count and base.
  LoadDriverVector(e, t, t, id, scalar ? 0x01010000u : 0x05020500u);
  // The index is copied because the base is added to it, while the range test still needs the
  // original in `source`.
  IRInst* index = e.Make(IrMovFloat, u, MaskOf(kX));
  IlTempEmitter::Reg(index, 1, source, Rep(0));
  e.Put(index);
  auto addBase = [&] {
    IRInst* add = e.Make(IrAddInt, u, MaskOf(kX));
    // The count is in x on both back ends, but the base is in y on the scalar one and in z on the
    // other.
    IlTempEmitter::Reg(add, 1, t, Rep(scalar ? 1 : 2));
    IlTempEmitter::Reg(add, 2, u, Rep(0));
    e.Put(add);
  };
  auto inRange = [&] {
    // An unsigned comparison, so a negative index counts as very large and fails the test.
    IRInst* gt = e.Make(IrSetGTUint, t, MaskOf(kX));
    IlTempEmitter::Reg(gt, 1, t, Rep(0));
    IlTempEmitter::Reg(gt, 2, source, Rep(0));
    e.Put(gt);
  };
  // The order changes just the emitted sequence, not the result: the range test overwrites t.x,
  // and the base is read from another channel.
  if (scalar) addBase(), inRange();
  else inRange(), addBase();
  IRInst* sel = e.Make(scalar ? IrCndEFloat : IrCndE, u, MaskOf(kX));
  IlTempEmitter::Reg(sel, 1, t, Rep(0));
  e.Int(sel, 2, 0);
  IlTempEmitter::Reg(sel, 3, u, Rep(0));
  e.Put(sel);
  // `dest` is first written here, after the last read of `source`, so both may be one register.
  // TranslateEvaluation relies on that.
  LoadDriverVector(e, dest, u, positions, scalar ? 0x01010000u : 0x05050100u);
  if (scalar) MoveLiteral(e, dest, kZ | kW, 0);
}

void TranslateResinfo(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const IlSampleTokens tk = ReadSampleTokens(reader);
  // Decides whether the integers from the query are kept or converted to float at the end.
  const bool unsignedResult = (tk.opcode >> 24 & 0xF) == 1;
  const bool uav = tk.hasExtended && (tk.extended & 0x10);
  const bool extended = tk.hasDimension;
  int32_t id = ControlByte(tk.opcode);
  uint32_t dimension = 0;
  if (uav) {
    if (!extended) {
      const IlUavRecord* record = resources.Uav(CheckUavId(cfg, resources, id));
      // The early returns for undeclared resources come before any source is copied, so just the
      // zero result is emitted.
      if (record->kind == 0) return WriteZeroResult(state, reader, block);
      dimension = record->dimension;
    }
  } else if (!extended) {
    id = CheckResourceId(cfg, resources, AddStageValueA(cfg, id));
    if (!resources.IsDeclared(id)) return WriteZeroResult(state, reader, block);
    dimension = resources.Resource(id)->dimension;
  }
  if (extended) {
    // A resource chosen at run time has no single declaration to ask, so the dimension comes from
    // the instruction and is noted in the reserved record.
    dimension = tk.dimension;
    if (uav) resources.ReservedUav()->dimension = dimension;
    else resources.ReservedResource()->dimension = dimension;
  }
  // The extended form has two more sources than the opcode's shape tells, the same two that the
  // decoder added for bit 28.
  const uint32_t sources = IlShapeSources(IlModelRow(*c->chip, tk.opcode & 0xFFFF).shape) + (extended ? 2 : 0);
  int32_t temps[6] = {};
  // Checked before the loop, as temps has six entries and temps[0] is used below without a further
  // test.
  if (sources == 0 || sources > 6) c->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
  for (uint32_t k = 0; k < sources; ++k) {
    temps[k] = state.NewLongLivedTemp();
    CopySourceToTemp(state, reader, k, temps[k], block);
  }
  IlTempEmitter e(state, block);
  const int32_t r = state.NewTemp();
  IRInst* query = e.Make(extended ? IrGetResourceEXT : IrGetResource, r, kWriteAll);
  IlTempEmitter::Reg(query, 1, temps[0], kIdentitySwizzle);
  query->SetResourceId(id);
  uint32_t swizzle = kIdentitySwizzle;
  // Replaces the second swizzle byte, the one for y, and the next line does the same for z. Which
  // channel is affected depends on how many sizes the dimension has.
  if (dimension == 1) swizzle = (swizzle & ~0xFF00u) | 5u << 8;
  if (dimension == 2 || dimension == 5) swizzle = (swizzle & ~0xFF0000u) | 5u << 16;
  SetAuxValue(query, swizzle);
  if (extended) {
    query->OpWord(kWordFetchResource) = dimension;
    // The resource register is the last source.
    BindDynamicResourceIndices(e, query, temps[sources - 1], nullptr);
  }
  e.Put(query);
  // Corrects the array size, which is in y for dimension 8 and in z for 9 and 10. This has to run
  // before the conversion to float, since the tests are made on integers.
  if (c->IsOption(Option::ArraySampleFixup) && !uav && dimension >= 8 && dimension <= 10) {
    const uint32_t ch = dimension == 8 ? 1 : 2;
    // A size of 0 becomes 1 first. The level test below comes second so that its 0 is final.
    IRInst* one = e.Make(IrCndEInt, r, MaskOf(1u << ch));
    IlTempEmitter::Reg(one, 1, r, Rep(ch));
    e.Int(one, 2, 1);
    IlTempEmitter::Reg(one, 3, r, Rep(ch));
    e.Put(one);
    // Compares w of the result with the first source. With w = 5, a source of 2 keeps the size,
    // while 7 sets it to 0. temps[0] is overwritten, which is allowed because the query has
    // already read it.
    IRInst* gt = e.Make(IrSetGTUint, temps[0], MaskOf(kX));
    IlTempEmitter::Reg(gt, 1, r, Rep(3));
    IlTempEmitter::Reg(gt, 2, temps[0], Rep(0));
    e.Put(gt);
    IRInst* zero = e.Make(IrCndEInt, r, MaskOf(1u << ch));
    IlTempEmitter::Reg(zero, 1, temps[0], Rep(0));
    e.Int(zero, 2, 0);
    IlTempEmitter::Reg(zero, 3, r, Rep(ch));
    e.Put(zero);
  }
  if (!unsignedResult) {
    // Dimension 1 converts x and w; 2, 5 and 8 convert x, y and w; the others convert all four.
    const uint32_t channels = dimension == 1 ? (kX | kW)
                              : (dimension == 2 || dimension == 5 || dimension == 8) ? (kX | kY | kW)
                                                                                    : 0xF;
    IntToFloat(e, r, channels);
  }
  MoveToDestination(state, reader, kDescriptorAll, r, block);
}

// Obtains the count in one of three ways: from the driver dword when bit 24 is set, from word 0 of
// the driver buffer on the scalar back end, or by a query on the resource itself. Each leaves it
// in t.x, so the conversion and the final move are shared.
void TranslateSampleinfo(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const IlSampleTokens tk = ReadSampleTokens(reader);
  const bool extended = (tk.opcode & kBit26) != 0;
  int32_t id = ControlByte(tk.opcode);
  int32_t resourceReg = 0;
  if (extended) {
    resourceReg = state.NewLongLivedTemp();
    CopySourceToTemp(state, reader, 0, resourceReg, block);
  } else {
    id = CheckResourceId(cfg, resources, AddStageValueA(cfg, id));
  }
  IlTempEmitter e(state, block);
  const int32_t t = state.NewTemp();
  const bool scalar = chip->SupportsScalarBackEnd();
  if (tk.opcode & kBit24) {
    // The render target's sample count from the driver constants.
    int32_t dword = -1;
    const int32_t buffer = chip->GetDriverConst1(&dword, c);
    if (buffer < 0) FailNoDriverConstant(cfg);
    // The dword number goes into t.x as the address, and the load then replaces it with the value
    // found there.
    MoveLiteral(e, t, kX, dword);
    if (scalar) LoadConstantWord(e, t, t, buffer);
    else LoadDriverVector(e, t, t, buffer, 0x05050500u);
  } else if (scalar) {
    // Word 0 of the driver buffer, whatever dword the chip reports.
    int32_t dword = -1;
    const int32_t buffer = chip->GetDriverConst1(&dword, c);
    if (buffer < 0) FailNoDriverConstant(cfg);
    MoveLiteral(e, t, kX, 0);
    LoadConstantWord(e, t, t, buffer);
  } else {
    // Tested on this path alone, because the two paths above read driver constants and never use
    // the resource record.
    if (!extended && !resources.IsDeclared(id)) return WriteZeroResult(state, reader, block);
    IRInst* info = e.Make(extended ? IrGetSampleInfoExt : IrGetSampleInfo, t, kWriteAll);
    SetAuxValue(info, 0x05050503u);
    info->SetResourceId(id);
    if (extended) {
      info->OpWord(kWordFetchResource) = tk.dimension;
      resources.ReservedResource()->dimension = tk.dimension;
      BindDynamicResourceIndices(e, info, resourceReg, nullptr);
    }
    e.Put(info);
  }
  // With bit 25 set the count stays an integer. Otherwise x alone is converted, as it is the
  // channel holding the count.
  if (!(tk.opcode & kBit25)) IntToFloat(e, t, kX);
  MoveToDestination(state, reader, kDescriptorAll, t, block);
}

void TranslateSamplepos(IlBuildState& state, ILReader& reader, Block* block) {
  const uint32_t token = *reader.TokenAt(0);
  const int32_t index = state.NewLongLivedTemp();
  CopySourceToTemp(state, reader, 0, index, block);
  // Stays -1 without bit 26, which tells LoadOffsetDriverConstants to add nothing to the id.
  int32_t resourceReg = -1;
  if (token & kBit26) {
    resourceReg = state.NewLongLivedTemp();
    CopySourceToTemp(state, reader, 1, resourceReg, block);
  }
  IlTempEmitter e(state, block);
  const int32_t t = state.NewTemp();
  // The resource id serves as the dword to look up. In the extended form the run-time resource
  // index is added to it, so id 3 with index 2 looks up dword 5.
  LoadOffsetDriverConstants(e, t, index, false, ControlByte(token), resourceReg);
  MoveToDestination(state, reader, kDescriptorAll, t, block);
}

void TranslateBufinfo(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const uint32_t token = *reader.TokenAt(0);
  // The extended token is read just when bit 31 announces it; without it the query is for a plain
  // resource.
  const bool uav = (token & kBit31) && (ExtendedToken(reader) & 0x10);
  const bool extended = (token & kBit28) != 0;
  int32_t id = ControlByte(token);
  uint32_t stride = 0;
  bool raw = false, structured = false;
  if (uav) {
    const IlUavRecord* record = resources.Uav(CheckUavId(cfg, resources, id));
    raw = record->kind == 1;
    structured = record->kind == 2;
    stride = record->strideDwords;
  } else {
    const IlResourceRecord* record = resources.Resource(CheckResourceId(cfg, resources, id));
    raw = record->samplerClass == 1;
    structured = record->samplerClass == 2;
    stride = record->strideDwords;
  }
  int32_t resourceReg = 0;
  if (extended) {
    resourceReg = state.NewLongLivedTemp();
    CopySourceToTemp(state, reader, 0, resourceReg, block);
  }
  IlTempEmitter e(state, block);
  // Created without a target because the two back ends differ: the scalar one writes the IL
  // destination directly, the other fills operand 0 with a temporary so that the result can be
  // scaled.
  IRInst* info = NewIRInst(extended ? IrGetBufferInfoExt : IrGetBufferInfo, c);
  info->SetResourceId(id);
  if (extended) BindDynamicResourceIndices(e, info, resourceReg, nullptr);
  if (c->chip->SupportsScalarBackEnd())
    return WriteSampleDestination(state, reader, kDescriptorAll, info, false, block);
  const int32_t t = state.NewTemp();
  info->SetOperandNumKindRaw(0, t, 0);
  info->ops[0].swizzle = kWriteAll;
  SetAuxValue(info, 0);
  e.Put(info);
  int32_t result = t;
  if (raw) {
    // A raw buffer's size is multiplied by four, turning dwords into bytes: 16 becomes 64.
    IRInst* bytes = e.Make(IrLshlInt, t, kWriteAll);
    IlTempEmitter::Reg(bytes, 1, t, kIdentitySwizzle);
    e.Int(bytes, 2, 2);
    e.Put(bytes);
  } else if (structured) {
    // The division routines are optional in the CFG, so both pointers are tested before the call.
    if (!cfg->divide || !cfg->divide->udivmod) FailNoDriverConstant(cfg);
    const int32_t s = state.NewTemp();
    IRInst* divisor = MoveLiteral(e, s, 0xF, static_cast<int32_t>(stride));
    // Divides the size in dwords by the stride in dwords to get the number of elements: 64 dwords
    // with stride 4 give 16. The quotient has a register of its own, which replaces t as the
    // result.
    const DivideResult q = cfg->divide->udivmod(cfg, block, info->ops[0].reg, Rep(0), divisor->ops[0].reg, Rep(0));
    if (!q.quotient) FailNoDriverConstant(cfg);
    result = q.quotient->Number();
  }
  MoveToDestination(state, reader, kDescriptorAll, result, block);
}

void TranslateEvaluation(IlBuildState& state, ILReader& reader, Block* block) {
  Compiler* c = state.cfg->compiler;
  const uint32_t il = reader.CurrentOpcode();
  // An input chosen at run time has no one declaration whose interpolation
  // could be redone: refused, never evaluated at another input.
  const uint32_t* input = reader.SourceGroup(0);
  if (input && il::IlRelativeMode(input[0]) != il::kIlRelNone) FailTranslation(state.cfg);
  IlTempEmitter e(state, block);
  int32_t second = 0;
  const bool hasSecond = il != kIlEvalCentroid;
  if (hasSecond) {
    second = state.NewTemp();
    CopySourceToTemp(state, reader, 1, second, block);
    // Turns the sample index into a position before it is used as the second operand. The flag
    // selects the chip's own dword, so the 0 passed as value has no effect.
    if (il == kIlEvalSampleIndex) LoadOffsetDriverConstants(e, second, second, true, 0, -1);
  }
  const int32_t t = state.NewTemp();
  IRInst* eval = e.Make(il == kIlEvalCentroid ? IrEvalCentroid : IrEvalSnapped, t, kWriteAll);
  // The input is used as the operand directly, not through a temporary as other sources are,
  // because evaluation needs the input itself and not a value already read from it.
  TranslateOperand(state, reader, kDescriptorSource0, true, eval, 1, kIdentitySwizzle, false, block);
  if (hasSecond) IlTempEmitter::Reg(eval, 2, second, kIdentitySwizzle);
  e.Put(eval);
  c->chip->PushOutputRecord(eval->id);
  MoveToDestination(state, reader, kDescriptorAll, t, block);
}

// Both loads end in a single address. Raw loads shift the byte address to dwords. Structured loads
// pass index and offset separately on the scalar back end and combine them into one dword address
// on the other.
void TranslateSrvLoad(IlBuildState& state, ILReader& reader, IlResourceTable& resources, uint32_t preciseMask,
                      Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const uint32_t token = *reader.TokenAt(0);
  const bool extended = (token & kBit28) != 0;
  const bool structuredLoad = (token & 0xFFFF) == kIlSrvStructLoad;
  int32_t id = ControlByte(token);
  uint32_t stride = 0;
  if (extended) {
    // The first record from the id upward that has a stride.
    for (int32_t k = id; k < resources.ResourceLimit(); ++k)
      if (const uint32_t s = resources.Resource(k)->strideDwords) {
        stride = s;
        break;
      }
  } else {
    id = CheckResourceId(cfg, resources, AddStageValueA(cfg, id));
    if (!resources.IsDeclared(id)) return WriteZeroResult(state, reader, block);
    // The stride is in dwords and is used just by the structured load on the non-scalar back end.
    stride = resources.Resource(id)->strideDwords;
  }
  const bool scalar = c->chip->SupportsScalarBackEnd();
  IlTempEmitter e(state, block);
  const int32_t address = state.NewLongLivedTemp();
  CopySourceToTemp(state, reader, 0, address, block);
  int32_t resourceReg = 0;
  if (extended) {
    resourceReg = state.NewLongLivedTemp();
    CopySourceToTemp(state, reader, 1, resourceReg, block);
  }
  const int32_t t = state.NewLongLivedTemp();
  auto dwords = [&] {
    // Byte address to dword address: 20 becomes 5. It writes every channel, so it has to come
    // before anything that sets t.x.
    IRInst* shr = e.Make(IrLshrInt, t, kWriteAll);
    IlTempEmitter::Reg(shr, 1, address, kIdentitySwizzle);
    e.Int(shr, 2, 2);
    e.Put(shr);
  };
  if (!structuredLoad) {
    dwords();
  } else if (scalar) {
    // Index and byte offset stay apart and unshifted, as this load takes both and needs no
    // multiplication here.
    IRInst* m = e.Make(IrMovFloat, t, MaskOf(kX | kY));
    IlTempEmitter::Reg(m, 1, address, kIdentitySwizzle);
    e.Put(m);
  } else {
    dwords();
    // Reads the unshifted index from `address` and overwrites the shifted x. With index 3, byte
    // offset 8 and stride 4, t.x is 12 and t.y is 2, so the sum below gives dword 14.
    IRInst* mul = e.Make(IrMulLowInt, t, MaskOf(kX));
    IlTempEmitter::Reg(mul, 1, address, Rep(0));
    e.Int(mul, 2, static_cast<int32_t>(stride));
    e.Put(mul);
    IRInst* add = e.Make(IrAddInt, t, kWriteAll);
    IlTempEmitter::Reg(add, 1, t, Rep(0));
    IlTempEmitter::Reg(add, 2, t, Rep(1));
    e.Put(add);
  }
  // The non-scalar back end uses the same load for raw and structured buffers, since the address
  // is already a plain dword number by now.
  uint32_t op = IrLdBuffer;
  if (scalar) op = structuredLoad ? IrLdSrvStructBufferZelvan : IrLdSrvBufferZelvan;
  if (extended) op = op == IrLdBuffer ? IrLdBufferExt : op == IrLdSrvBufferZelvan ? IrLdSrvBufferZelvanExt
                                                                                   : IrLdSrvStructBufferZelvanExt;
  IRInst* load = NewIRInst(op, c);
  // The structured scalar load needs x and y, the index and the offset. The others have their
  // whole address in x.
  IlTempEmitter::Reg(load, 1, t, structuredLoad && scalar ? Swz(0, 1, 1, 1) : Rep(0));
  load->SetResourceId(id);
  SetAuxValue(load, kIdentitySwizzle);
  // One flag covers the whole instruction, so any nonzero mask sets it, whichever channels were
  // marked.
  if (preciseMask) load->SetFlag(kInstFlagPrecise);
  if (extended) BindDynamicResourceIndices(e, load, resourceReg, nullptr);
  WriteSampleDestination(state, reader, kDescriptorResult, load, false, block);
}

// Takes no IL source: the operand is register 0 of a register kind set apart for this code.
void TranslateSampleReturnCode(IlBuildState& state, ILReader& reader, Block* block) {
  IRInst* code = NewIRInst(IrGetSampleReturnCode, state.cfg->compiler);
  IlTempEmitter::Reg(code, 1, 0, kIdentitySwizzle, kKindSampleReturnCode);
  WriteSampleDestination(state, reader, kDescriptorAll, code, false, block);
}

}  // namespace orv::sc
