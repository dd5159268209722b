// Placeholder bodies: Kivo's answers (or nothing) until the stage hooks,
// the interpolation operations and the IL table set-up replace this file.
#include "sc/target/brolla/brolla.h"

namespace orv::sc {

int32_t Brolla::GetBarycentricIndex(bool linear, bool centroid, bool sample) {
  return (linear ? 3 : 0) + (centroid ? 0 : sample ? 1 : 2);
}
IRInst* Brolla::EmitInterpolation(VRegInfo*, IRInst*, VRegInfo*, uint32_t, bool, IRInst*) { return nullptr; }
void Brolla::ReplaceInterpolatedUses(IRInst*, IRInst*, VRegInfo*, int32_t, IRInst*, int32_t) {}
void Brolla::LowerEvaluateAt(IRInst*) {}
VRegInfo* Brolla::EmitNewPrimitiveCount(IRInst*) { return nullptr; }
void Brolla::WriteOutputsToLdsB(CFG*) {}
void Brolla::LowerPixelInputs(CFG* cfg) { Kivo::LowerPixelInputs(cfg); }
void Brolla::RunKivoStagePassB(CFG*) {}
void Brolla::RunKivoStagePassC(CFG*) {}
void Brolla::RunKivoStagePassD(CFG*) {}
void Brolla::RunKivoStagePassE(CFG*) {}
void Brolla::RunKivoStagePassF(CFG*) {}
void Brolla::RunKivoStagePassH(CFG*) {}
void Brolla::PrepareOutputs(Compiler* c) { Kivo::PrepareOutputs(c); }
void Brolla::FinalizeOutputs(Compiler* c) { Kivo::FinalizeOutputs(c); }
void Brolla::PushOutputRecord(int32_t) {}
int32_t Brolla::GetOutputRecordCount() { return 0; }
IRInst* Brolla::MakeIndexedOperand(IRInst*, int32_t, Compiler*) { return nullptr; }
void Brolla::RewriteOutputList(void*, Compiler*) {}
void Brolla::EmitSystemValueInput(void*, const uint32_t*, int32_t*, int32_t*, Compiler*) {}
uint32_t* Brolla::GetStoreWriteMask(uint32_t* mask, CFG* cfg, IRInst* inst) {
  return Kivo::GetStoreWriteMask(mask, cfg, inst);
}
int32_t Brolla::EncodeBrollaOperand(uintptr_t, uintptr_t, uintptr_t) { return 0; }
void Brolla::MarkBrollaResource(int32_t, Compiler*) {}
void Brolla::InitStageTables(Compiler* c) { Kivo::InitStageTables(c); }
std::span<const int32_t> Brolla::GetChipScript(uint32_t id) { return Kivo::GetChipScript(id); }

}  // namespace orv::sc
