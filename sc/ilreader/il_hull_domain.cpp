/*
 * Emits the IR that computes byte addresses of tessellation data and reads or writes registers of
 * 16 bytes there. The two layout builders put the per-patch base addresses into the first block
 * after the entry and record their temporaries in `state.tess`, where 0 means that a temporary
 * does not exist yet. The control-point and patch-constant reads build the layout on demand, add
 * point and register offsets to a base, and leave their instructions in a list the caller places.
 * Hull outputs work the same way in reverse, with stores in an epilogue list. `BuildPatchOffset`
 * writes straight into a block and, in one of its forms, needs the patch count of a layout built
 * earlier.
 */
#include "sc/ilreader/il_hull_domain.h"

#include <array>
#include <climits>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_expansion_divide.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/il_translate_steps.h"

namespace orv::sc {
namespace {

using enum IrOp;

// Channel bits (bit c: channel c).
constexpr uint32_t kX = 1, kY = 2, kZ = 4, kW = 8;
constexpr uint32_t kRegKindSystemInput = 34;
constexpr uint32_t kRegKindConstBuffer = 65;
constexpr uint32_t kRegKindG = 80;
constexpr uint32_t kRegKindLds = 90;
constexpr uint32_t kIlTypeOutput = 34, kIlTypeOutputControlPointId = 52;
constexpr int32_t kStageHull = 4, kStageDomain = 5;
// System input 0 carries the patch id: y in the hull shader, z in the domain shader.
constexpr uint32_t kHullPatchChannel = 1, kDomainPatchChannel = 2, kPatchBaseChannel = 3;
// Clears bit 31 of the patch id, so 0x80000005 becomes 5. It is applied only on chips with the
// descriptor flag.
constexpr int32_t kDomainPatchIdMask = 0x7FFFFFFF;
constexpr int32_t kRegisterBytes = 16;
// Per-patch bytes of the factor buffer by declared domain: (a + b) x 4.
struct FactorStride {
  int32_t a;
  int32_t b;
};
// Indexed by the declared domain, 0 to 2, giving 8, 16 and 24 bytes per patch.
constexpr std::array<FactorStride, 3> kFactorStrides = {{{1, 1}, {3, 1}, {4, 2}}};
// Four LDS reads fill a register, one per channel.
constexpr std::array<uint32_t, 4> kChannelBits = {kX, kY, kZ, kW};

// Appends the instructions it makes: to a block while translating (with
// the translation checks), or to a list the caller places.
struct Steps {
  // Set either `block` or `list`; the list wins if both are given. The state is held by reference
  // and has to outlive this object.
  IlBuildState& state;
  Block* block = nullptr;
  DList* list = nullptr;

  CFG* Cfg() const { return state.cfg; }
  Compiler* C() const { return state.cfg->compiler; }
  // Only creates the instruction. It belongs to no block or list until `Put`, which leaves room to
  // fill in the sources first.
  IRInst* Make(uint32_t opcode, int32_t result, uint32_t channels) const {
    return NewStepInst(C(), opcode, result, kRegKindTemp, MaskOfChannels(channels));
  }
  // Call this once the sources are set, because the block path hands the instruction to
  // `AppendInst` for its checks. Order of calls is order of execution.
  IRInst* Put(IRInst* inst) {
    if (list) list->PushBack(inst);
    else AppendInst(state, inst, block);
    return inst;
  }
  // The literal fills all four channels, so it reads the same whichever channel the instruction
  // uses.
  void Int(IRInst* inst, uint32_t i, int32_t v) const { SetSourceLiteralInt(inst, Cfg(), i, v, v, v, v); }

