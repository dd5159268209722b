// Loading the control-flow index register (`CF_INDEX`) from an IL source,
// through the address register on chips whose back end needs it.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class DList;
class IRInst;

struct CfIndexLoad {
  IRInst* first = nullptr;   // the projection into `AR`, when one is needed
  IRInst* second = nullptr;  // the `IrSetCFIndex`
};

// Detached instructions that set `CF_INDEX` register `index` from channel
// `component` of register number/kind: nothing on chips with the scalar back
// end; otherwise an `IrSetCFIndex`, reading `AR` filled by an
// `IrProjection` first unless the chip has feature S.
CfIndexLoad MakeCfIndexLoad(CFG* cfg, int32_t number, uint32_t kind, uint32_t component, int32_t index);

// `IrSetCFIndex` of CF_INDEX register 1 from the IL source's register, read in
// the channel its x selector names (x without a modifier), appended to
// `list`. A selector that names no channel fails with 13.
void EmitSetCfIndex(CFG* cfg, const uint32_t* token, DList& list);

}  // namespace orv::sc
