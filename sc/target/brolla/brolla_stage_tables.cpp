// The generation's per-shader IL table rows: shifts and 64-bit compares one
// to one, trigonometry in turns, the LDS vector accesses and some double
// operations by the later family's scripts, and its own fraction scripts.
#include <span>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/stage_output_record.h"
#include "sc/ilreader/il_script_words.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/brolla/brolla.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

using namespace script_words;
using enum IrOp;

// The fraction with its sign bit cleared (a fraction of -0.0 is +0.0).
constexpr int32_t kFrcUnsigned[] = {B, N, IrFractFloat, T0, S0, N, IrAndInt, T0, T0, LITI, 0x7fffffff,
                                    N, IrMovFloat, D0, T0, R};

// The same for a double: the sign is bit 31 of the high word (y).
constexpr int32_t kDfracUnsigned[] = {B,
                                      N, IrMov64, MASK, W(0x01010000), T0, S0,
                                      N, IrFractFlt64, MASK, W(0x01010000), T0, SWZ, W(0x01010100), T0,
                                      N, IrAndInt, MASK, kY, T0, SWZ, kRepY, T0, LITI, 0x7fffffff,
                                      N, IrMov64, D0, SWZ, W(0x01010100), T0,
                                      R};

// a / b per channel on the mantissas scaled into [1, 2): a refined
// reciprocal, a quotient refined twice, its exponent field plus the
// operands' exponent difference. Zero-exponent operands count as zeros;
// results past the exponent range become infinities or zeros; NaN, inf/inf
// and 0/0 give 0x7FC00000.
constexpr int32_t kDivPrecise[] = {
    B,
    N, IrAndInt, T0, S0, LITI, 0x7fffffff,                 // |a|
    N, IrAndInt, T1, S1, LITI, 0x7fffffff,                 // |b|
    N, IrXorInt, T2, S0, S1,
    N, IrAndInt, T2, T2, LITI, W(0x80000000),              // the result's sign
    N, IrAndInt, T3, S0, LITI, 0x007fffff,
    N, IrOrInt, T3, T3, LITI, 0x3f800000,                  // a's mantissa in [1, 2)
    N, IrAndInt, T4, S1, LITI, 0x007fffff,
    N, IrOrInt, T4, T4, LITI, 0x3f800000,                  // b's mantissa in [1, 2)
    N, IrRecipIEEE, T5, T4,
    N, IrMulAddFloat, T6, NEG, T4, T5, LITI, 0x3f800000,  // 1 - b * r
    N, IrMulAddFloat, T5, T5, T6, T5,                      // reciprocal refined
    N, IrMulFloat, T6, T3, T5,
    N, IrMulAddFloat, T7, NEG, T4, T6, T3,
    N, IrMulAddFloat, T6, T7, T5, T6,
    N, IrMulAddFloat, T7, NEG, T4, T6, T3,
    N, IrMulAddFloat, T6, T7, T5, T6,                      // quotient in (0.5, 2]
    N, IrAshrInt, T7, T0, LITI, 23,
    N, IrAshrInt, T8, T1, LITI, 23,
    N, IrSubInt, T7, T7, T8,                               // exponent difference
    N, IrLshlInt, T8, T7, LITI, 23,
    N, IrAddInt, T8, T6, T8,                               // the quotient rescaled
    N, IrAshrInt, T6, T6, LITI, 23,
    N, IrAddInt, T7, T7, T6,                               // its exponent field
    N, IrSetGTInt, T3, T7, LITI, 254,
    N, IrCndEInt, T8, T3, T8, LITI, 0x7f800000,            // overflow
    N, IrSetGTInt, T3, LITI, 1, T7,
    N, IrCndEInt, T8, T3, T8, LITI, 0,                     // underflow
    N, IrSetEInt, T3, T0, LITI, 0x7f800000,
    N, IrSetGTInt, T4, LITI, 0x00800000, T1,
    N, IrOrInt, T3, T3, T4,                                // inf / x, x / 0
    N, IrCndEInt, T8, T3, T8, LITI, 0x7f800000,
    N, IrSetGTInt, T5, LITI, 0x00800000, T0,
    N, IrSetEInt, T6, T1, LITI, 0x7f800000,
    N, IrOrInt, T5, T5, T6,                                // 0 / x, x / inf
    N, IrCndEInt, T8, T5, T8, LITI, 0,
    N, IrOrInt, T8, T8, T2,
    N, IrAndInt, T3, T3, T5,                               // inf / inf, 0 / 0
    N, IrSetGTInt, T4, T0, LITI, 0x7f800000,
    N, IrOrInt, T3, T3, T4,
    N, IrSetGTInt, T4, T1, LITI, 0x7f800000,
    N, IrOrInt, T3, T3, T4,                                // or a NaN operand
    N, IrCndEInt, D0, T3, T8, LITI, 0x7fc00000,
    R};

// Ids of the model's own scripts; Kivo's family is 0xFF.
constexpr uint32_t kBrollaScriptFamily = 0xFEu << 16;
enum BrollaScript : uint32_t { kScriptFrc = kBrollaScriptFamily, kScriptDfrac, kScriptDivPrecise, kBrollaScriptLimit };
const std::span<const int32_t> kBrollaScripts[kBrollaScriptLimit - kBrollaScriptFamily] = {
    kFrcUnsigned, kDfracUnsigned, kDivPrecise};