  // dst.x := a op b on registers (kind `R` unless given).
  struct Read {
    int32_t reg;
    uint32_t swizzle;
    uint32_t kind = kRegKindTemp;
  };
  // `dst` may also be one of the sources; address computations here often accumulate in a single
  // temporary that way.
  IRInst* Binary(uint32_t opcode, int32_t dst, Read a, Read b) {
    IRInst* inst = Make(opcode, dst, kX);
    ReadRegister(inst, 1, a.reg, a.kind, a.swizzle);
    ReadRegister(inst, 2, b.reg, b.kind, b.swizzle);
    return Put(inst);
  }
  IRInst* BinaryInt(uint32_t opcode, int32_t dst, Read a, int32_t literal) {
    IRInst* inst = Make(opcode, dst, kX);
    ReadRegister(inst, 1, a.reg, a.kind, a.swizzle);
    Int(inst, 2, literal);
    return Put(inst);
  }
  // Integers pass through this float move as well, as in `MoveInt`, so users rely on it copying
  // the bits unchanged.
  IRInst* Move(int32_t dst, uint32_t channels, Read a) {
    IRInst* inst = Make(IrMovFloat, dst, channels);
    ReadRegister(inst, 1, a.reg, a.kind, a.swizzle);
    return Put(inst);
  }
  IRInst* MoveInt(int32_t dst, uint32_t channels, int32_t literal) {
    IRInst* inst = Make(IrMovFloat, dst, channels);
    Int(inst, 1, literal);
    return Put(inst);
  }
  // The 24-bit form is used where the chip has it, so factors such as patch ids, strides and sizes
  // must fit in 24 bits.
  uint32_t MulOpcode() const { return C()->chip->HasMulInt24() ? IrMulInt24 : IrMulLowInt; }
  IRInst* Mul(int32_t dst, Read a, Read b) { return Binary(MulOpcode(), dst, a, b); }
  IRInst* MulInt(int32_t dst, Read a, int32_t literal) { return BinaryInt(MulOpcode(), dst, a, literal); }
  // A long-lived temporary := word `word` of the driver's buffer.
  int32_t LoadDriverWord(int32_t word) {
    // The load fills all four channels and the caller picks one through `Channel`. Nothing is
    // cached: each call emits another load into another temporary. A negative buffer id or word
    // number fails the translation before anything is emitted.
    HwLimits* chip = C()->chip;
    const int32_t cb = chip->GetDriverCbId(C());
    if (cb < 0 || word < 0) FailTranslation(Cfg());
    const int32_t t = state.NewLongLivedTemp();
    IRInst* load = NewStepInst(C(), IrCbLoad, t, kRegKindTemp, kWriteAll);
    ReadRegister(load, 1, cb, kRegKindConstBuffer, kIdentitySwizzle);
    Int(load, 2, word);
    Put(load);
    return t;
  }
};

// A channel number from the chip model; outside 0-3 it names no channel.
uint32_t Channel(CFG* cfg, int32_t channel) {
  if (channel < 0 || channel > 3) FailTranslation(cfg);
  return static_cast<uint32_t>(channel);
}

Steps::Read SystemInput(int32_t number, uint32_t channel) {
  return {number, Replicate(channel), kRegKindSystemInput};
}
Steps::Read X(int32_t reg) { return {reg, Replicate(0)}; }

// The first block after the entry: the layout is computed there once.
Block* LayoutBlock(CFG* cfg) {
  // `Successor(0)` needs a successor to exist, so the layout can be built only after the entry has
  // been linked to the block that follows it.
  if (!cfg->entry || cfg->entry->NumSuccessors() == 0) FailTranslation(cfg);
  return cfg->entry->Successor(0);
}

void EnsureLayout(IlBuildState& state) {
  // The builders do not test `built` themselves, so this guard keeps repeated reads from emitting
  // the layout twice. Any stage other than the domain shader gets the hull layout.
  if (state.tess.built) return;
  if (state.cfg->stage == kStageDomain) BuildDomainLdsLayout(state);
  else BuildHullLdsLayout(state);
}

// A register number's byte offset; a number from the stream whose offset
// does not fit fails the translation.
int32_t RegisterBytes(CFG* cfg, int64_t number) {
  // The product is taken in 64 bits so that the range test sees the true value: 134217727 gives
  // 2147483632 and fits, while 134217728 gives 2147483648 and fails.
  const int64_t bytes = number * kRegisterBytes;
  if (bytes < INT32_MIN || bytes > INT32_MAX) FailTranslation(cfg);
  return static_cast<int32_t>(bytes);
}

// The register-number operand of a control-point or patch-constant read,
// times 16, into `into`: an address register (+ immediate) shifted left by
// 4, or the literal number x 16.
void RegisterOffset(Steps& s, const IlOperandPart& part, int32_t into) {
  CFG* cfg = s.Cfg();
  Compiler* c = s.C();
  const uint32_t mode = il::IlRelativeMode(*part.token);
  // A literal register number needs no run-time arithmetic: register 3 becomes a move of 48.
  if (mode == il::kIlRelNone) {
    s.MoveInt(into, kX, RegisterBytes(cfg, part.index));
    return;
  }
  if (mode != il::kIlRelAddress || !part.address) FailTranslation(cfg);
  // The swizzle must select a real channel, since the selector goes straight into `Replicate`.
  const int32_t selector = ILSwizzleSelector(part.address, 0);
  if (selector < 0 || selector > 3) FailTranslation(cfg);
  const Steps::Read address{ILRegisterNumber(*part.address, c), Replicate(static_cast<uint32_t>(selector)),
                            RegKindForILType(c, il::IlRegType(*part.address))};
  // The immediate counts registers, not bytes, so it is added before the shift: address 2 with
  // immediate 3 gives (2 + 3) << 4 = 80.
  if (part.hasIndex) s.BinaryInt(IrAddInt, into, address, part.index);
  else s.Move(into, kX, address);
  s.BinaryInt(IrLshlInt, into, X(into), 4);
}

// The four channels at byte address `address`.x into a new temporary.
int32_t ReadFromLds(Steps& s, int32_t address) {
  IlBuildState& state = s.state;
  Compiler* c = s.C();
  HwLimits* chip = c->chip;
  // The temporary is returned to the caller and, on the LDS path, is filled by four partial
  // writes.
  const int32_t d = state.NewLongLivedTemp();
  if (s.Cfg()->stage == kStageDomain && chip->HasDescriptorFlag(c)) {
    // The domain shader reads the buffer the hull shader wrote, a dword address.
    const int32_t a = state.NewLongLivedTemp();
    // Byte address 80 becomes dword address 20. Without the scalar back end, channel x of system
    // input 1 is added after the shift, so it counts in dwords too.
    s.BinaryInt(IrLshrInt, a, X(address), 2);
    if (!chip->SupportsScalarBackEnd()) s.Binary(IrAddInt, a, X(a), SystemInput(1, 0));
    // A single load fills all four channels here, where the LDS path below takes four reads.
    IRInst* load = NewStepInst(c, IrScratchLoad, d, kRegKindTemp, kWriteAll);
    ReadRegister(load, 1, 0, kRegKindG, kIdentitySwizzle);
    ReadRegister(load, 2, a, kRegKindTemp, Replicate(0));
    s.Put(load);
    return d;
  }
  // Byte address 80 is read at 80, 84, 88 and 92 into x, y, z and w. Each read has its own address
  // temporary, and its channel mask keeps the channels already read.
  for (uint32_t ch = 0; ch < 4; ++ch) {
    const int32_t at = state.NewLongLivedTemp();
    s.BinaryInt(IrAddInt, at, X(address), static_cast<int32_t>(4 * ch));
    IRInst* read = s.Make(IrLDSRead, d, kChannelBits[ch]);
    ReadRegister(read, 1, at, kRegKindTemp, Replicate(0));
    s.Put(read);
  }
  return d;
}

}  // namespace

// Lays the areas out one after another: inputs of all patches, per-control-point outputs if there
// are any, then patch constants. Take 4 patches of 3 control points with 32 bytes each, and patch
// 2. An input patch is 96 bytes, its base is 192 and the input area ends at 384. With
// `outputAreaSize` 128 the patch's outputs start at 384 + 2 x 128 = 640 and the constants at 384 +
// 4 x 128 = 896. With `outputBase` 32 the patch's own constants start at 896 + 64 = 960.
void BuildHullLdsLayout(IlBuildState& state) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  IlTessLayout& t = state.tess;
  Steps s{state, LayoutBlock(cfg)};
  const Steps::Read patch = SystemInput(0, kHullPatchChannel);

