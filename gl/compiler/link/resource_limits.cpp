// The assembled stage against the limits of the context that links it. The
// tables are built from that context's limits at every check (they are a
// handful of words), so contexts for different chips never see each
// other's values. Compute is checked against the vertex uniform file.
#include <cstdint>

#include "gl/compiler/link/program_link.h"

namespace orv::SCL {
namespace {

// Tests an assembled stage's register use against the limits of the context that links it.
// CheckResourceLimits has BuildLinkLimitTables turn those limits into arrays indexed by stage
// code, then compares the highest register numbers held by the compiler with that stage's entries.
// The checks run in a fixed order, and the first to fail reports its diagnostic and answers 0, so
// a stage past several limits gets one report.
enum : int {
  kDiagTooManyBuffers = 49,
  kDiagTooManyUniforms = 376,
  kDiagTooManyInputs = 380,
  kDiagTooManyOutputs = 381,
  kDiagTooManyPatchConstants = 382,
  kDiagTooManyTotalOutputs = 383,
};

// Component counts to registers (unsigned, as the hardware counts them).
constexpr int32_t Registers(int32_t components) {
  // Rounds down: 16384 components give 4096 registers, 7 give 1.
  return static_cast<int32_t>(static_cast<uint32_t>(components) >> 2);
}

// Indexed by stage code, so the order must match that of the limit tables below.
constexpr const char* kStageNames[] = {"vertex", "geometry", "fragment", "tessellation evaluation",
                                       "tessellation control", "compute shader"};

}  // namespace

const char* StageLimitName(int32_t stageCode) {
  return stageCode >= 0 && stageCode < 6 ? kStageNames[stageCode] : "";
}

LinkLimitTables BuildLinkLimitTables(const glsl::ImplementationLimits& l) {
  constexpr int32_t none = LinkLimitTables::kNone;
  LinkLimitTables t;
  // Order: vertex, geometry, fragment, tessellation evaluation, tessellation control, compute.
  t.constantBuffers = {l.maxVertexBindables, l.maxGeometryBindables, l.maxFragmentBindables,
                       l.maxTessEvaluationBindables, l.maxTessControlBindables, l.bindableSpan};
  // The uniform files hold components; registers are compared with them / 4.
  t.constantRegisters = {Registers(l.maxVertexUniformComponents),         Registers(l.maxGeometryUniformComponents),
                         Registers(l.maxFragmentUniformComponents),       Registers(l.maxTessEvaluationUniformComponents),
                         Registers(l.maxTessControlUniformComponents),    Registers(l.maxVertexUniformComponents)};
  // Vertex attributes are compared as whole registers, so that entry is not divided by 4.
  t.inputRegisters = {l.maxVertexAttribs,
                      Registers(l.maxGeometryInputComponents),
                      Registers(l.maxFragmentInputComponents),
                      Registers(l.maxTessEvaluationInputComponents),
                      Registers(l.maxTessControlInputComponents),
                      none};
  t.outputRegisters = {Registers(l.maxVaryingComponents),
                       Registers(l.maxGeometryOutputComponents),
                       none,
                       Registers(l.maxTessEvaluationOutputComponents),
                       Registers(l.maxTessControlOutputComponents),
                       none};
  // 120 patch components give 30 + 6 = 36 registers; a limit of 0 still gives 6.
  const int32_t patch = Registers(l.maxTessPatchComponents) + 6;
  t.patchRegisters = {none, none, none, patch, patch, none};
  return t;
}

int32_t CheckResourceLimits(GLCompiler& c, LinkServices& linker) {
  const int32_t s = c.Stage();
  if (s < 0 || s > 5) return 1;
  const glsl::ImplementationLimits& l = linker.Limits();
  const LinkLimitTables t = BuildLinkLimitTables(l);
  const size_t i = static_cast<size_t>(s);
  const char* name = StageLimitName(s);
  // Highest numbers are indices, hence >=: a limit of 32 admits 0 to 31, and -1 (nothing used)
  // passes.
  if (c.highestConstantBuffer >= t.constantBuffers[i]) {
    linker.Report(kDiagTooManyBuffers);
    return 0;
  }
  if (c.highestConstantRegister >= t.constantRegisters[i]) {
    linker.Report(kDiagTooManyUniforms);
    return 0;
  }
  // In constant mode 1 register 256 fails even where the component limit allows 4096 registers.
  // The general test runs first, so a stage past both limits does not get the error code.
  if (c.highestConstantRegister > 255 && c.Request().constantMode == 1) {
    linker.Report(kDiagTooManyUniforms);
    linker.SetErrorCode(kLinkErrorConstantFile);
    return 0;
  }
  if (c.highestInputRegister >= t.inputRegisters[i]) {
    linker.Report(kDiagTooManyInputs, name);
    return 0;
  }
  if (c.highestOutputRegister >= t.outputRegisters[i]) {
    linker.Report(kDiagTooManyOutputs, name);
    return 0;
  }
  if (c.highestPatchRegister >= t.patchRegisters[i]) {
    linker.Report(kDiagTooManyPatchConstants, name);
    return 0;
  }
  // Adding 1 turns an index into a count (-1 becomes 0); 64 bits keep the products below from
  // overflowing.
  const int64_t in = int64_t{c.highestInputRegister} + 1;
  const int64_t out = int64_t{c.highestOutputRegister} + 1;
  if (s == kStageTessControl) {
    // The last + 4 makes up for the patch term being an index: 2 inputs and 2 outputs at 3 points
    // each without patch registers give (6 + 6 - 1) * 4 + 4 = 48 components.
    const int64_t total = (in * c.linkOptions.inputControlPoints + out * c.linkOptions.outputControlPoints +
                           c.highestPatchRegister) * 4 + 4;
    const int64_t limit = int64_t{l.maxPatchVertices} * l.maxTessControlInputComponents +
                          l.maxTessControlTotalOutputComponents;
    if (total > limit) {
      linker.Report(kDiagTooManyTotalOutputs, name);
      return 0;
    }
  }
  if (s == kStageGeometry) {
    // Streams are tested one at a time, not summed; a stream of 0 vertices gives 0 components.
    for (int32_t vertices : c.linkOptions.maxStreamVertices) {
      if (int64_t{vertices} * (out + 1) * 4 > l.maxGeometryTotalOutputComponents) {
        linker.Report(kDiagTooManyTotalOutputs, name);
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace orv::SCL
