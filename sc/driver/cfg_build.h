// Building one shader's CFG from its IL: register bookkeeping and resource
// tables, entry and exit blocks, the IL translation, default outputs, export
// splitting, definition bookkeeping and the layout of input registers onto
// physical registers.
//
// Contract on bad input: every physical register an input is pinned to is
// tested against the register bit sets first; one past them (ranges the IL
// declares can be far wider) fails the compile with 3 and value -1, so no
// step writes outside the sets or loops over an unbounded range.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class DriverRun;
class ILReader;
class IRInst;
class VRegInfo;

inline constexpr int32_t kStatusOutOfRegisters = 3;
inline constexpr int32_t kStatusNoPositionExport = 17;
// Registers a declared range may span at most (the IL's 16-bit numbers).
inline constexpr int64_t kMaxDeclaredRange = 65536;

void CfgBuildFromIl(ILReader& reader, DriverRun& run);

// Default outputs.
void AddDefaultPixelExport(CFG* cfg);
void AdjustDepthExport(CFG* cfg);
void SplitExports(CFG* cfg);

// Definitions and inputs.
void PrepareDefinitions(CFG* cfg);
void LayoutPixelInputs(CFG* cfg);
void ReserveScratchRegisters(CFG* cfg);
void LayoutVertexInputs(CFG* cfg);
void ShiftIORegisterNumbers(CFG* cfg);

// Pins `reg` to physical register p (fixed location p), after testing p.
void PinInputRegister(CFG* cfg, VRegInfo* reg, int64_t p);
// Tests p against the register sets and, under the chip's limit bit,
// against its register count; then marks it used and not allocatable.
void ClaimPhysicalRegister(CFG* cfg, int64_t p);

}  // namespace orv::sc
