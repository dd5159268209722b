/*
 * Builds the chip model on top of Kivo's and answers the compiler's questions where this
 * generation differs. Construction adjusts limits and capability bits after Kivo's constructor has
 * run; the tables come either at the end of construction or from the holder path, which first
 * points its four stage slots at the one model. The descriptor getters share a lookup that
 * substitutes a fallback for an absent word. The shift, opcode and stage queries combine the
 * opcode, compiler options, capability rows and current stage descriptor, with the shift query
 * deferring to Kivo when nothing here refuses.
 */
#include "sc/target/brolla/brolla.h"

#include <algorithm>
#include <new>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/vliw/encode/low_level_assem.h"

namespace orv::sc {

namespace {

// Capability bits this generation adds to Kivo's; 103 it never honours.
constexpr uint16_t kAddedOptions[] = {106, 146, 172, 178, 179, 180, 181, 183, 186, 187,
                                      188, 189, 192, 193, 194, 197, 198, 199, 203, 208};
constexpr uint16_t kRefusedOptions[] = {103};

// Register kinds whose channel pattern the hardware supplies itself.
constexpr int32_t kKindThreadId = 83;       // `I_TID`
constexpr int32_t kKindThreadIdFloat = 84;  // `I_TIDF`

// Usage codes a stage word D refuses.
constexpr bool RefusedUsage(int32_t code) {
  // The range is inclusive at both ends: 17 and 21 are refused, while 16 and 22 pass.
  return code == 0 || code == 5 || code == 9 || code == 10 || (code >= 17 && code <= 21);
}

constexpr OccupancyHintParams kBrollaOccupancyHint = {5, 0.8f, 2, 8, 0.2f, 1.3f, 4, 5, 1.0f};

// Opcodes the special-op query names.
constexpr uint16_t kSpecialOps[] = {17,  18,  19,  26,  44,  45,  46,  50,  52,  68,  69,  71,  72,  86, 93, 94,
                                    95,  173, 213, 214, 215, 216, 217, 218, 235, 236, 250, 255, 256, 409, 427, 477};

// The -1 for a missing compiler or CFG equals no stage number tested here, so the stage queries
// below answer no instead of reading through null.
int32_t CfgStage(const Compiler* c) { return c && c->cfg ? c->cfg->stage : -1; }

// The fallback stands in only for an absent word; a stored 0 is returned as 0.
int32_t WordOr(BrollaWord w, const Compiler* c, int32_t fallback) {
  return BrollaDescriptorWord(w, c).value_or(fallback);
}

// Relies on the enum keeping words 15 to 30 consecutive: n = 15 gives offset 0 and n = 30 offset
// 15, just before UnreadB at offset 16. n is not checked, so callers must stay within 15 to 30.
int32_t DriverConst(int32_t n, const Compiler* c) {
  const auto w = static_cast<BrollaWord>(static_cast<int32_t>(BrollaWord::DriverConst15) + (n - 15));
  return WordOr(w, c, -1);
}

}  // namespace

Brolla::Brolla(Compiler* c, int32_t generationIndex, const KivoSeams* seamsIn, bool buildTables)
    : Kivo(c, generationIndex, seamsIn) {
  schedulerGroupWidth = 1;
  resourceIndexLimit = 178;
  // The two lists share no number, so clearing before setting has no effect on the result; a
  // number added to both would end up set.
  for (uint16_t n : kRefusedOptions) HwCapClear(n);
  for (uint16_t n : kAddedOptions) HwCapSet(n);
  if (buildTables) {
    InstallOpcodeCapTable(c);
    // The qualified calls bypass virtual dispatch, so a derived model's own versions do not run
    // from here. A model that goes through InstallSharedModel passes buildTables as false,
    // otherwise its tables would be built twice.
    Kivo::CreateSchedulingModels(c);
    Kivo::CopyIlOpcodeTable();
  }
}

// ---- Simple answers ----

bool Brolla::GetStageWordD(int32_t, int32_t usageCode) const { return !RefusedUsage(usageCode); }

OccupancyHintParams Brolla::GetStageWordF() const { return kBrollaOccupancyHint; }

vliw::VliwGeneration Brolla::GetLowLevelAssemblerKind() const { return vliw::VliwGeneration::Vexan; }

// The result alone carries the answer, 0 for the two hardware-supplied kinds and 1 otherwise; the
// swizzle argument is left unwritten.
int32_t Brolla::GetChannelPattern(uint32_t*, int32_t kind, Compiler*) {
  return kind == kKindThreadId || kind == kKindThreadIdFloat ? 0 : 1;
}

// The swizzle is written for every stage, but only stage 2 gets the result 1.
int32_t Brolla::GetSystemValueSwizzleB(uint32_t* swizzle, Compiler* c) {
  *swizzle = 0x03030303;
  return CfgStage(c) == 2 ? 1 : 0;
}

int32_t Brolla::GetSwizzleA(uint8_t* bytes, Block*) {
  const uint8_t s[4] = {0, 1, 1, 1};
  std::copy(s, s + 4, bytes);
  return 0;
}

int32_t Brolla::GetSwizzleB(uint8_t* bytes, Block*) {
  std::fill(bytes, bytes + 4, uint8_t{2});
  return 0;
}

float Brolla::ToTrigArgument(float x) { return x * 6.2831855f; }

bool Brolla::CanApplyOutputShift(int32_t shift, uint32_t opcode, Compiler* c) {
  constexpr uint32_t kDoubleKindA = 10;
  constexpr uint32_t kDoubleKindB = 11;
  constexpr uint32_t kBit18 = 1u << 18;
  if (opcode == IrOp::IrFMA) return false;
  // The model's own compiler stands in for a null argument in the option tests, while the final
  // call to Kivo still receives the argument as it came.
  Compiler* owner = c ? c : compiler;
  const OpcodeCapRow* rows = capTable ? capTable : BrollaOpcodeCapTable();
  // The range check guards the table index; an opcode past the table skips both row-based refusals
  // and goes on to the later tests.
  if (opcode < kIrOpcodeCount && owner) {
    const uint32_t kind = rows[opcode].words[4];
    const bool bit18 = (rows[opcode].words[0] & kBit18) != 0;
    const bool narrowing = opcode == IrOp::IrFlt64To32;
    // For example, with bit 18 set, a row of kind 10 that is not the 64-to-32 conversion is
    // refused here, yet passes the IEEE test below. A kind 11 row is refused by either option, and
    // the conversion only by the IEEE one.
    if (owner->IsOption(Option::KeepFoldedDenormals) && (kind == kDoubleKindA || kind == kDoubleKindB) &&
        !narrowing && bit18)
      return false;
    if (owner->IsOption(Option::IeeeFloatMode) && bit18 && (kind != kDoubleKindA || narrowing)) return false;
  }
  // With this option the two multiply-add opcodes get the same refusal as IrFMA above.
  if (owner && owner->IsOption(Option::UseFmaForMad) &&
      (opcode == IrOp::IrMulAddFloat || opcode == IrOp::IrMulAddIEEE))
    return false;
  return Kivo::CanApplyOutputShift(shift, opcode, c);
}

bool Brolla::IsVsLocalShader(Compiler* c) {
  const StageDescriptor* d = CurrentDescriptor(c);
  return d && d->vertexExportMode == 3 && CfgStage(c) == 0;
}

bool Brolla::IsDsExportShader(Compiler* c) {
  const StageDescriptor* d = CurrentDescriptor(c);
  return d && d->domainExportMode == 1 && CfgStage(c) == 5;
}

bool Brolla::IsRestrictedAluOp(IRInst* inst, Compiler* c, Block*) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrFlt32ToFlt16 || op == IrOp::IrFlt32ToFlt16NegInf || op == IrOp::IrFlt32ToFlt16PlusInf)
    return true;
  // The three conversions above are restricted whatever the options; the fract opcodes only under
  // the workaround option, and so never without a compiler.
  Compiler* owner = c ? c : compiler;
  return owner && owner->IsOption(Option::FractWorkaround) &&
         (op == IrOp::IrFractFloat || op == IrOp::IrFract || op == IrOp::IrFractFlt64);
}

