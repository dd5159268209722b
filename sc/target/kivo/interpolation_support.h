// Walks the pixel-input interpolation of the chips built on Kivo shares:
// deferred evaluations found by id, the readers of declared inputs, and the
// questions their final lowering asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace orv::sc {

class CFG;
class IRInst;
class VRegInfo;

// The placed evaluations (snapped or centroid) named by the `count` ids
// `idAt` gives, in that order; ids of instructions no longer placed are
// dropped. One walk over the program.
std::vector<IRInst*> ResolvePlacedEvaluations(CFG* cfg, size_t count, const std::function<int32_t(size_t)>& idAt);

// Whether both offset channels (source 2) of an evaluation read a float
// zero of either sign. False when the source is missing or not constant.
bool EvaluatesAtZeroOffset(const IRInst* eval);

// The placed readers of every declaration's result register, each once, in
// program order (keyed by the register).
std::unordered_map<VRegInfo*, std::vector<IRInst*>> ReadersOfDeclared(CFG* cfg, const std::vector<IRInst*>& decls);

// Whether a placed instruction's result is of an indexed-input kind (an
// indexed input read, which still needs the pinned input layout).
bool ReadsIndexedInputs(CFG* cfg);

}  // namespace orv::sc
