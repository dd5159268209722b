#include "svp/fetch/svp_fetch_table.h"

#include "svp/codegen/svp_gen_table.h"
#include "svp/fetch/svp_fetch_float.h"

namespace orv::svp {

namespace {

// The integer, half-float and packed families are not built yet: their
// slots refuse rather than stand empty, so their elements fail visibly.
constexpr SvpFormatGenerator kNotBuilt = svpGenFormatNotBuilt;

struct FetchRow {
  uint32_t first, last;
  SvpFormatGenerator generator;
};

// Codes 4-16 in the SSE set.
constexpr FetchRow kSseRows[] = {
    {kSvpFetchFloat1, kSvpFetchFloat1, svpGenFetchFloat1},
    {kSvpFetchFloat2, kSvpFetchFloat2, svpGenFetchFloat2Sse},
    {kSvpFetchFloat3, kSvpFetchFloat3, svpGenFetchFloat3Sse},
    {kSvpFetchFloat4, kSvpFetchFloat4, svpGenFetchFloat4Sse},
    {4, 16, kNotBuilt},
};

// The SSE2 set leaves 4, 13, 14, 17-29, 75 and 79 empty.
constexpr FetchRow kSse2Rows[] = {
    {kSvpFetchFloat1, kSvpFetchFloat1, svpGenFetchFloat1Forward},
    {kSvpFetchFloat2, kSvpFetchFloat2, svpGenFetchFloat2Sse2},
    {kSvpFetchFloat3, kSvpFetchFloat3, svpGenFetchFloat3Sse2},
    {kSvpFetchFloat4, kSvpFetchFloat4, svpGenFetchFloat4Sse2},
    {5, 12, kNotBuilt},
    {15, 16, kNotBuilt},
    {30, 74, kNotBuilt},
    {76, 78, kNotBuilt},
    {80, 81, kNotBuilt},
};

template <size_t N>
SvpFetchGenTable Build(const FetchRow (&rows)[N]) {
  SvpFetchGenTable t{};
  for (const FetchRow& r : rows)
    for (uint32_t k = r.first; k <= r.last && k < kSvpFetchFormatCount; ++k) t[k] = r.generator;
  return t;
}

const SvpFetchGenTable kSseTable = Build(kSseRows);
const SvpFetchGenTable kSse2Table = Build(kSse2Rows);

}  // namespace

const SvpFetchGenTable& svpFetchGenTableSse() {
  return kSseTable;
}
const SvpFetchGenTable& svpFetchGenTableSse2() {
  return kSse2Table;
}

void svpInstallFetchGenerators(SvpJitContext* c, bool sse2) {
  const SvpFetchGenTable& t = sse2 ? svpFetchGenTableSse2() : svpFetchGenTableSse();
  for (uint32_t k = 0; k < kSvpFetchFormatCount; ++k) c->formatGenerators[k] = t[k];
}

}  // namespace orv::svp