constexpr uint32_t kClassDirect = static_cast<uint32_t>(IlTranslationClass::Direct);
constexpr uint32_t kClassScript = static_cast<uint32_t>(IlTranslationClass::Script);
constexpr uint32_t kClassHandler = static_cast<uint32_t>(IlTranslationClass::Handler);

struct DirectRow {
  const char* name;
  uint32_t irOpcode;
};
constexpr DirectRow kDirect[] = {{"ishl", IrLshlInt},  {"ishr", IrAshrInt}, {"ushr", IrLshrInt},
                                 {"dne", IrSetNE64},   {"deq", IrSetE64},   {"dge", IrSetGE64}};
constexpr const char* kLaterFamilyScripts[] = {"cos", "sin", "tan", "dlt", "lds_write_vec", "lds_load_vec",
                                               "lds_store_vec"};
constexpr uint32_t kLaterFamilyScriptOpcode = 216;
constexpr const char* kTurns[] = {"sincos", "dxsincos", "sin_vec", "cos_vec"};
constexpr uint32_t kClassOneFirst = 468, kClassOneLast = 472;
// A resource load's flag word and its format flag.
constexpr uint32_t kWordLoadFlags = 13;
constexpr uint32_t kLoadFormatFlag = 0x40;

IlTranslationRow* RowAt(HwLimits& model, uint32_t op) {
  return op < kIlOpcodeRowCount ? reinterpret_cast<IlTranslationRow*>(model.ilOpcodeTable[op]) : nullptr;
}

}  // namespace

std::span<const int32_t> Brolla::GetChipScript(uint32_t id) {
  if (id >= kBrollaScriptFamily && id < kBrollaScriptLimit) return kBrollaScripts[id - kBrollaScriptFamily];
  return Kivo::GetChipScript(id);
}

// Kivo's per-shader rows first, then this generation's; every row it sets
// is set on each call, so options may change between shaders.
void Brolla::InitStageTables(Compiler* c) {
  Kivo::InitStageTables(c);
  // Kivo's rows send the shifts to the scalar unit; here they are vector
  // operations, and a scheduler that thinks them trans-only would leave the
  // hardware to place them by channel and read PS from a group without one.
  if (capTable) {
    uint32_t size = 0;
    const OpcodeCapRow* rows = GetStaticOpcodeCapTable(&size);
    for (uint32_t op : {IrAshrInt, IrLshrInt, IrLshlInt}) capTable[op].words[0] = rows[op].words[0];
  }
  for (const DirectRow& d : kDirect) SetRow(*this, d.name, {d.irOpcode, 0, kClassDirect, 0});
  for (const char* name : kLaterFamilyScripts) {
    IlTranslationRow row = FamilyIlRow(IlTableFamily::Ondrel, name);
    if (row.script == 0) continue;
    row.translationClass = kClassScript;
    SetRow(*this, name, row);
  }
  if (IlTranslationRow* r = RowAt(*this, kLaterFamilyScriptOpcode);
      r && IlTranslationTable(IlTableFamily::Ondrel)[kLaterFamilyScriptOpcode].script != 0) {
    const uint32_t shape = r->shape;
    *r = IlTranslationTable(IlTableFamily::Ondrel)[kLaterFamilyScriptOpcode];
    r->translationClass = kClassScript;
    r->shape = shape;
  }
  for (const char* name : kTurns) SetRow(*this, name, KivoTurnsTrigRow(name));
  const bool fractScripts = c && c->IsOption(Option::FractWorkaround);
  SetRow(*this, "frc", {IrFractFloat, 0, fractScripts ? kClassScript : kClassDirect, fractScripts ? static_cast<uint32_t>(kScriptFrc) : 0u});
  SetRow(*this, "dfrac",
         {IrFractFlt64, 0, fractScripts ? kClassScript : kClassDirect, fractScripts ? static_cast<uint32_t>(kScriptDfrac) : 0u});
  if (IlTranslationRow* r = RowAt(*this, IlTableOpcode("div_precise"))) {
    r->translationClass = kClassScript;
    r->script = kScriptDivPrecise;
  }
  for (uint32_t op = kClassOneFirst; op <= kClassOneLast; ++op)
    if (IlTranslationRow* r = RowAt(*this, op)) r->translationClass = kClassHandler;
}

// Extended-cache loads pick the array by their last written channel: a
// two-word read (y) and a four-word read (w) have arrays of their own.
int32_t Brolla::EncodeBrollaOperand(const IRInst* inst, int32_t i, Compiler* c) {
  BrollaArray array = BrollaArray::OperandA;
  if (inst && c && c->IsOption(Option::UavExtendedCaching) && (inst->OpWord(kWordLoadFlags) & kLoadFormatFlag)) {
    const int32_t last = WriteMaskLastChannel(inst->GetWriteMask());
    if (last == 1) array = BrollaArray::OperandB;
    else if (last == 3) array = BrollaArray::OperandC;
  }
  return BrollaDescriptorArrayWord(array, i, c).value_or(-1);
}

void Brolla::MarkBrollaResource(int32_t n, Compiler* c) {
  // A record too short for the stage's common words has no place for the mask.
  if (StageCommonWords* w = StageBlockOf<StageCommonWords>(c ? c->GetStageOutputRecord() : nullptr))
    w->chipResourceMask |= 1u << (n & 31);
}

}  // namespace orv::sc
