// IR around sampling instructions that the hardware instruction does not
// provide: cube-map face coordinates, a zero result for array layers out of
// range, and the explicit-LOD form of a gradient sample (which value
// numbering also asks for after translation). Temporaries are registers of
// kind `R`.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class IRInst;
struct IlBuildState;

// Builds register-form instructions on temporaries: appended with the
// translation checks, or, after translation, inserted one after another
// behind `after` or appended to a block.
class IlTempEmitter {
 public:
  IlTempEmitter(IlBuildState& state, Block* block) : state_(&state), cfg_(nullptr), block_(block) {}
  IlTempEmitter(CFG* cfg, IRInst* after);
  // After translation: appended to the end of `block`.
  IlTempEmitter(CFG* cfg, Block* block) : state_(nullptr), cfg_(cfg), block_(block) {}

  CFG* Cfg() const;
  // A detached instruction writing channels `mask` (write-mask bytes) of R `result`.
  IRInst* Make(uint32_t opcode, int32_t result, uint32_t mask) const;
  // Source i reads R `reg` (or a register of `kind`) with `swizzle`.
  static void Reg(IRInst* inst, uint32_t i, int32_t reg, uint32_t swizzle, uint32_t kind = 0);
  void Float(IRInst* inst, uint32_t i, float value) const;
  void Int(IRInst* inst, uint32_t i, int32_t value) const;
  void Bits(IRInst* inst, uint32_t i, uint32_t value) const;
  // Places the instruction (appended or inserted after the previous one).
  IRInst* Put(IRInst* inst);
  // A fresh temporary: per instruction while translating, long-lived after.
  int32_t Temp();
  IRInst* Last() const { return after_; }

 private:
  IlBuildState* state_;
  CFG* cfg_;
  Block* block_;
  IRInst* after_ = nullptr;
};

// Selector bytes and write masks.
constexpr uint32_t Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr uint32_t Rep(uint32_t c) { return c * 0x01010101u; }
// Write-mask bytes: channel c written when bit c of `channels` is set.
constexpr uint32_t MaskOf(uint32_t channels) {
  uint32_t m = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (!(channels >> c & 1)) m |= 1u << (8 * c);
  return m;
}

// Cube coordinates of R `coord`: face coordinates in x, y and the face in z.
// With `gradients` (two registers, null for none) under compiler option
// SampleGCubemapGrad for `texldd`, `sample_g` and `sample_c_g`, the gradients
// are turned into face space as well. Without gradients exactly four
// instructions: cube, reciprocal, multiply-add, move.
void ExpandCubeCoordinates(IlTempEmitter& emit, uint32_t ilOpcode, int32_t coord, const int32_t* gradients);

// R `dest` := 0 where the array layer that R `layer` names is out of the
// resource's range (an array size of 0 counts as 1). `indexReg` >= 0 reads
// the resource through CF_INDEX 0 (`IrGetResourceEXT`). Returns `dest`.
int32_t ZeroIfLayerOutOfRange(IlTempEmitter& emit, int32_t dest, int32_t layer, int32_t resourceId,
                              uint32_t dimension, int32_t indexReg);

// The LOD pair a `getlod` wrote into R `lod` (x clamped, y unclamped),
// clamped again against the driver's tables: y gets the sampler entry's
// bias (entry at `samplerOffset` of the third driver-constant buffer: bias,
// minimum, maximum) less the resource's base level (its entry in the first
// driver-constant buffer, channel y); x := y clamped to [minimum, maximum]
// and to the resource's last level. Returns `lod`.
int32_t ClampArrayLayer(IlTempEmitter& emit, int32_t lod, int32_t samplerOffset, int32_t resourceId);

// Inserts after `sample` (a gradient sample in a block) the explicit-LOD
// sample the gradients ask for, with the instructions that compute the LOD;
// a depth-compare sample keeps its reference, moved to the channel the LOD
// form compares against. Returns the new sample. `dimension` is the IL
// dimension code of the sampled resource.
IRInst* GradientSampleToLod(CFG* cfg, IRInst* sample, uint32_t dimension);
// The same with the dimension the CFG's resource records give.
IRInst* GradientSampleToLod(CFG* cfg, IRInst* sample);

}  // namespace orv::sc

namespace orv::sc {
// Routes dynamic resource and sampler indexes (R registers, channel x)
// through CF_INDEX 0 and 1 where the back end needs it: the loads are
// placed first; then the fetch's last operand reads the sampler index (or
// the resource index when there is no sampler) and the one before it the
// resource index.
void BindDynamicResourceIndices(IlTempEmitter& emit, IRInst* fetch, int32_t resourceReg, const int32_t* samplerReg);
}  // namespace orv::sc
