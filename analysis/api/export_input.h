// What the exports read from the caller's input record (version-gated tuning
// values, shader kind and compile options), which chip ids they accept, and
// the split of the machine-code section into its header and the code.
#pragma once

#include <cstdint>

#include "analysis/api.h"
#include "analysis/companion/shader_kind.h"

namespace orv {

// Record versions that bring in a field.
inline constexpr std::uint32_t kVersionEfficiency = 258;
inline constexpr std::uint32_t kVersionLoopIterations = 261;
inline constexpr std::uint32_t kVersionCompileOptions = 280;
inline constexpr std::uint32_t kVersionShaderKind = 286;
inline constexpr std::uint32_t kStatsVersionThroughput = 266;
inline constexpr std::uint32_t kStatsVersionItemsPerClock = 271;
inline constexpr std::uint32_t kStatsVersionCodeHeaderWord = 276;

inline constexpr float kDefaultEfficiency = 0.97f;
inline constexpr float kDefaultAverageLoopIterations = 128.0f;
inline constexpr std::uint32_t kDefaultMaxLoopIterations = 255;

struct ExportOptions {
  ShaderKind kind;
  std::uint32_t compileOnly;
  const char* companionSource;
  float efficiencyFactor;
  float averageLoopIterations;
  std::uint32_t maxLoopIterations;
};

// The record's values where its version allows and they are in range,
// defaults otherwise. The source must be non-null.
ExportOptions ReadExportOptions(const ShaderAnalysisInput& input);

// Chip ids the hardware exports accept: 32..40, 41..44 and 48..51.
bool IsTovanUlvanChipId(int chipId);  // 32..40
bool IsAcceptedChipId(int chipId);

// base to the integer power n by repeated squaring in single precision.
float PowerBySquaring(float base, std::uint32_t n);

// The code that follows the machine-code section's header; the first word
// of the section is the header's size in bytes. False when the section is
// too short for that word or for the header it announces.
struct MachineCode {
  const std::uint8_t* code = nullptr;
  std::uint32_t size = 0;
};
bool SplitCodeSection(const std::uint8_t* section, std::uint32_t sectionSize, MachineCode& out);

// The u16 at a byte offset of the section; false when it lies outside.
bool ReadSectionU16(const std::uint8_t* section, std::uint32_t sectionSize, std::uint32_t offset,
                    std::uint16_t& value);

// The hardware printers' stage for a kind: 1 (pixel) for fragment kinds,
// 0 (vertex) for the rest, geometry included.
std::uint32_t PrinterStageForKind(ShaderKind kind);
bool IsFragmentKind(ShaderKind kind);

}  // namespace orv