  // The chip model gives driver values as pairs, one constant for the word and the next for the
  // channel within it. `LdsReadControlPoint` takes its hull stride from this same pair, so the two
  // places must stay in step.
  const int32_t a = s.LoadDriverWord(chip->GetDriverConst13(c));
  t.inputPatchSize = state.NewLongLivedTemp();
  s.MulInt(t.inputPatchSize, {a, Replicate(Channel(cfg, chip->GetDriverConst14(c)))}, t.inputControlPoints);
  t.inputPatchBase = state.NewLongLivedTemp();
  s.Mul(t.inputPatchBase, patch, X(t.inputPatchSize));

  const uint32_t countChannel = Channel(cfg, chip->GetDriverConst16(c));
  t.patchCount = s.LoadDriverWord(chip->GetDriverConst15(c));
  // Copies the count into x of its own temporary, because later users read it through `X`. The
  // other channels keep what the load put there.
  s.Move(t.patchCount, kX, {t.patchCount, Replicate(countChannel)});
  t.inputAreaEnd = state.NewLongLivedTemp();
  s.Mul(t.inputAreaEnd, X(t.patchCount), X(t.inputPatchSize));

  t.outputBase = state.NewLongLivedTemp();
  // With either workaround the per-patch size comes from the driver. Otherwise it starts as
  // literal 0 and the move is kept in `outputBaseDef`; while it stays 0, all patches have the same
  // constant base.
  if (c->IsOption(Option::DualVgtPrimIdWorkaround) || c->IsOption(Option::SingleVgtPrimIdWorkaround)) {
    const int32_t o = s.LoadDriverWord(chip->GetDriverConst23(c));
    t.outputBaseDef = s.Move(t.outputBase, kX, {o, Replicate(Channel(cfg, chip->GetDriverConst24(c)))});
  } else {
    t.outputBaseDef = s.MoveInt(t.outputBase, kX, 0);
  }
  const int32_t outputsOfPatch = state.NewLongLivedTemp();
  s.Mul(outputsOfPatch, patch, X(t.outputBase));

