// Input and output declarations by stage.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"

namespace orv::sc {
namespace {

// Turns input and output declaration opcodes into table entries and IR annotations. A handler
// unpacks the opcode token, reads the destination through ReadDestination and updates the ranges
// or counts in IlDeclTables. Vertex-style inputs then go to the chip as four-word records. Pixel
// inputs put component info and interpolation flags on the register's entry definition, or on a
// copy in the current stream's block. Outputs annotate the register's linked instruction, go to
// the chip for geometry, or extend the hull counts. The stream and phase held in the tables steer
// these paths, so they must be set before the declarations they govern.
constexpr int32_t kStageVertex = 0;
constexpr int32_t kStagePixel = 1;
constexpr int32_t kStageGeometry = 2;
constexpr int32_t kStageHull = 4;
constexpr int32_t kStageDomain = 5;
// Byte k is the fetch component for channel k: x takes 4, y 5, z 6 and w 7. FetchComponentMap(0xF)
// builds the same value.
constexpr uint32_t kInputComponentMap = 0x07060504;
constexpr uint32_t kRegTypeVpc = 49;
constexpr uint32_t kInterpolantKind = 41;  // `PIVO`
// Companions of the vertex outputs with usage codes 12-15.
constexpr uint32_t kKindRta = 67;
constexpr uint32_t kKindCld = 68;
constexpr uint32_t kKindVpa = 70;
// Equal to kRegTypeVpc by number only: this one is a register kind passed to VregFindOrCreate,
// while kRegTypeVpc is compared with the IL register type from the destination token.
constexpr uint32_t kKindMem = 49;

// Interpolation flags of a pixel input's definition.
constexpr uint32_t kFlagInterpolated = 0x1;  // not linear
constexpr uint32_t kFlagSample = 0x2;
constexpr uint32_t kFlagConstant = 0x4;
constexpr uint32_t kFlagCentroid = 0x8;

// The destination of a declaration, unpacked. `number` and `type` are still in IL terms;
// RegKindForILType converts the type before a register lookup.
struct Operand {
  int32_t number;
  uint32_t type;
  uint32_t mask;  // bit k: channel k declared
};

// Fails as damaged when the instruction has no destination group. A channel enters the mask only
// for write mode 1, so channels forced to 0 or 1 (modes 2 and 3) are left out.
Operand ReadDestination(ILReader& reader, Compiler* c) {
  const uint32_t* dst = reader.DestinationGroup(0);
  if (!dst) reader.FailDamaged();
  Operand op{ILRegisterNumber(*dst, c), (*dst >> 16) & 0x3F, 0};
  for (int k = 0; k < 4; ++k)
    if (ILDstWriteMode(dst, k) == 1) op.mask |= 1u << k;
  return op;
}

// One compile record serves the vertex and geometry stage slots, or this shader follows another program.
bool FeedsNextStage(CFG* cfg) {
  // Any one of these flags settles the answer before the handle is looked at. Without a flag, a
  // missing handle also counts as feeding the next stage.
  if (cfg->TestFlag(17) || cfg->TestFlag(20) || cfg->TestFlag(21)) return true;
  const SCHandle* handle = cfg->compiler->handle;
  return !handle || handle->GetInputRecord(0) == handle->GetInputRecord(2);
}

// Interpolation flags from the `dcl_input` mode (opcode-token bits 21-23).
uint32_t ModeFlags(uint32_t mode) {
  // Linear is expressed by leaving out kFlagInterpolated, so mode 3 gives 0 and mode 5 gives 0x8
  // alone, while mode 7 gives 0x1 + 0x2 + 0x8 = 0xB.
  static constexpr uint32_t kByMode[8] = {
      kFlagInterpolated,                 // 0
      kFlagInterpolated | kFlagConstant,  // 1 constant
      kFlagInterpolated,                 // 2
      0,                                 // 3 linear
      kFlagInterpolated | kFlagCentroid,  // 4
      kFlagCentroid,                     // 5 linear + centroid
      kFlagInterpolated | kFlagSample,    // 6 sample
      kFlagInterpolated | kFlagSample | kFlagCentroid,  // 7
  };
  return kByMode[mode & 7];
}

// Finds the register, creating it if needed, and returns the instruction that loads it at shader
// entry. The result is null for a register that is not an interpolator, so callers test it before
// writing.
IRInst* EntryDefinition(Compiler* c, const Operand& op) {
  const uint32_t kind = RegKindForILType(c, op.type);
  VRegInfo* reg = VregFindOrCreate(c, kind, op.number, 0);
  if (!reg->IsInterpolator()) return nullptr;
  return static_cast<Interpolator*>(reg)->inputLoad;
}

// With a pixel stream declared, a copy of the definition in the stream's block takes the declaration.
IRInst* StreamDefinition(Compiler* c, IlDeclTables& tables, IRInst* def) {
  // Callers write through the returned pointer, so with a stream block the shared entry definition
  // stays unchanged. Each call appends another copy. `stream` indexes a four-entry array and must
  // be 0 to 3 once it is not negative.
  if (!def || tables.stream < 0 || !tables.streamBlocks[tables.stream]) return def;
  IRInst* copy = CloneDetached(*def, c, false);
  tables.streamBlocks[tables.stream]->Append(copy);
  return copy;
}

// Shared by the vertex, hull and domain stages. Widens the vertex input range, then hands the chip
// the register number, the raw destination token, the component map and the usage, in that order.
void DeclareVertexInput(CFG* cfg, ILReader& reader, IlDeclTables& tables, const Operand& op, uint32_t usage) {
  Compiler* c = cfg->compiler;
  tables.vertexInputs.Widen(op.number, op.number);
  if (cfg->TestFlag(17) || cfg->TestFlag(20) || cfg->TestFlag(21)) {
    // Inputs read from the previous program's outputs are not built yet.
    reader.FailDamaged();
  }
  const uint32_t* dst = reader.DestinationGroup(0);
  const uint32_t declaration[4] = {static_cast<uint32_t>(op.number), *dst, kInputComponentMap, usage};
  c->chip->DeclareInput(cfg, declaration, c);
}

}  // namespace

void DeclareInputOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  // Token layout used here: usage in bits 16-20, interpolation mode in bits 21-23, and a three-bit
  // field in bits 25-27 that is read only when the mapped usage is 0.
  const uint32_t token = reader.TokenAt(0)[0];
  const uint32_t usage = (token >> 16) & 0x1F;
  const uint32_t mode = (token >> 21) & 7;
  if (usage == 9) {
    uint32_t swizzle = 0;
    c->chip->GetSystemValueSwizzleA(&swizzle, c);
  }
  const Operand op = ReadDestination(reader, c);
  if (cfg->stage == kStageVertex || cfg->stage == kStageDomain || cfg->stage == kStageHull) {
    DeclareVertexInput(cfg, reader, tables, op, usage);
    return;
  }
  // Geometry and compute shaders leave here with no table changed.
  if (cfg->stage != kStagePixel) return;
  // Widened before the definition is looked up, so the register counts in the range even when it
  // has no entry definition to annotate.
  tables.interpolants.Widen(op.number, op.number);
  IRInst* def = StreamDefinition(c, tables, EntryDefinition(c, op));
  if (!def) return;
  const auto code = static_cast<uint32_t>(MapILUsageCode(usage));
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (op.mask >> ch & 1) SetComponentInfo4(def, ch, 1, code, static_cast<uint32_t>(op.number));
  uint32_t flags = ModeFlags(mode);
  // Moves token bits 25-27 to flag bits 4-6, clear of the four interpolation flags. A field of 5
  // with mode 3 gives 0x50.
  if (code == 0) flags |= ((token >> 25) & 7) << 4;
  def->OpWord(kWordInterpolationFlags) = flags;
}

