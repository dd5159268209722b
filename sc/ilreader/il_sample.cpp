/*
 * Turns one IL sampling instruction into IR appended to a block. The tokens are read first. The
 * sampling row then decides the sources, the sampler state and the opcode. Each source is copied
 * into a temporary, so later steps can rewrite coordinate channels in place before the fetch reads
 * them. The fetch writes the destination directly, unless its result first needs scaling, a layer
 * check or a LOD clamp; then it goes through a temporary and a move. Errors end the compile
 * through calls that are relied on not to return.
 */
#include "sc/ilreader/il_sample.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_operand_translation.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

// Sampling-row flags.
constexpr uint32_t kNoThirdOffset = 0x0001, kBiasOrLod = 0x0002, kGradients = 0x0004, kSeparateSampler = 0x0020,
                   kCompare = 0x0040, kCompareToZ = 0x0080, kCompareToW = 0x0100, kLod = 0x0200,
                   kLodXToW = 0x0400, kLodWToW = 0x0800, kOffsetSource = 0x1000, kNoSamplerOperand = 0x2000,
                   kGatherFromToken = 0x4000;

// Opcode-token bits. 31 and 30 announce the extended and offset words. 24 and 25 clear
// kFieldUnnormalized and kFieldFilter in the joint form, and 25 also selects the explicit LOD
// fetch for bias-or-LOD rows.
constexpr uint32_t kBit24 = 1u << 24, kBit25 = 1u << 25, kBit30 = 1u << 30, kBit31 = 1u << 31;
constexpr uint32_t kChipFlagCubeArrayInZ = 1u << 30;
constexpr uint32_t kKindSampleReturnCode = 120;
constexpr uint32_t kDescriptorZero = 0, kDescriptorResult = 4;
// Descriptors of IL sources 0-5.
constexpr std::array<uint32_t, 6> kSourceDescriptors = {5, 10, 14, 15, 16, 17};

constexpr uint32_t kIlTexldms = 96, kIlLoad = 134, kIlGetLod = 201, kIlLoadFptr = 351;

// Sampler-state fields from the extended token's 3-bit groups: {field, bit}.
constexpr std::array<std::array<uint32_t, 2>, 6> kTokenFields = {{
    {0, 0}, {1, 3}, {2, 12}, {5, 6}, {6, 9}, {3, 15},
}};
// kFieldOffset is the first of three consecutive fields, 12 to 14, one per offset component.
constexpr uint32_t kFieldLodSelect = 8, kFieldUnnormalized = 9, kFieldFilter = 7, kFieldExtra = 11,
                   kFieldOffset = 12;

// Must not return: callers dereference a null-checked row or index fixed arrays straight after it.
[[noreturn]] void Fail(const CFG* cfg) { cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition)); }

}  // namespace

// Completes `inst` with the destination named by `descriptor` and appends it. With `residency`
// set, it also copies one channel of that destination into the sample-return-code register.
// Operand 0 must still be unset, because the translation fills it in.
void WriteSampleDestination(IlBuildState& state, ILReader& reader, uint32_t descriptor, IRInst* inst, bool residency,
                      Block* block) {
  const TranslatedOperand out =
      TranslateOperand(state, reader, descriptor, false, inst, 0, kWriteAll, false, block);
  AppendInst(state, inst, block);
  if (residency) {
    // Finds the first channel the instruction really writes, since a masked-off channel would not
    // hold the code. Only channels 0 to 2 are tested; the search ends on 3 when none of them is
    // written.
    uint32_t first = 0;
    while (first < 3 && inst->GetWriteMaskByte(first) != kMaskWrite) ++first;
    IRInst* code = NewIRInst(IrProjection, state.cfg->compiler);
    code->SetOperandNumKindRaw(0, 0, kKindSampleReturnCode);
    code->ops[0].swizzle = kWriteAll;
    IlTempEmitter::Reg(code, 1, inst->ops[0].number, Rep(first), inst->ops[0].kind);
    AppendInst(state, code, block);
  }
  // The instructions that finish the destination operand come after the code copy, so the copy
  // reads the register as `inst` left it.
  if (out.first) AppendInst(state, out.first, block);
  if (out.second) AppendInst(state, out.second, block);
}

