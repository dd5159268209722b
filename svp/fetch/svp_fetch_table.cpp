/*
 * Maps each vertex-element format code to the function that generates its fetch code, once for the
 * SSE set and once for SSE2. Rows of code ranges are expanded into two 82-slot arrays, which stay
 * constant from then on. The accessors hand out references to them, and svpInstallFetchGenerators
 * copies one into a JIT context, where the group fetch builder later looks up each element's code.
 */
#include "svp/fetch/svp_fetch_table.h"

#include "svp/fetch/svp_fetch_byte.h"
#include "svp/fetch/svp_fetch_dword.h"
#include "svp/fetch/svp_fetch_float.h"
#include "svp/fetch/svp_fetch_half.h"
#include "svp/fetch/svp_fetch_packed.h"
#include "svp/fetch/svp_fetch_short.h"

namespace orv::svp {

namespace {

// Both ends of the range are inclusive: {13, 14, g} puts g into slots 13 and 14, while {6, 6, g}
// fills slot 6 alone.
struct FetchRow {
  uint32_t first, last;
  SvpFormatGenerator generator;
};

// The SSE set has nothing above code 16.
constexpr FetchRow kSseRows[] = {
    {kSvpFetchFloat1, kSvpFetchFloat1, svpGenFetchFloat1},
    {kSvpFetchFloat2, kSvpFetchFloat2, svpGenFetchFloat2Sse},
    {kSvpFetchFloat3, kSvpFetchFloat3, svpGenFetchFloat3Sse},
    {kSvpFetchFloat4, kSvpFetchFloat4, svpGenFetchFloat4Sse},
    {4, 5, svpGenFetchByte4Sse},
    {6, 6, svpGenFetchShort2Sse},
    {7, 7, svpGenFetchShort4Sse},
    {8, 8, svpGenFetchByte4Sse},
    {9, 9, svpGenFetchShort2Sse},
    {10, 10, svpGenFetchShort4Sse},
    {11, 11, svpGenFetchShort2Sse},
    {12, 12, svpGenFetchShort4Sse},
    {13, 14, svpGenFetchDec3Sse},
    {15, 15, svpGenFetchHalf2Sse},
    {16, 16, svpGenFetchHalf4Sse},
};

// The SSE2 set leaves 4, 13, 14, 17-29, 75 and 79 empty.
constexpr FetchRow kSse2Rows[] = {
    {kSvpFetchFloat1, kSvpFetchFloat1, svpGenFetchFloat1Forward},
    {kSvpFetchFloat2, kSvpFetchFloat2, svpGenFetchFloat2Sse2},
    {kSvpFetchFloat3, kSvpFetchFloat3, svpGenFetchFloat3Sse2},
    {kSvpFetchFloat4, kSvpFetchFloat4, svpGenFetchFloat4Sse2},
    {5, 5, svpGenFetchByte4Sse2},
    {6, 6, svpGenFetchShort2Sse2},
    {7, 7, svpGenFetchShort4Sse2},
    {8, 8, svpGenFetchByte4Sse2},
    {9, 9, svpGenFetchShort2Sse2},
    {10, 10, svpGenFetchShort4Sse2},
    {11, 11, svpGenFetchShort2Sse2},
    {12, 12, svpGenFetchShort4Sse2},
    {15, 15, svpGenFetchHalf2Sse2},
    {16, 16, svpGenFetchHalf4Sse2},
    // Signed then unsigned bytes, one to four components.
    {30, 30, svpGenFetchByte1},
    {31, 31, svpGenFetchByte2},
    {32, 32, svpGenFetchByte3},
    {33, 33, svpGenFetchByte4Sse2},
    {34, 34, svpGenFetchByte1},
    {35, 35, svpGenFetchByte2},
    {36, 36, svpGenFetchByte3},
    {37, 37, svpGenFetchShort1},
    {38, 38, svpGenFetchShort3},
    {39, 39, svpGenFetchShort1},
    {40, 40, svpGenFetchShort2Sse2},
    {41, 41, svpGenFetchShort3},
    {42, 42, svpGenFetchShort4Sse2},
    {43, 43, svpGenFetchDword1},
    {44, 44, svpGenFetchDword2},
    {45, 45, svpGenFetchDword3},
    {46, 46, svpGenFetchDword4},
    {47, 47, svpGenFetchDword1},
    {48, 48, svpGenFetchDword2},
    {49, 49, svpGenFetchDword3},
    {50, 50, svpGenFetchDword4},
    {51, 51, svpGenFetchHalf1},
    {52, 52, svpGenFetchHalf3},
    {53, 53, svpGenFetchByte1},
    {54, 54, svpGenFetchByte2},
    {55, 55, svpGenFetchByte3},
    {56, 56, svpGenFetchByte4Sse2},
    {57, 57, svpGenFetchByte1},
    {58, 58, svpGenFetchByte2},
    {59, 59, svpGenFetchByte3},
    {60, 60, svpGenFetchShort1},
    {61, 61, svpGenFetchShort3},
    {62, 62, svpGenFetchShort1},
    {63, 63, svpGenFetchShort3},
    {64, 64, svpGenFetchDword1},
    {65, 65, svpGenFetchDword2},
    {66, 66, svpGenFetchDword3},
    {67, 67, svpGenFetchDword4},
    {68, 68, svpGenFetchDword1},
    {69, 69, svpGenFetchDword2},
    {70, 70, svpGenFetchDword3},
    {71, 71, svpGenFetchDword4},
    {72, 72, svpGenFetchRaw64},
    {73, 73, svpGenFetchDword1},
    {74, 74, svpGenFetchDword2},
    {76, 76, svpGenFetchDword4},
    {77, 77, svpGenFetchDword1},
    {78, 78, svpGenFetchDword2},
    {80, 80, svpGenFetchDword4},
    {81, 81, svpGenFetchRaw64Pair},
};

// Expands a row list into a full table. N is deduced from the array, so a row can be added without
// touching a count. If two rows covered the same code, the later one would win.
template <size_t N>
SvpFetchGenTable Build(const FetchRow (&rows)[N]) {
  // The empty braces set all slots to null, and codes without a row keep that null, which callers
  // must test before calling.
  SvpFetchGenTable t{};
  for (const FetchRow& r : rows)
    for (uint32_t k = r.first; k <= r.last && k < kSvpFetchFormatCount; ++k) t[k] = r.generator;
  return t;
}

// The row arrays are constexpr, so they hold their values before these two tables are filled from
// them.
const SvpFetchGenTable kSseTable = Build(kSseRows);
const SvpFetchGenTable kSse2Table = Build(kSse2Rows);

}  // namespace

const SvpFetchGenTable& svpFetchGenTableSse() {
  return kSseTable;
}
const SvpFetchGenTable& svpFetchGenTableSse2() {
  return kSse2Table;
}

// Null slots are copied as well, so installing the SSE set over the SSE2 one clears codes 17 to 81
// instead of leaving SSE2 generators behind.
void svpInstallFetchGenerators(SvpJitContext* c, bool sse2) {
  const SvpFetchGenTable& t = sse2 ? svpFetchGenTableSse2() : svpFetchGenTableSse();
  for (uint32_t k = 0; k < kSvpFetchFormatCount; ++k) c->formatGenerators[k] = t[k];
}

}  // namespace orv::svp
