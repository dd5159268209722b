// The VLIW disassembler's vocabulary: opcode, operation and format names by
// normalised number. Every lookup is bounds-checked and yields "UNDEF" (or the
// table's own filler) outside its rows.
#pragma once

#include <cstdint>

namespace orv::vliw {

const char* Op2Name(unsigned op);          // 227 rows
const char* Op3Name(unsigned op);          // 42 rows
const char* TexOpName(unsigned op);        // 38 rows
const char* MemOpName(unsigned op);        // 10 rows
const char* GdsLdsOpName(unsigned op);     // 64 rows, GDS and LDS operations
const char* RatOpName(unsigned op);        // 52 rows
const char* ExportOpName(unsigned op);     // 95 rows
const char* JumpTableSelName(unsigned s);  // 6 rows
const char* DataFormatName(unsigned f);    // 1..62, "UNKNOWN" otherwise

inline constexpr unsigned kOp2NameRows = 227;
inline constexpr unsigned kOp3NameRows = 42;
inline constexpr unsigned kTexNameRows = 38;
inline constexpr unsigned kMemOpNameRows = 10;
inline constexpr unsigned kRatNameRows = 52;
inline constexpr unsigned kExportNameRows = 95;

}  // namespace orv::vliw