  // A temporary that already exists is kept and gets no move here, so its value has to come from
  // wherever it was made. The same holds for the stride below.
  if (!t.outputAreaSize) {
    t.outputAreaSize = state.NewLongLivedTemp();
    t.outputAreaSizeDef = s.MoveInt(t.outputAreaSize, kX, 0);
  }
  if (!t.outputStride) {
    t.outputStride = state.NewLongLivedTemp();
    t.outputStrideDef = s.MoveInt(t.outputStride, kX, 0);
  }
  // Without per-control-point outputs the constants follow the input area directly, and
  // `outputPatchBase` is not set here.
  int32_t start = t.inputAreaEnd;
  if (t.perControlPointOutputs) {
    const int32_t scaled = state.NewLongLivedTemp();
    s.Mul(scaled, patch, X(t.outputAreaSize));
    t.outputPatchBase = state.NewLongLivedTemp();
    s.Binary(IrAddInt, t.outputPatchBase, X(t.inputAreaEnd), X(scaled));
    start = state.NewLongLivedTemp();
    // Yields the end of the output area of all patches, patchCount x outputAreaSize +
    // inputAreaEnd. Both factors must fit in 24 bits.
    IRInst* mad = s.Make(IrMulAddUint24, start, kX);
    ReadRegister(mad, 1, t.patchCount, kRegKindTemp, Replicate(0));
    ReadRegister(mad, 2, t.outputAreaSize, kRegKindTemp, Replicate(0));
    ReadRegister(mad, 3, t.inputAreaEnd, kRegKindTemp, Replicate(0));
    s.Put(mad);
  }
  t.patchConstantBase = state.NewLongLivedTemp();
  s.Binary(IrAddInt, t.patchConstantBase, X(start), X(outputsOfPatch));

