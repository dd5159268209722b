// Which channels of each source an instruction really reads, by the
// opcode's class: the basis of dead-channel trimming and of the checks that
// a source only reads what its definition writes.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

// What the fetch rules need of the shader's resource records; the IL
// translation installs it (`CFG::resourceReads`). Without it fetches read
// all four channels.
struct ResourceReadOps {
  // IL dimension of the resource the instruction reads.
  int32_t (*dimension)(const CFG* cfg, const IRInst* inst);
  // Channel set a resource access returns or stores.
  uint32_t (*returnChannels)(const CFG* cfg, const IRInst* inst);
};

// Channel set of the positions of operand i read for result mask m.
uint32_t SourceChannelsRead(const IRInst* inst, uint32_t i, const CFG* cfg, uint32_t m);
// Channel set of the source's channels read through operand i (result mask
// restricted to the channel set f).
uint32_t SourceChannelsReadFlags(const IRInst* inst, uint32_t i, uint32_t f, const CFG* cfg);
// Positions that are not read get selector 4.
void TrimSourceSwizzle(IRInst* inst, uint32_t i, const CFG* cfg);
bool ReadsOnlyWrittenChannels(const IRInst* inst, uint32_t i, const IRInst* def, const CFG* cfg);
bool ReadsChannelWrittenBy(const IRInst* inst, uint32_t i, const IRInst* def, const CFG* cfg);
uint32_t ResourceReturnChannels(const CFG* cfg, const IRInst* inst);

}  // namespace orv::sc
