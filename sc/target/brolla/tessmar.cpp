#include "sc/target/brolla/tessmar.h"

#include <algorithm>
#include <new>
#include <span>

#include "sc/core/cfg/block.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/vliw/encode/low_level_assem.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc {

namespace {

constexpr uint16_t kAddedOptions[] = {173, 195, 196, 200, 201, 202};
constexpr uint16_t kLaterOption = 206;
constexpr int32_t kLaterGeneration = 11;
// The failure value of a compile that needs the missing scheduling model.
constexpr uint32_t kMissingSchedModel = 95;
constexpr int32_t kMaxPopCount = 3;
// Blocks whose ALU groups follow the later mode rules.
constexpr uint32_t kBlockModeB = 0x80000;
// Opcodes the ALU never takes in a restricted group on this generation.
constexpr uint32_t kRestrictedOps[] = {IrOp::IrFlt32ToFlt16NegInf, IrOp::IrFlt32ToFlt16PlusInf};
constexpr uint32_t kRestrictedFractOps[] = {IrOp::IrFractFloat, IrOp::IrFract, IrOp::IrFractFlt64};

// Generation indexes each family's holder is built for.
bool IsKivoIndex(uint32_t g) { return g < kKivoGenerationCount; }
bool IsBrollaIndex(uint32_t g) { return g == 6 || g == 7; }
bool IsTessmarIndex(uint32_t g) { return g == 8 || g == 11; }

}  // namespace

Tessmar::Tessmar(Compiler* c, int32_t generationIndex, const KivoSeams* seamsIn, bool buildTables)
    : Brolla(c, generationIndex, seamsIn, false) {
  for (uint16_t n : kAddedOptions) HwCapSet(n);
  if (generationIndex == kLaterGeneration) HwCapSet(kLaterOption);
  if (buildTables) {
    InstallOpcodeCapTable(c);
    CreateSchedulingModels(c);
    Kivo::CopyIlOpcodeTable();
  }
}

void Tessmar::BeginShader(Compiler* c) {
  Compiler* owner = c ? c : compiler;
  Brolla::BeginShader(owner);
  assemblerParams[3] = 2;
  tessmarField = 0;
  if (GetWavefrontSize(owner) == 32) stackGranularity = 4;
  // Scheduling a shader needs this generation's own model.
  if (!resourceModel) owner->Fail(kStatusInternal, kMissingSchedModel);
}

void Tessmar::CreateSchedulingModels(Compiler* c) { CreateWyranSchedulingModels(c, this, &schedRules); }

MachineAssembler* Tessmar::CreateMachineAssembler(Compiler* c) {
  const vliw::TovanTarget* before = assemblerTarget;
  MachineAssembler* assembler = Kivo::CreateMachineAssembler(c);
  // Only a target Kivo made here (a seam's assembler brings its own). The
  // program ends on an end word of its own; loops are left through the ALU
  // words' execute-mask field (this encoding has no LOOP_BREAK or
  // LOOP_CONTINUE word), and a pop count holds at most 3.
  if (assemblerTarget && assemblerTarget != before) {
    assemblerTarget->transUnit = false;
    assemblerTarget->separateEndWord = true;
    assemblerTarget->execMaskBreak = true;
    assemblerTarget->maxPopCount = kMaxPopCount;
  }
  return assembler;
}

vliw::VliwGeneration Tessmar::GetLowLevelAssemblerKind() const { return vliw::VliwGeneration::Wyran; }

bool Tessmar::IsRestrictedAluOp(IRInst* inst, Compiler* c, Block* block) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  auto among = [op](std::span<const uint32_t> ops) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
  if (among(kRestrictedOps)) return true;
  Compiler* owner = c ? c : compiler;
  if (!owner) return false;
  if (owner->IsOption(Option::FractWorkaround) && among(kRestrictedFractOps)) return true;
  if (!owner->IsOption(Option::Unnamed206) || !inst->info) return false;
  const bool aluUnit = inst->info->Has(OpProp::SinglePrecisionAlu) || inst->info->Has(OpProp::DoublePrecisionAlu);
  const Block* in = block ? block : inst->block;
  return aluUnit && in && (in->flags & kBlockModeB) != 0;
}

int32_t Tessmar::GetDriverConst31(Compiler* c) { return BrollaDescriptorWord(BrollaWord::TessmarA, c).value_or(-1); }
int32_t Tessmar::GetDriverConst32(Compiler* c) { return BrollaDescriptorWord(BrollaWord::TessmarB, c).value_or(-1); }

TessmarChip* TessmarChip::Create(Compiler* c, int32_t generation, const KivoSeams* seams) {
  auto* holder = new (c->ClientAlloc(sizeof(TessmarChip))) TessmarChip();
  c->holder = holder;
  auto* model = new (c->ClientAlloc(sizeof(Tessmar))) Tessmar(c, generation, seams, false);
  InstallSharedModel(holder, model, c);
  return holder;
}

HwChip* BuildVliwChipHolder(Compiler* c, const ChipModelRow& row, const KivoSeams* seams) {
  const auto g = static_cast<int32_t>(row.index);
  switch (row.holder) {
    case ChipHolderKind::Kivo: return IsKivoIndex(row.index) ? KivoChip::Create(c, g, seams) : nullptr;
    case ChipHolderKind::Brolla: return IsBrollaIndex(row.index) ? BrollaChip::Create(c, g, seams) : nullptr;
    case ChipHolderKind::Tessmar: return IsTessmarIndex(row.index) ? TessmarChip::Create(c, g, seams) : nullptr;
    default: return nullptr;
  }
}

}  // namespace orv::sc