// Here the usage code comes from the register type, not from the token. Token bits 16-23 hold a
// two-bit select per channel, x lowest: 0xE4 gives 0, 1, 2, 3 for x, y, z, w. All four channels
// are written, whatever the destination mask says.
void DeclarePixelInputOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  if (cfg->stage != kStagePixel) return;
  Compiler* c = cfg->compiler;
  const uint32_t token = reader.TokenAt(0)[0];
  const Operand op = ReadDestination(reader, c);
  tables.interpolants.Widen(op.number, op.number);
  IRInst* def = StreamDefinition(c, tables, EntryDefinition(c, op));
  if (!def) return;
  const auto code = static_cast<uint32_t>(MapILRegisterType(op.type));
  for (uint32_t ch = 0; ch < 4; ++ch) {
    const uint32_t select = (token >> (16 + 2 * ch)) & 3;
    SetComponentInfo4(def, ch, select, code, static_cast<uint32_t>(op.number));
  }
  def->OpWord(kWordInterpolationFlags) = ((token >> 25) & 7) << 4;
}

namespace {

constexpr uint32_t kExtendedToken = 1u << 31;  // one word follows the opcode token
constexpr uint32_t kUsageGenericInput = 6;

// Consecutive fetch components 4, 5, 6, 7 for the channels `take` selects,
// 0x01 for the others.
uint32_t FetchComponentMap(uint32_t take) {
  // Components are handed out without gaps, so a skipped channel does not use one up. For x, y and
  // w (take 0xB), x gets 4, y 5 and w 6, and z keeps 0x01: the map is 0x06010504.
  uint32_t map = 0x01010101u;
  uint32_t next = 4;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!(take >> ch & 1)) continue;
    // The byte is cleared first because ORing onto the 0x01 filler would turn component 4 into 5.
    map = (map & ~(0xFFu << (8 * ch))) | next++ << (8 * ch);
  }
  return map;
}

