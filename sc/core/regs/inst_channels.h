// Channel questions about one instruction: which result channels it writes,
// which channels its sources select of their definitions, and the rewrites
// that drop reads of unwritten or duplicated channels.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;

bool WritesChannel(const IRInst* inst, uint32_t c);
uint32_t NumWrittenChannels(const IRInst* inst);
bool WritesSingleChannel(const IRInst* inst);
bool WritesW(const IRInst* inst);
bool HasMaskedChannel(const IRInst* inst);
bool HasIdentitySwizzle(const IRInst* inst, uint32_t i);
// inst's result mask becomes b's with c's overlaid.
void SetOverlaidWriteMask(IRInst* inst, const IRInst* b, const IRInst* c);
bool SourceSelectsWrittenChannels(const IRInst* inst, uint32_t i);
bool SourceSelectsMaskedChannels(const IRInst* inst, uint32_t i);
bool WriteMaskConflicts(const IRInst* inst, const IRInst* b);
void RestrictSourcesToWritten(IRInst* inst);
// Linked sources only: a written channel computing what an earlier written
// channel computes is masked and its source selectors dropped.
void MaskDuplicateChannels(IRInst* inst);

}  // namespace orv::sc