// Stands in for a fetch that must not be issued. The sample-return-code register is not written on
// this path.
void WriteZeroResult(IlBuildState& state, ILReader& reader, Block* block) {
  IRInst* mov = NewIRInst(IrMovFloat, state.cfg->compiler);
  SetSourceLiteralFloat(mov, state.cfg, 1, 0.0f, 0.0f, 0.0f, 0.0f);
  WriteSampleDestination(state, reader, kDescriptorZero, mov, false, block);
}

// `k` must be below 6, the size of the descriptor table; the caller checks its source count
// beforehand.
void CopySourceToTemp(IlBuildState& state, ILReader& reader, uint32_t k, int32_t temp, Block* block) {
  IRInst* mov = NewIRInst(IrMovFloat, state.cfg->compiler);
  mov->SetOperandNumKindRaw(0, temp, 0);
  mov->ops[0].swizzle = kWriteAll;
  TranslateOperand(state, reader, kSourceDescriptors[k], true, mov, 1, kIdentitySwizzle, false, block);
  AppendInst(state, mov, block);
}

namespace {

// Load opcodes are class 1 whatever `kind` says. For the others, kind 1 gives 0, kind 2 gives 1,
// and anything else, including 0, gives 2.
uint32_t ResourceClass(uint32_t irOpcode, uint32_t kind) {
  if (irOpcode == IrFetchMultiSample || irOpcode == IrFetchLoad || irOpcode == IrFetchLoadExt ||
      irOpcode == IrFetchLoadFptr || irOpcode == IrFetchLoadFptrExt)
    return 1;
  return kind == 1 ? 0 : kind == 2 ? 1 : 2;
}

// The registers the sample reads, by role; -1... are temporaries, so
// presence is kept apart.
struct Operands {
  int32_t coord = 0;
  // These pointers refer to the temporaries array in TranslateSampleOp and are valid only while
  // that call runs. Null means the row has no such operand.
  const int32_t* compare = nullptr;
  const int32_t* lod = nullptr;
  // Points at two consecutive entries, one for each gradient source.
  const int32_t* gradients = nullptr;
  const int32_t* offset = nullptr;
  const int32_t* resource = nullptr;
  const int32_t* sampler = nullptr;
};

}  // namespace

// The optional words follow the opcode in a fixed order, and an absent one takes no space. With
// bit 31 clear and bit 30 set, the offset word is token 1 rather than 2. Reordering the calls
// below would assign words to the wrong fields. An announced word that is not there fails as
// damaged input.
IlSampleTokens ReadSampleTokens(ILReader& reader) {
  IlSampleTokens t;
  t.opcode = *reader.TokenAt(0);
  uint32_t at = 1;
  auto next = [&](bool present, bool& has, uint32_t& word) {
    if (!present) return;
    const uint32_t* w = reader.TokenAt(at++);
    if (!w) reader.FailDamaged();
    has = true;
    word = *w;
  };
  next((t.opcode & kBit31) != 0, t.hasExtended, t.extended);
  next((t.opcode & kBit30) != 0, t.hasOffset, t.offset);
  next(IlHasExtendedResourceForm(t.opcode) != 0, t.hasDimension, t.dimension);
  next(reader.HasOffsetWord(), t.hasTexelOffset, t.texelOffset);
  return t;
}

// Resets the whole descriptor, then fills fields 0 to 9; an instruction without a descriptor is
// left alone.
void BuildDefaultSamplerState(IRInst* fetch, uint32_t samplerId) {
  SamplerDescriptor* s = fetch->sampler;
  if (!s) return;
  *s = SamplerDescriptor{};
  constexpr std::array<uint16_t, 10> kDefaults = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1};
  for (uint32_t k = 0; k < kDefaults.size(); ++k) s->fields[k] = kDefaults[k];
  s->samplerId = samplerId;
}