  if (chip->HasDescriptorFlag(c)) {
    t.factorSum = state.NewLongLivedTemp();
    s.MoveInt(t.factorSum, kX, 0);
    const int32_t sum = state.NewLongLivedTemp();
    s.Binary(IrAddInt, sum, X(t.outputAreaSize), X(t.outputBase));
    // This address lies just past the constants of the last patch. In the example above it is (128
    // + 32) x 4 + 384 = 1024, which equals 896 + 4 x 32.
    t.sharedCounterAddress = state.NewLongLivedTemp();
    IRInst* mad = s.Make(IrMulAddUint24, t.sharedCounterAddress, kX);
    ReadRegister(mad, 1, sum, kRegKindTemp, Replicate(0));
    ReadRegister(mad, 2, t.patchCount, kRegKindTemp, Replicate(0));
    ReadRegister(mad, 3, t.inputAreaEnd, kRegKindTemp, Replicate(0));
    s.Put(mad);
    const int32_t third = state.NewLongLivedTemp();
    s.MoveInt(third, kX, 0);
  }
  if (c->IsOption(Option::SpiNullWaveBug335260Workaround)) {
    t.factorClass = state.NewLongLivedTemp();
    s.MoveInt(t.factorClass, kX, 0);
  }
  t.built = true;
}

// Both bases have the form area start + patch id x stride, with all starts and strides read from
// the driver's buffer. Patch 3 with a control-point stride of 128 and an area at 1024 gets 1024 +
// 384 = 1408; with 32 bytes of constants and their area at 4096 it gets 4192. No sizes are
// computed from declarations as in the hull layout.
void BuildDomainLdsLayout(IlBuildState& state) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  IlTessLayout& t = state.tess;
  Steps s{state, LayoutBlock(cfg)};

  const int32_t stride = s.LoadDriverWord(chip->GetDriverConst19(c));
  t.patchId = state.NewLongLivedTemp();
  const Steps::Read id = SystemInput(0, kDomainPatchChannel);
  // Masking comes before either multiplication, so bit 31 of the system value reaches neither base
  // address.
  if (chip->HasDescriptorFlag(c)) {
    IRInst* mask = s.Make(IrAndInt, t.patchId, kX);
    ReadRegister(mask, 1, id.reg, id.kind, id.swizzle);
    s.Int(mask, 2, kDomainPatchIdMask);
    s.Put(mask);
  } else {
    s.Move(t.patchId, kX, id);
  }
  const int32_t offset = state.NewLongLivedTemp();
  s.Mul(offset, X(t.patchId), {stride, Replicate(Channel(cfg, chip->GetDriverConst20(c)))});
  const int32_t cpArea = s.LoadDriverWord(chip->GetDriverConst21(c));
  t.controlPointBase = state.NewLongLivedTemp();
  s.Binary(IrAddInt, t.controlPointBase, {cpArea, Replicate(Channel(cfg, chip->GetDriverConst22(c)))}, X(offset));

  const int32_t pcStride = s.LoadDriverWord(chip->GetDriverConst23(c));
  const int32_t pcOffset = state.NewLongLivedTemp();
  s.Mul(pcOffset, X(t.patchId), {pcStride, Replicate(Channel(cfg, chip->GetDriverConst24(c)))});
  const int32_t pcArea = s.LoadDriverWord(chip->GetDriverConst25(c));
  t.patchConstantBase = state.NewLongLivedTemp();
  s.Binary(IrAddInt, t.patchConstantBase, {pcArea, Replicate(Channel(cfg, chip->GetDriverConst26(c)))},
           X(pcOffset));
  t.built = true;
}

