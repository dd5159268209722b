// The generation's per-shader IL table rows and its own expansion scripts.
#include "sc/target/brolla/brolla.h"

namespace orv::sc {

void Brolla::InitStageTables(Compiler* c) { Kivo::InitStageTables(c); }
std::span<const int32_t> Brolla::GetChipScript(uint32_t id) { return Kivo::GetChipScript(id); }

int32_t Brolla::EncodeBrollaOperand(uintptr_t, uintptr_t, uintptr_t) { return 0; }
void Brolla::MarkBrollaResource(int32_t, Compiler*) {}

}  // namespace orv::sc
