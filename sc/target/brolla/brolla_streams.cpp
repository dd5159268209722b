// Placeholder bodies: Kivo's answers until the stream bookkeeping, the
// per-shader reset, the pixel export tracking, the output records and the
// stage descriptor's Brolla words replace this file.
#include "sc/target/brolla/brolla.h"

namespace orv::sc {

std::optional<int32_t> BrollaDescriptorWord(BrollaWord, const Compiler*) { return std::nullopt; }
std::optional<int32_t> BrollaDescriptorArrayWord(BrollaArray, int32_t, const Compiler*) { return std::nullopt; }

ExportDescriptor* Brolla::GetOutputRecordAt(int32_t stream) {
  return stream >= 0 && stream < kBrollaStreamCount ? streamOutputs[stream] : nullptr;
}
int32_t Brolla::GetOutputCountAt(int32_t stream) {
  return stream >= 0 && stream < kBrollaStreamCount ? streamOutputCount[stream] : 0;
}
void Brolla::GetStageWordE() { Kivo::GetStageWordE(); }
void Brolla::EmitKivoLoad(IRInst* inst, Compiler* c) { Kivo::EmitKivoLoad(inst, c); }
void Brolla::RunKivoStagePassJ(IRInst* inst) const { Kivo::RunKivoStagePassJ(inst); }
void Brolla::RunKivoStagePassA(Compiler*) {}
void Brolla::RunKivoStagePassI(Compiler*) {}
int32_t Brolla::GetRingItemSize(Compiler* c) { return Kivo::GetRingItemSize(c); }
bool Brolla::IsStreamComponentUsed(int32_t stream, int32_t slot) { return Kivo::IsStreamComponentUsed(stream, slot); }
void Brolla::BeginShader(Compiler* c) { Kivo::BeginShader(c); }
void Brolla::CollectOutputStreams(Compiler*) {}
void Brolla::RecordOutputUse(int32_t stream, int32_t key, int32_t slot, int32_t mask, Compiler* c) {
  Kivo::RecordOutputUse(stream, key, slot, mask, c);
}
int32_t Brolla::GetStreamExportCount(int32_t stream, Compiler* c) { return Kivo::GetStreamExportCount(stream, c); }
void Brolla::MarkStreamUsed(int32_t) {}
bool Brolla::IsStreamUsed(int32_t) { return false; }
IRInst* Brolla::GetLiteralCbBaseInst(Compiler*) { return nullptr; }
void Brolla::EmitOutputCopy(IRInst*, int32_t, Compiler*) {}
void Brolla::InitStreamOutMasks(Compiler*) {}
void Brolla::SetStreamId(int32_t) {}
int32_t Brolla::WriteStageOutputRecord(SCCompileOutput* record, int32_t r, Compiler* c) {
  return Kivo::WriteStageOutputRecord(record, r, c);
}

}  // namespace orv::sc