// The address is base + point x stride + register x 16. In a hull shader with patch base 192 and
// stride 32, point 2 and register 1 give 192 + 64 + 16 = 272. The result is a new temporary with
// all four channels, and the caller has to place `list` before the instruction that uses it.
int32_t LdsReadControlPoint(IlBuildState& state, DList& list, const uint32_t* source, bool outputArea) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  // The operand needs two indices, the point in `parts[0]` and the register in `parts[1]`, so one
  // without a dimension is refused before decoding.
  if (!il::IlHasDimension(*source)) FailTranslation(cfg);
  // The bases read further down are 0 until the layout exists, so this has to precede their use.
  EnsureLayout(state);
  IlTessLayout& t = state.tess;
  IlOperandPart parts[2];
  DecodeILOperand(source, parts);
  Steps s{state, nullptr, &list};

  // i := the control point.
  const int32_t i = state.NewLongLivedTemp();
  const IlOperandPart& point = parts[0];
  const uint32_t mode = il::IlRelativeMode(*point.token);
  if (mode == il::kIlRelNone) {
    s.MoveInt(i, kX, point.index);
  } else {
    if (mode != il::kIlRelAddress || !point.address) FailTranslation(cfg);
    const int32_t selector = ILSwizzleSelector(point.address, 0);
    if (selector < 0 || selector > 3) FailTranslation(cfg);
    const Steps::Read address{ILRegisterNumber(*point.address, c), Replicate(static_cast<uint32_t>(selector)),
                              RegKindForILType(c, il::IlRegType(*point.address))};
    // Unlike a register number, the point number is not shifted: it is multiplied by the stride
    // below.
    if (point.hasIndex) s.BinaryInt(IrAddInt, i, address, point.index);
    else s.Move(i, kX, address);
  }

  // The stride of one control point.
  const int32_t stride = state.NewLongLivedTemp();
  const bool domain = cfg->stage == kStageDomain;
  if (outputArea) {
    // Reading back an output area is accepted only in the hull shader; a domain shader reads its
    // control points through the other branch.
    if (cfg->stage != kStageHull || !t.outputAreaSize) FailTranslation(cfg);
    s.Move(stride, kX, X(t.outputAreaSize));
  } else {
    // The load goes into the caller's list, next to the read, and not into the layout block.
    const int32_t word = s.LoadDriverWord(domain ? chip->GetDriverConst17(c) : chip->GetDriverConst13(c));
    const uint32_t channel = Channel(cfg, domain ? chip->GetDriverConst18(c) : chip->GetDriverConst14(c));
    s.Move(stride, kX, {word, Replicate(channel)});
  }
  // From here on `i` holds the running byte address and no longer the point number.
  s.Mul(i, X(i), X(stride));

  const int32_t r = state.NewLongLivedTemp();
  RegisterOffset(s, parts[1], r);
  s.Binary(IrAddInt, i, X(i), X(r));
  // The domain layout sets only `controlPointBase` and the hull layout only `inputPatchBase`, so
  // the stage has to pick the matching one.
  int32_t base = domain ? t.controlPointBase : t.inputPatchBase;
  if (outputArea) base = t.outputPatchBase;
  // Outputs of the control-point phase exist only with their declarations.
  if (!base) FailTranslation(cfg);
  s.Binary(IrAddInt, i, X(i), X(base));
  return ReadFromLds(s, i);
}

// Patch constants have no point index, so the register number is `parts[0]`. Both layouts set
// `patchConstantBase`, which lets hull and domain shaders share this path: base 960 and register 2
// read at 992.
int32_t LdsReadPatchConstant(IlBuildState& state, DList& list, const uint32_t* source) {
  EnsureLayout(state);
  IlOperandPart parts[2];
  DecodeILOperand(source, parts);
  Steps s{state, nullptr, &list};
  const int32_t a = state.NewLongLivedTemp();
  RegisterOffset(s, parts[0], a);
  s.Binary(IrAddInt, a, X(a), X(state.tess.patchConstantBase));
  return ReadFromLds(s, a);
}