// Channels the destination's modifier forces to 0 or 1 (none without one).
uint32_t ForcedChannels(const uint32_t* dst) {
  uint32_t forced = 0;
  if (!(*dst & (1u << 22))) return 0;
  for (int ch = 0; ch < 4; ++ch) {
    const uint32_t mode = ILDstWriteMode(dst, ch);
    if (mode == 2 || mode == 3) forced |= 1u << ch;
  }
  return forced;
}

// Passes the generic usage with the caller's component map. It updates no table, so a caller that
// needs the vertex input range widened does that itself.
void DeclareFetchedInput(CFG* cfg, ILReader& reader, const Operand& op, uint32_t map) {
  const uint32_t* dst = reader.DestinationGroup(0);
  const uint32_t declaration[4] = {static_cast<uint32_t>(op.number), *dst, map, kUsageGenericInput};
  cfg->compiler->chip->DeclareInput(cfg, declaration, cfg->compiler);
}

}  // namespace

void DeclareVertexFetchOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  const uint32_t token = reader.TokenAt(0)[0];
  const Operand op = ReadDestination(reader, cfg->compiler);
  uint32_t map = kInputComponentMap;
  if (token & kExtendedToken) {
    const uint32_t ext = reader.TokenAt(1)[0];
    uint32_t take = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if ((ext >> (2 * ch)) & 3) take |= 1u << ch;
    // Forced channels take no fetch component, which moves the later ones down. If all four are
    // selected but y is forced, take becomes 0xD and the map 0x06050104. Without the extension
    // word the plain 4-7 map is used, forced channels or not.
    map = FetchComponentMap(take & ~ForcedChannels(reader.DestinationGroup(0)));
  }
  tables.vertexInputs.Widen(op.number, op.number);
  DeclareFetchedInput(cfg, reader, op, map);
}

void DeclareMemoryImportOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables&) {
  CFG* cfg = state.cfg;
  const Operand op = ReadDestination(reader, cfg->compiler);
  // The mask already leaves out forced channels, so no ForcedChannels step is needed here.
  DeclareFetchedInput(cfg, reader, op, FetchComponentMap(op.mask));
}

// Records the token's usage and index as declared: the usage is not mapped, and the index (bits
// 21-28) stands where the other pixel input handlers put the register number.
void DeclarePixelInputUsageOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const uint32_t token = reader.TokenAt(0)[0];
  const uint32_t usage = (token >> 16) & 0x1F;
  const uint32_t index = (token >> 21) & 0xFF;
  uint32_t selects = 0xFF;  // all 3
  uint32_t flags = kFlagInterpolated;
  if (token & kExtendedToken) {
    const uint32_t ext = reader.TokenAt(1)[0];
    selects = ext & 0xFF;
    // Bit 0x100 switches kFlagInterpolated off, while 0x200 and 0x400 switch their flags on. An
    // extension word of 0x50F gives select 3 for x and y, none for z and w, and flags 0x8.
    flags = (ext & 0x100 ? 0 : kFlagInterpolated) | (ext & 0x200 ? kFlagConstant : 0) | (ext & 0x400 ? kFlagCentroid : 0);
  }
  const Operand op = ReadDestination(reader, c);
  tables.interpolants.Widen(op.number, op.number);
  tables.interpolantKind = static_cast<int32_t>(kInterpolantKind);
  IRInst* def = StreamDefinition(c, tables, EntryDefinition(c, op));
  if (!def) return;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    const uint32_t select = (selects >> (2 * ch)) & 3;
    // A select of 0 leaves the channel's existing component info alone.
    if (select) SetComponentInfo4(def, ch, select, usage, index);
  }
  def->OpWord(kWordInterpolationFlags) = flags;
}

void DeclareVertexOutputUsageOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const uint32_t token = reader.TokenAt(0)[0];
  const uint32_t usage = (token >> 16) & 0x1F;
  const uint32_t index = (token >> 21) & 0xFF;
  // Without an extension word all four channels count. With one, a channel counts when its two-bit
  // field is non-zero: 0x31 selects x and z, so present is 0x5. The destination's write mask plays
  // no part.
  uint32_t present = 0xF;
  if (token & kExtendedToken) {
    const uint32_t ext = reader.TokenAt(1)[0];
    present = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if ((ext >> (2 * ch)) & 3) present |= 1u << ch;
  }
  const Operand op = ReadDestination(reader, c);
  // The position numbers must be known before the lookup, which maps the
  // position outputs to their own export kinds.
  if (usage <= 1 && cfg->regTable) cfg->regTable->positionNumbers[usage] = op.number;
  tables.interpolants.Widen(op.number, op.number);
  tables.interpolantKind = static_cast<int32_t>(kInterpolantKind);
  VRegInfo* reg = VregFindOrCreate(c, RegKindForILType(c, op.type), op.number, 0);
  IRInst* out = reg->LinkedValue();
  if (!out) return;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (present >> ch & 1) SetComponentInfo(out, ch, usage, index);
}

namespace {

// Works in two steps: find the register, with an optional companion export, then annotate the
// linked instruction and choose by chip query how its written channels are marked. Table updates
// come before the linked instruction is tested, so they hold even when there is none.
void DeclareVertexOutput(CFG* cfg, ILReader& reader, IlDeclTables& tables, const Operand& op) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const uint32_t token = reader.TokenAt(0)[0];
  // Usages past the table are plain outputs.
  constexpr uint32_t kUsageGeneric = 6;
  const int32_t mapped = MapILUsageCode((token >> 16) & 0x3FFF);
  const auto usage = static_cast<uint32_t>(mapped < 0 ? kUsageGeneric : mapped);
  if (op.number > tables.highestOutput) tables.highestOutput = op.number;
  const bool feedsNextStage = FeedsNextStage(cfg);
  // The position numbers must be known before the lookup, which maps the
  // position outputs to their own export kinds.
  if (feedsNextStage && usage <= 1 && cfg->regTable) cfg->regTable->positionNumbers[usage] = op.number;
  VRegInfo* reg = VregFindOrCreate(c, RegKindForILType(c, op.type), op.number, 0);
  // Starts as the number of the register found, which may differ from the declared one. When the
  // shader feeds the next stage, the declared number replaces it in component info.
  int32_t outputNumber = reg->Number();
  IRInst* companion = nullptr;
  if (feedsNextStage) {
    outputNumber = op.number;
    tables.interpolants.Widen(op.number, op.number);
    tables.interpolantKind = static_cast<int32_t>(kInterpolantKind);
    // Indexed by usage - 12, so the range check on usage must stay in front. Usages 14 and 15
    // share one kind and are told apart by the register number.
    static constexpr uint32_t kCompanions[4] = {kKindRta, kKindVpa, kKindCld, kKindCld};
    if (usage >= 12 && usage <= 15) {
      // The companion is the output's own position-vector export of the value.
      companion = reg->InterpolatorFor(kCompanions[usage - 12], op.number, c);
      // Must stay ahead of the test against distanceOutputs[1], so that the test sees what this
      // call has recorded.
      if (usage >= 14 && cfg->regTable) cfg->regTable->NoteDistanceOutput(op.number);
      if (companion && usage >= 14 && cfg->regTable && op.number == cfg->regTable->distanceOutputs[1])
        companion->OpWord(kWordExportRingSlot) = 1;  // the second distance vector
    }
  }
  IRInst* out = reg->LinkedValue();
  if (!out) return;
  if (usage == 1) cfg->SetUsage1OutputInst(out);
  // Fills a channel only while its word is 0 or 0x01010101. Any other value stays, so repeating a
  // declaration does not replace info already there.
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (out->OpWord(9 + ch) == 0x01010101u || out->OpWord(9 + ch) == 0)
      SetComponentInfo(out, ch, usage, static_cast<uint32_t>(outputNumber));
  // Sets bytes for the declared channels and clears none, so declarations that split one register
  // between them add up.
  auto markWritten = [&](IRInst* inst) {
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (op.mask >> ch & 1) inst->SetWriteMaskByte(ch, kMaskWrite);
  };
  // The order of the tests matters: a shader that needs an export slot never reaches the memory
  // redirection below. If no branch applies, no channel is marked written.
  if (chip->NeedsExportSlot(cfg, c)) {
    markWritten(out);
    if (companion) {
      markWritten(companion);
      for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(companion, ch, usage, static_cast<uint32_t>(outputNumber));
    }
  } else if (chip->IsVsExportShader(c) || chip->IsDsExportShader(c)) {
    // Redirects the instruction's result to a memory register. The old register must drop the
    // definition before ops[0].reg is overwritten, since that pointer is the way to reach it. The
    // new register gets the definition once register, kind and number agree.
    VRegInfo* memory = VregFindOrCreate(c, kKindMem, outputNumber, 0);
    if (out->ops[0].reg) out->ops[0].reg->RemoveDef(out);
    out->ops[0].reg = memory;
    out->ops[0].kind = kKindMem;
    out->ops[0].number = outputNumber;
    memory->AddDef(out, c);
    markWritten(out);
  } else if (chip->IsVsLocalShader(c)) {
    markWritten(out);
  }
}

