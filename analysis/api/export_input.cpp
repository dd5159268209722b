/*
 * Turns the caller's record into compile options that stay within range, and reads the
 * machine-code section with bounds checks. Options start at their defaults and are overwritten
 * only by fields that pass both a version gate and a range test. None of the functions keeps state
 * of its own, so they can be called in any order.
 */
#include "analysis/api/export_input.h"

namespace orv {

ExportOptions ReadExportOptions(const ShaderAnalysisInput& input) {
  ExportOptions o{};
  o.efficiencyFactor = kDefaultEfficiency;
  o.averageLoopIterations = kDefaultAverageLoopIterations;
  o.maxLoopIterations = kDefaultMaxLoopIterations;
  // The version test comes first, so an older record's field is not read. A NaN fails both
  // comparisons and leaves the default.
  if (input.version >= kVersionEfficiency && input.efficiencyFactor > 0.0f && input.efficiencyFactor < 1.0f) {
    o.efficiencyFactor = input.efficiencyFactor;
  }
  if (input.version >= kVersionLoopIterations) {
    if (input.averageLoopIterations > 0.0f && input.averageLoopIterations <= 255.0f) {
      o.averageLoopIterations = input.averageLoopIterations;
    }
    if (input.maxLoopIterations >= 1 && input.maxLoopIterations <= 255) o.maxLoopIterations = input.maxLoopIterations;
  }
  if (input.version >= kVersionCompileOptions) {
    o.compileOnly = input.compileOnly;
    o.companionSource = input.companionSource;
  }
  if (input.version >= kVersionShaderKind && input.shaderKind >= 1 && input.shaderKind <= 5) {
    o.kind = MapCallerShaderKind(input.shaderKind);
  } else {
    o.kind = DetectShaderKind(input.source);
  }
  return o;
}

bool IsTovanUlvanChipId(int chipId) { return chipId >= 32 && chipId <= 40; }

bool IsAcceptedChipId(int chipId) {
  return IsTovanUlvanChipId(chipId) || (chipId >= 41 && chipId <= 44) || (chipId >= 48 && chipId <= 51);
}

// Each set bit of n multiplies in the matching square: base 0.5 with n 5 takes 0.5 and 0.0625,
// giving 0.03125. An n of 0 gives 1.
float PowerBySquaring(float base, std::uint32_t n) {
  float result = 1.0f;
  for (float x = base;; x *= x) {
    if ((n & 1u) != 0) result *= x;
    n >>= 1;
    if (n == 0) break;
  }
  return result;
}

bool SplitCodeSection(const std::uint8_t* section, std::uint32_t sectionSize, MachineCode& out) {
  out = {};
  if (section == nullptr || sectionSize < 4) return false;
  const std::uint32_t header = static_cast<std::uint32_t>(section[0]) | static_cast<std::uint32_t>(section[1]) << 8 |
                               static_cast<std::uint32_t>(section[2]) << 16 |
                               static_cast<std::uint32_t>(section[3]) << 24;
  if (header > sectionSize) return false;
  out.code = section + header;
  out.size = sectionSize - header;
  return true;
}

bool ReadSectionU16(const std::uint8_t* section, std::uint32_t sectionSize, std::uint32_t offset,
                    std::uint16_t& value) {
  // Testing the size first keeps the subtraction from wrapping. A 10-byte section allows offsets
  // up to 8.
  if (section == nullptr || sectionSize < 2 || offset > sectionSize - 2) return false;
  value = static_cast<std::uint16_t>(section[offset] | section[offset + 1] << 8);
  return true;
}

std::uint32_t PrinterStageForKind(ShaderKind kind) { return IsFragmentKind(kind) ? 1 : 0; }

bool IsFragmentKind(ShaderKind kind) { return kind == ShaderKind::ArbFragment || kind == ShaderKind::GlslFragment; }

}  // namespace orv