// The stores are put into `epilogue` and read the returned temporary, which nothing here writes.
// The caller has to direct the instruction's result into it and place the epilogue afterwards.
int32_t EmitHullOutput(IlBuildState& state, DList& epilogue, const uint32_t* destination, uint32_t type,
                       int32_t number, const uint32_t modes[4]) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  IlTessLayout& t = state.tess;
  const uint32_t relative = il::IlRelativeMode(destination[0]);
  if (relative == 1) FailTranslation(cfg);  // no loop-relative outputs here
  IlOperandPart parts[2];
  DecodeILOperand(destination, parts);
  // An address-relative output has no register number known at translation time, so it does not
  // raise `highestWritten`; other output types count even when relative.
  const bool relativeOutput = relative == il::kIlRelAddress && type == kIlTypeOutput;
  if (!relativeOutput && number > t.highestWritten) t.highestWritten = number;
  // The layout goes into its own block near the entry, not into the epilogue, so it is ready
  // before these stores run.
  if (!t.patchConstantBase) BuildHullLdsLayout(state);

  // Factor outputs of the fork and join phases go to the factor buffer: not built.
  if (t.phase >= 2) {
    // For a relative output only the immediate part is known here, or 0 if there is none, and the
    // range test uses that.
    const int32_t n = relative == il::kIlRelAddress ? (parts[0].hasIndex ? parts[0].index : 0) : number;
    // A negative lower bound matches nothing. With a range of 0 to 3, output 2 is inside and
    // output 4 is not.
    const auto inside = [n](int32_t lo, int32_t hi) { return lo >= 0 && n >= lo && n <= hi; };
    if (inside(t.edgeFactorsLowest, t.edgeFactorsHighest) || inside(t.insideFactorsLowest, t.insideFactorsHighest))
      FailTranslation(cfg);
  }

  Steps s{state, nullptr, &epilogue};
  // a := the register's byte offset.
  const int32_t a = state.NewLongLivedTemp();
  if (relative == il::kIlRelNone) {
    s.MoveInt(a, kX, RegisterBytes(cfg, number));
  } else {
    if (!parts[0].address) FailTranslation(cfg);
    const int32_t selector = ILSwizzleSelector(parts[0].address, 0);
    if (selector < 0 || selector > 3) FailTranslation(cfg);
    const auto channel = static_cast<uint32_t>(selector);
    Steps::Read address{ILRegisterNumber(*parts[0].address, c), Replicate(channel),
                        RegKindForILType(c, il::IlRegType(*parts[0].address))};
    if (parts[0].hasIndex) {
      // The sum is written to the channel that the address selects, and `address` is then
      // redirected to that channel of `a`. The shift below thus reads the sum and leaves the byte
      // offset in x: address 1 with immediate 4 gives 5 << 4 = 80.
      IRInst* add = s.Make(IrAddInt, a, 1u << channel);
      ReadRegister(add, 1, address.reg, address.kind, address.swizzle);
      s.Int(add, 2, parts[0].index);
      s.Put(add);
      address = {a, Replicate(channel)};
    }
    s.BinaryInt(IrLshlInt, a, address, 4);
  }

  // b := its byte address: in this control point's outputs, or this patch's constants.
  const int32_t b = state.NewLongLivedTemp();
  // In phase 1 the offset also depends on the control point. Id 2 with `outputStride` 32, register
  // 1 and `outputPatchBase` 640 gives 64 + 16 + 640 = 720. Both temporaries must exist, or the
  // translation fails. Other phases address the constants of the patch.
  if (t.phase == 1) {
    if (!t.outputPatchBase || !t.outputStride) FailTranslation(cfg);
    s.Mul(b, {0, Replicate(0), RegKindForILType(c, kIlTypeOutputControlPointId)}, X(t.outputStride));
    s.Binary(IrAddInt, b, X(b), X(a));
    s.Binary(IrAddInt, b, X(b), X(t.outputPatchBase));
  } else {
    s.Binary(IrAddInt, b, X(a), X(t.patchConstantBase));
  }

  // The value, stored per pair of written channels.
  const int32_t v = state.NewLongLivedTemp();
  // Holds -1 while no pair is open.
  int32_t pending = -1;  // the first channel of an open pair
  int32_t e = 0;
  // With x, y and z written, x opens a pair at b + 0, y closes it with distance 1, and z opens
  // another at b + 8 that the single store after the loop finishes. With only x and w, one pair
  // covers both with distance 3.
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (modes[ch] == 0) continue;  // not written
    if (pending < 0) {
      e = state.NewLongLivedTemp();
      s.BinaryInt(IrAddInt, e, X(b), static_cast<int32_t>(4 * ch));
      pending = static_cast<int32_t>(ch);
      continue;
    }
    IRInst* pair = NewStepInst(c, IrLDSWriteRel, 0, kRegKindLds, kWriteAll);
    ReadRegister(pair, 1, e, kRegKindTemp, Replicate(0));
    ReadRegister(pair, 2, v, kRegKindTemp, Replicate(static_cast<uint32_t>(pending)));
    ReadRegister(pair, 3, v, kRegKindTemp, Replicate(ch));
    // The second value's place is given as a distance in channels from the first, so one address
    // serves both.
    pair->OpWord(kWordAux) = ch - static_cast<uint32_t>(pending);
    s.Put(pair);
    pending = -1;
  }
  // Reached with an open pair only when the number of written channels is odd. With no channel
  // written there are no stores, yet `v` is still returned.
  if (pending >= 0) {
    IRInst* single = NewStepInst(c, IrLDSWrite, 0, kRegKindLds, kWriteAll);
    ReadRegister(single, 1, e, kRegKindTemp, Replicate(0));
    ReadRegister(single, 2, v, kRegKindTemp, Replicate(static_cast<uint32_t>(pending)));
    s.Put(single);
  }

  return v;
}