// Sorts an output into patch-constant or control-point data by register type or current phase.
// Both counts are the highest register number plus one, so gaps are included: register 4 alone
// gives 5.
void DeclareHullOutput(IlDeclTables& tables, const Operand& op, uint32_t token, const uint32_t* dst) {
  const uint32_t usage = (token >> 16) & 0x1F;
  if (op.type == kRegTypeVpc || tables.phase >= 2) {
    if (op.number + 1 > tables.patchConstantOutputs) tables.patchConstantOutputs = op.number + 1;
    IlFactorRange* range = usage == 21 || usage == 23 ? &tables.edgeFactors
                           : usage == 22 || usage == 24 ? &tables.insideFactors
                                                        : nullptr;
    if (!range) return;
    // A negative `lowest` means no factor register has been seen yet. The channel is taken from
    // the first declaration and not revised: registers 4, then 3, give the range 3 to 4 with the
    // channel of register 4.
    if (range->lowest < 0) {
      range->lowest = range->highest = op.number;
      range->channel = 255;
      // Bit 22 marks a destination modifier. Without it the channel stays 255; with it the first
      // channel in write mode 1 is taken, and the loop stops there.
      if (*dst & 0x400000u)
        for (int k = 0; k < 4 && range->channel == 255; ++k)
          if (ILDstWriteMode(dst, k) == 1) range->channel = k;
    } else {
      if (op.number < range->lowest) range->lowest = op.number;
      if (op.number > range->highest) range->highest = op.number;
    }
    return;
  }
  if (op.number + 1 > tables.controlPointOutputs) tables.controlPointOutputs = op.number + 1;
}

}  // namespace

void DeclareOutputOp(IlBuildState& state, ILReader& reader, IlBlockState&, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const uint32_t token = reader.TokenAt(0)[0];
  const Operand op = ReadDestination(reader, c);
  switch (cfg->stage) {
    case kStageVertex:
    case kStageDomain:
      tables.outputDeclared = true;
      DeclareVertexOutput(cfg, reader, tables, op);
      break;
    case kStageGeometry: {
      tables.outputDeclared = true;
      const auto usage = static_cast<int32_t>((token >> 16) & 0x3FFF);
      // Set before the chip call below. Unlike the vertex path, this uses the raw 14-bit usage and
      // records only usage 0.
      if (usage == 0 && cfg->regTable) cfg->regTable->positionNumbers[0] = op.number;
      const auto mask = static_cast<int32_t>(op.mask);
      // With no stream declared, the output goes to the chip as an 11-value record whose last four
      // entries are zero. Otherwise only its use is recorded, under the current stream, so a
      // stream declaration affects just the outputs after it.
      if (tables.stream < 0) {
        const int32_t values[11] = {op.number, usage, op.number, static_cast<int32_t>(kIdentitySwizzle), mask,
                                    op.number, static_cast<int32_t>(kIdentitySwizzle)};
        c->chip->DeclareOutput(values, cfg);
      } else {
        c->chip->RecordOutputUse(tables.stream, usage, op.number, mask, c);
      }
      break;
    }
    case kStageHull:
      tables.outputDeclared = true;
      DeclareHullOutput(tables, op, token, reader.DestinationGroup(0));
      // Copied after each hull output, so state.tess matches the tables at any point in the
      // translation. A factor range that was never declared reads as -1 for both ends.
      state.tess.perControlPointOutputs = tables.controlPointOutputs > 0;
      state.tess.edgeFactorsLowest = tables.edgeFactors.lowest;
      state.tess.edgeFactorsHighest = tables.edgeFactors.highest;
      state.tess.insideFactorsLowest = tables.insideFactors.lowest;
      state.tess.insideFactorsHighest = tables.insideFactors.highest;
      break;
    default:
      break;  // pixel and compute shaders declare no outputs here
  }
}

}  // namespace orv::sc