bool Brolla::IsBrollaSpecialOp(uint32_t opcode, int32_t) {
  return std::find(std::begin(kSpecialOps), std::end(kSpecialOps), opcode) != std::end(kSpecialOps);
}

const OpcodeCapRow* Brolla::GetStaticOpcodeCapTable(uint32_t* sizeBytes) {
  *sizeBytes = kIrOpcodeCount * sizeof(OpcodeCapRow);
  return BrollaOpcodeCapTable();
}

// ---- Stage descriptor words ----

int32_t Brolla::GetLiteralCbId(Compiler* c) { return WordOr(BrollaWord::LiteralCbId, c, -1); }
bool Brolla::HasDescriptorFlag(Compiler* c) { return WordOr(BrollaWord::DescriptorFlag, c, 0) != 0; }
// A missing descriptor and a stored 0 both end up as 2, so callers never see 0.
int32_t Brolla::GetStageDriverValue(Compiler* c) {
  const int32_t v = WordOr(BrollaWord::StageDriverValue, c, 0);
  return v == 0 ? 2 : v;
}
int32_t Brolla::GetDriverConst9(Compiler* c) { return WordOr(BrollaWord::DriverConst9, c, -1); }
int32_t Brolla::GetDriverConst10(Compiler* c) { return WordOr(BrollaWord::DriverConst10, c, -1); }
int32_t Brolla::GetDriverCbId(Compiler* c) { return WordOr(BrollaWord::DriverCbId, c, -1); }
int32_t Brolla::GetDriverConst13(Compiler* c) { return WordOr(BrollaWord::DriverConst13, c, 0); }
// Reads the same word as GetDriverConst13; there is no separate word for 14 in the enum.
int32_t Brolla::GetDriverConst14(Compiler* c) { return WordOr(BrollaWord::DriverConst13, c, 0); }
int32_t Brolla::GetDriverConst15(Compiler* c) { return DriverConst(15, c); }
int32_t Brolla::GetDriverConst16(Compiler* c) { return DriverConst(16, c); }
int32_t Brolla::GetDriverConst17(Compiler* c) { return DriverConst(17, c); }
int32_t Brolla::GetDriverConst18(Compiler* c) { return DriverConst(18, c); }
int32_t Brolla::GetDriverConst19(Compiler* c) { return DriverConst(19, c); }
int32_t Brolla::GetDriverConst20(Compiler* c) { return DriverConst(20, c); }
int32_t Brolla::GetDriverConst21(Compiler* c) { return DriverConst(21, c); }
int32_t Brolla::GetDriverConst22(Compiler* c) { return DriverConst(22, c); }
int32_t Brolla::GetDriverConst23(Compiler* c) { return DriverConst(23, c); }
int32_t Brolla::GetDriverConst24(Compiler* c) { return DriverConst(24, c); }
int32_t Brolla::GetDriverConst25(Compiler* c) { return DriverConst(25, c); }
int32_t Brolla::GetDriverConst26(Compiler* c) { return DriverConst(26, c); }
int32_t Brolla::GetDriverConst27(Compiler* c) { return DriverConst(27, c); }
int32_t Brolla::GetDriverConst28(Compiler* c) { return DriverConst(28, c); }
int32_t Brolla::GetDriverConst29(Compiler* c) { return DriverConst(29, c); }
int32_t Brolla::GetDriverConst30(Compiler* c) { return DriverConst(30, c); }
// An index outside 0 to 11 gives 0, just as a missing descriptor does, so neither can be told from
// a stored 0.
int32_t Brolla::GetSsbWordA(int32_t i, Compiler* c) {
  return BrollaDescriptorArrayWord(BrollaArray::SsbA, i, c).value_or(0);
}
int32_t Brolla::GetSsbWordB(int32_t i, Compiler* c) {
  return BrollaDescriptorArrayWord(BrollaArray::SsbB, i, c).value_or(0);
}

// ---- Holder ----

BrollaChip* BrollaChip::Create(Compiler* c, int32_t generation, const KivoSeams* seams) {
  // Holder and model are constructed in place in client storage, so plain delete must not be used
  // on either.
  auto* holder = new (c->ClientAlloc(sizeof(BrollaChip))) BrollaChip();
  c->holder = holder;
  // Passes false for buildTables because InstallSharedModel builds the tables once the holder
  // names the model.
  auto* model = new (c->ClientAlloc(sizeof(Brolla))) Brolla(c, generation, seams, false);
  InstallSharedModel(holder, model, c);
  return holder;
}

void InstallSharedModel(HwChip* holder, HwLimits* model, Compiler* c) {
  // All four stages share one object, so per-shader state such as the stream masks is common to
  // them and must be reset between shaders.
  holder->vertexModel = holder->pixelModel = holder->geometryModel = holder->computeModel = model;
  // Tables after the holder owns the model: a refused block releases it.
  model->InstallOpcodeCapTable(c);
  model->CreateSchedulingModels(c);
  model->CopyIlOpcodeTable();
}

}  // namespace orv::sc