// Applies layers in order, later ones winning: defaults, then the joint-form token fields, then
// the texel-offset word, then LOD selection. Separate samplers skip the token layer because their
// extended word has another layout.
void BuildSamplerState(IRInst* fetch, const IlSampleTokens& t, uint32_t flags, uint32_t samplerId) {
  SamplerDescriptor* s = fetch->sampler;
  if (!s) return;
  BuildDefaultSamplerState(fetch, samplerId);
  const bool separate = (flags & kSeparateSampler) != 0;
  if (!separate) {
    if (t.hasExtended) {
      // The six groups cover bits 0 to 17 without gaps but not in field order: bits 12-14 go to
      // field 2 and bits 6-8 to field 5. Field 4 has no group and keeps its default of 7.
      for (const auto& f : kTokenFields)
        s->fields[f[0]] = static_cast<uint16_t>(IlSamplerFieldCode(t.extended >> f[1] & 7));
      s->fields[kFieldExtra] = static_cast<uint16_t>(t.extended >> 18 & 0x7F);
    }
    // One byte per component, stored without sign extension: 0x00FE0102 gives 2, 1 and 254. Rows
    // with kNoThirdOffset leave the third field as it was.
    if (t.hasOffset)
      for (uint32_t b = 0; b < 3; ++b)
        if (b < 2 || !(flags & kNoThirdOffset))
          s->fields[kFieldOffset + b] = static_cast<uint16_t>(t.offset >> (8 * b) & 0xFF);
    s->fields[kFieldUnnormalized] = (t.opcode & kBit24) ? 0 : 1;
    s->fields[kFieldFilter] = (t.opcode & kBit25) ? 0 : 1;
  }
  // Replaces all three offsets, even for rows with kNoThirdOffset.
  if (t.hasTexelOffset)
    for (uint32_t b = 0; b < 3; ++b)
      s->fields[kFieldOffset + b] = static_cast<uint16_t>(t.texelOffset >> (8 * b) & 0xFF);
  if (flags & kBiasOrLod) s->fields[kFieldLodSelect] = 1;
}