// Computes the patch's byte offset for the factor buffer and records it in `t.patchOffset`. The
// form depends on the output control point count, the scalar back end and the descriptor flag.
// Each call makes a new temporary and replaces the recorded one.
int32_t BuildPatchOffset(IlBuildState& state, Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  IlTessLayout& t = state.tess;
  Steps s{state, block};
  const bool scalar = chip->SupportsScalarBackEnd();
  const bool descriptor = chip->HasDescriptorFlag(c);
  const Steps::Read patch = SystemInput(0, kHullPatchChannel);
  const int32_t p = state.NewLongLivedTemp();
  t.patchOffset = p;
  if (t.OutputControlPoints() < 4 && !scalar) {
    if (descriptor) {
      // The patches of one wave share a factor record: ceil((id + n) / n) x 4.
      if (!t.patchCount) FailTranslation(cfg);
      s.Binary(IrAddInt, p, patch, X(t.patchCount));
      s.BinaryInt(IrSubInt, p, X(p), 1);
      // The ceiling is formed as (id + n - 1) / n + 1, so the subtraction has to come before the
      // division. With n = 4, id 0 gives 1 x 4 = 4 and id 5 gives 3 x 4 = 12. The emitter gets the
      // same block, which keeps the division between the steps around it.
      IlTempEmitter e(state, block);
      ExpandUnsignedDivMod(e, p, MaskOfChannels(kX), {p, kRegKindTemp, Replicate(0)},
                           {t.patchCount, kRegKindTemp, Replicate(0)}, true);
      s.BinaryInt(IrAddInt, p, X(p), 1);
      s.BinaryInt(IrLshlInt, p, X(p), 2);
    } else {
      s.BinaryInt(IrLshlInt, p, patch, 2);
    }
  } else {
    // The domain indexes the stride table, so a negative or larger value has to be stopped first.
    if (t.domain < 0 || static_cast<size_t>(t.domain) >= kFactorStrides.size()) FailTranslation(cfg);
    const FactorStride& f = kFactorStrides[static_cast<size_t>(t.domain)];
    // Domain 1 has (3 + 1) x 4 = 16 bytes per patch, so patch 5 starts at 80, or at 84 with the
    // descriptor flag, which moves all records up by one dword.
    s.MulInt(p, patch, (f.a + f.b) * 4);
    if (descriptor) s.BinaryInt(IrAddInt, p, X(p), 4);
  }
  // Channel w of system input 0 is added unscaled after all the scaling, so it counts in bytes.
  // With the scalar back end the offset is left without it.
  if (!scalar) s.Binary(IrAddInt, p, SystemInput(0, kPatchBaseChannel), X(p));
  return p;
}

}  // namespace orv::sc
