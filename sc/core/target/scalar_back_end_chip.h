// What the scalar/vector back end reads of a chip model that hands its
// shaders to it: the generation index that picks its target description,
// the descriptor words it needs while translating, and the per-stream
// output records the IL translation filled. Reached through
// HwLimits::AsScalarBackEndChip(), which is null on the VLIW models, so the
// back end never includes a chip family.
//
// Contract: every query answers for the shader being compiled (the model's
// per-shader state after BeginShader); a stream outside 0-3 or a register
// outside 0-31 answers "none" (0, false, an empty list).
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;
struct ExportDescriptor;

inline constexpr int32_t kScalarStreamCount = 4;
inline constexpr int32_t kScalarStreamOutputMax = 48;

class ScalarBackEndChip {
 public:
  virtual ~ScalarBackEndChip() = default;

  // 10 for the first chip of the generation, 12 for the second; the back
  // end refuses any other value.
  virtual int32_t GenerationIndex() const = 0;

  // Descriptor words.
  virtual int32_t GetDescriptorValueA(Compiler*) = 0;
  virtual int32_t GetImmediateCbId(Compiler*) = 0;
  // The real constant-buffer slot that replaces the driver's pseudo buffers.
  virtual int32_t MapDriverCbId(Compiler*) = 0;

  // Output streams.
  virtual bool IsStreamRegisterUsed(int32_t stream, int32_t reg) = 0;
  virtual int32_t GetStreamOutputCount(int32_t stream) = 0;
  // Null for a stream outside 0-3.
  virtual const ExportDescriptor* GetStreamOutputs(int32_t stream) = 0;
  virtual int32_t GetStreamId() = 0;
  virtual bool UsesSystemValueA() = 0;
  // An interpolation reading an input declared with z and w reads z w w w.
  virtual void FixInterpolationSwizzle(IRInst*) = 0;
};

}  // namespace orv::sc