// Translates one sampling instruction. In the plain form the resource and sampler ids are known
// here; in the extended form they are indexed from registers by two additional sources.
void TranslateSampleOp(IlBuildState& state, ILReader& reader, IlResourceTable& resources, Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const IlSampleTokens tk = ReadSampleTokens(reader);
  const uint32_t il = tk.opcode & 0xFFFF;
  const IlSampleRow* row = FindSampleRow(il);
  if (!row || il >= kIlOpcodeRowCount) Fail(cfg);
  const uint32_t flags = row->flags;
  const bool separate = (flags & kSeparateSampler) != 0;
  const int32_t tokenResource = chip->GetResourceIdFromToken(separate ? 1 : 0, tk.opcode);
  int32_t samplerId = chip->GetSamplerIdFromToken(separate ? 1 : 0, tk.opcode);
  int32_t resourceId = tokenResource;
  uint32_t sourceCount = IlShapeSources(IlModelRow(*chip, il).shape);
  const bool extended = tk.hasDimension;
  IlResourceRecord* record = nullptr;

  if (extended) {
    sourceCount += 2;
    // The ids are known only at run time, so every one of the 16 sampler slots and 256 resources
    // has to count as used.
    if (chip->SupportsScalarBackEnd()) {
      if (separate)
        for (uint32_t s = 0; s < 16; ++s) HwLimits::MarkSamplerSlotUsed(s, c);
      for (uint32_t r = 0; r < 256; ++r) HwLimits::MarkResourceUsed(r, c);
    }
    // The reserved record is shared, so its dimension must be set from this instruction's own word
    // before it is read below.
    record = resources.ReservedResource();
    record->dimension = tk.dimension;
  } else {
    samplerId = AddStageValueB(cfg, samplerId);
    resourceId = CheckResourceId(cfg, resources, AddStageValueA(cfg, resourceId));
    // Leaves before any source is copied or any slot is marked as used. A flagged resource gives
    // zero regardless of the option; an undeclared one does so only with the option set.
    if (HwLimits::IsStageResourceFlagged(static_cast<uint32_t>(resourceId), c) ||
        (c->IsOption(Option::IgnoreUndeclaredResources) && !resources.IsDeclared(resourceId))) {
      WriteZeroResult(state, reader, block);
      return;
    }
    if (flags & kGatherFromToken) HwLimits::MarkResourceUsedHigh(static_cast<uint32_t>(resourceId), c);
    if (!(flags & kNoSamplerOperand)) HwLimits::MarkSamplerSlotUsed(static_cast<uint32_t>(samplerId), c);
    record = resources.Resource(resourceId);
  }
  const uint32_t d = record->dimension;

  uint32_t kind = record->kind, residency = 0, gather = 0;
  // Separate-sampler layout: bits 0-1 gather component, 2-3 kind (0 keeps the record's), 5-7
  // residency. 0x29 gives gather 1, kind 2 and residency 1.
  if (separate && tk.hasExtended) {
    if (const uint32_t k = tk.extended >> 2 & 3) kind = k;
    residency = tk.extended >> 5 & 7;
    if (flags & kGatherFromToken) gather = tk.extended & 3;
  }

  // Every source into a temporary of its own, by role.
  if (sourceCount > kSourceDescriptors.size()) Fail(cfg);
  std::array<int32_t, 6> temps{};
  for (uint32_t k = 0; k < sourceCount; ++k) {
    temps[k] = k == 0 ? state.NewTemp() : state.NewLongLivedTemp();
    CopySourceToTemp(state, reader, k, temps[k], block);
  }
  Operands ops;
  ops.coord = temps[0];
  uint32_t next = 1;
  // Hands out sources in operand order, so the calls below must stay in that order. A row whose
  // flags ask for more sources than its shape provides fails instead of reading an unused entry.
  auto take = [&](bool present, uint32_t count = 1) -> const int32_t* {
    if (!present) return nullptr;
    if (next + count > sourceCount) Fail(cfg);
    const int32_t* p = &temps[next];
    next += count;
    return p;
  };
  ops.compare = take(flags & kCompare);
  ops.lod = take(flags & (kBiasOrLod | kLod));
  ops.gradients = take(flags & kGradients, 2);
  ops.offset = take(flags & kOffsetSource);
  if (extended) {
    ops.resource = take(true);
    ops.sampler = take(!(separate && (flags & kNoSamplerOperand)));
  }

  IlTempEmitter emit(state, block);
  // A: the array index of a cube array in z of an extra source.
  bool hasA = false;
  int32_t a = 0;
  // Saves the array index from w now, because a compare or LOD value may be written over w further
  // down.
  if (d == 13 && !(chip->flagWord & kChipFlagCubeArrayInZ)) {
    hasA = true;
    a = state.NewTemp();
    IRInst* m = emit.Make(IrMovFloat, a, MaskOf(4));
    IlTempEmitter::Reg(m, 1, ops.coord, Rep(3));
    emit.Put(m);
  }
  // Treats a plain cube as a cube array with layer 0, which makes the fetch use the row's CA
  // opcode.
  if (d == 4 && c->IsOption(Option::CubemapToCubemapArrayBug8330) && il != kIlGetLod) {
    hasA = true;
    a = state.NewTemp();
    IRInst* m = emit.Make(IrMovFloat, a, MaskOf(4));
    emit.Int(m, 1, 0);
    emit.Put(m);
  }
  if (d == 4 || d == 12 || d == 13) {
    ExpandCubeCoordinates(emit, il, ops.coord, ops.gradients);
    if (!extended) chip->MarkOutputIndex(resourceId, 0);
    // Packs the array index and z into one value, w * 8 + z: index 3 with z of 2 gives 26. Where
    // the index is rounded, that comes first, since a fraction such as 2.6 would otherwise add
    // 20.8 and disturb the z part.
    if (d == 13 && (chip->flagWord & kChipFlagCubeArrayInZ)) {
      if (chip->HasFeatureP()) {
        IRInst* r = emit.Make(IrRoundNearestEven, ops.coord, MaskOf(8));
        IlTempEmitter::Reg(r, 1, ops.coord, Rep(3));
        emit.Put(r);
      }
      IRInst* mad = emit.Make(IrMulAddFloat, ops.coord, MaskOf(4));
      IlTempEmitter::Reg(mad, 1, ops.coord, Rep(3));
      emit.Float(mad, 2, 8.0f);
      IlTempEmitter::Reg(mad, 3, ops.coord, Rep(2));
      emit.Put(mad);
    }
  }
  if ((d == 8 || d == 9 || d == 10) && il != kIlTexldms && il != kIlLoad && il != kIlGetLod && il != kIlLoadFptr) {
    // The layer is in y for dimension 8 and in z for 9 and 10.
    const uint32_t ch = d == 8 ? 1 : 2;
    if (chip->RoundsArrayIndex()) {
      IRInst* r = emit.Make(IrRoundNearestEven, ops.coord, MaskOf(1u << ch));
      IlTempEmitter::Reg(r, 1, ops.coord, Rep(ch));
      emit.Put(r);
    }
    // Must follow the rounding: layer 3 becomes 3.5, which rounding afterwards would turn into 4.
    if (c->IsOption(Option::TexArrayBug5026Workaround)) {
      IRInst* add = emit.Make(IrAddFloat, ops.coord, MaskOf(1u << ch));
      IlTempEmitter::Reg(add, 1, ops.coord, Rep(ch));
      emit.Float(add, 2, 0.5f);
      emit.Put(add);
    }
  }
  // Extra operands into the coordinate.
  auto into = [&](uint32_t ch, const int32_t* reg, uint32_t from) {
    IRInst* m = emit.Make(IrMovFloat, ops.coord, MaskOf(1u << ch));
    IlTempEmitter::Reg(m, 1, *reg, Rep(from));
    emit.Put(m);
  };
  // These moves overwrite z and w, so they come after the cube and layer steps that still read
  // those channels. If several target w, the last one wins.
  if (ops.compare && (flags & kCompareToZ)) into(2, ops.compare, 0);
  if (ops.compare && (flags & kCompareToW)) into(3, ops.compare, 0);
  if (ops.lod && (flags & kLodWToW)) into(3, ops.lod, 3);
  if (ops.lod && (flags & kLodXToW)) into(3, ops.lod, 0);

  // A zero opcode in the row means the instruction does not exist in this form.
  uint32_t op = extended ? row->extOpcode : row->irOpcode;
  if (op == 0) Fail(cfg);
  const int32_t instResource = extended ? tokenResource : resourceId;
  IRInst* fetch = nullptr;
  // Loads from dimension 7 become buffer loads, which get no sampler state, gather component or
  // residency setting.
  if ((op == IrFetchLoad || op == IrFetchLoadExt) && d == 7) {
    fetch = NewIRInst(extended ? IrLdBufferExt : IrLdBuffer, c);
    fetch->SetResourceId(instResource);
    SetAuxValue(fetch, kIdentitySwizzle);
    IlTempEmitter::Reg(fetch, 1, ops.coord, kIdentitySwizzle);
    if (extended) BindDynamicResourceIndices(emit, fetch, *ops.resource, nullptr);
  } else {
    // The CA forms have no operands for dynamic resource and sampler
    // indexes: binding them would overwrite the coordinate and the index.
    if (hasA && extended) Fail(cfg);
    if (hasA) op = row->caOpcode;
    if ((flags & kBiasOrLod) && !separate && (tk.opcode & kBit25)) op = IrFetchTextureLOD;
    fetch = NewIRInst(op, c);
    fetch->SetResourceId(instResource);
    // Dimension 8 repeats its layer from y in z.
    IlTempEmitter::Reg(fetch, 1, ops.coord, d == 8 ? Swz(0, 1, 1, 3) : kIdentitySwizzle);
    if (hasA) IlTempEmitter::Reg(fetch, static_cast<uint32_t>(fetch->NumSources()), a, Rep(2));
    if (ops.gradients) {
      IlTempEmitter::Reg(fetch, 2, ops.gradients[0], kIdentitySwizzle);
      IlTempEmitter::Reg(fetch, 3, ops.gradients[1], kIdentitySwizzle);
    }
    if (ops.offset) {
      // Finds the offset's operand slot. The two index sources do not count, and neither do
      // compare and LOD values already moved into the coordinate. Coordinate, compare and offset
      // give 3 - 1 = 2, directly after the coordinate.
      const uint32_t base = sourceCount - (extended ? 2 : 0);
      const uint32_t n = base - ((flags & kCompare) ? 1 : 0) - ((flags & kLod) ? 1 : 0);
      IlTempEmitter::Reg(fetch, n, *ops.offset, kIdentitySwizzle);
    }
    if (extended) BindDynamicResourceIndices(emit, fetch, *ops.resource, ops.sampler);
    SetFetchResourceClass(fetch, ResourceClass(op, kind));
    SetFetchGatherComponent(fetch, gather);
    if (extended) fetch->OpWord(kWordFetchResource) = d;
    BuildSamplerState(fetch, tk, flags, static_cast<uint32_t>(samplerId));
    SetFetchResidency(fetch, residency);
    // With feature Q the first two result channels are taken in swapped order.
    if (il == kIlGetLod) SetAuxValue(fetch, chip->HasFeatureQ() ? Swz(1, 0, 5, 5) : Swz(0, 1, 5, 5));
  }

  // Only bits 0 and 2 ask for the return code, so a residency value of 2 writes none.
  const bool residencyCode = (residency & 5) != 0;
  const bool zeroLayers =
      c->IsOption(Option::ArraySampleFixup) && (op == IrFetchLoad || op == IrFetchLoadExt) && d >= 8 && d <= 10;
  const bool clampLod = il == kIlGetLod && c->IsOption(Option::GetLodBug7039Workaround);
  if (!record->mode && !zeroLayers && !clampLod) {
    WriteSampleDestination(state, reader, kDescriptorResult, fetch, residencyCode, block);
    return;
  }
  // Through a temporary that is scaled or range-checked before the move.
  const int32_t t = state.NewTemp();
  fetch->SetOperandNumKindRaw(0, t, 0);
  fetch->ops[0].swizzle = kWriteAll;
  emit.Put(fetch);
  if (record->mode) {
    IRInst* mul = emit.Make(IrMulFloat, t, kWriteAll);
    IlTempEmitter::Reg(mul, 1, t, kIdentitySwizzle);
    // The factor is passed as raw bits with the token's resource id, before any stage adjustment,
    // in the upper half: id 3 gives 196630.
    emit.Bits(mul, 2, static_cast<uint32_t>(tokenResource) * 65536u + 22u);
    emit.Put(mul);
  }
  if (zeroLayers) ZeroIfLayerOutOfRange(emit, t, ops.coord, instResource, d, extended ? 0 : -1);
  if (clampLod) ClampArrayLayer(emit, t, static_cast<int32_t>(samplerId), instResource);
  IRInst* move = NewIRInst(IrMovFloat, c);
  IlTempEmitter::Reg(move, 1, t, kIdentitySwizzle);
  if (residencyCode) {
    // The code comes from the fetch's own result.
    IRInst* code = NewIRInst(IrProjection, c);
    code->SetOperandNumKindRaw(0, 0, kKindSampleReturnCode);
    code->ops[0].swizzle = kWriteAll;
    IlTempEmitter::Reg(code, 1, t, Rep(0));
    emit.Put(code);
  }
  // Residency is false because the return code has already been emitted above; passing true would
  // write it a second time.
  WriteSampleDestination(state, reader, kDescriptorResult, move, false, block);
}

}  // namespace orv::sc
