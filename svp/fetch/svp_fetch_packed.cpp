/*
 * Emits the fetch of three 10-bit fields per vertex, two vertices to an MMX register. Each field
 * is isolated by shifts or a mask, converted to float, joined with the other two vertices in an
 * XMM register and, for the signed code, scaled.
 */
#include "svp/fetch/svp_fetch_packed.h"

#include "svp/fetch/svp_fetch_emit.h"

namespace orv::svp {

namespace {

using namespace fetch;

struct PackedRow {
  uint8_t code;
  bool isSigned;
};
constexpr PackedRow kPackedRows[] = {{13, false}, {14, true}};

// mm0, mm1, mm4: fields 0, 1, 2 of vertices 0 and 1; mm2, mm3, mm5 the same
// of vertices 2 and 3.
constexpr int32_t kFields[2][3] = {{0, 1, 4}, {2, 3, 5}};

}  // namespace

void svpGenFetchDec3Sse(SvpJitContext* c, const void* element, const void*) {
  ElementFetch f(c, element);
  if (!f.Begin()) return;
  const PackedRow* row = nullptr;
  for (const PackedRow& r : kPackedRows)
    if (r.code == f.Code()) row = &r;
  // No temporary has been taken yet, so returning without End leaves nothing held.
  if (!row) return svpSetError(c);
  const X86Operand t1 = f.Temp(), t2 = f.Temp(), t3 = f.Temp(), t4 = f.Temp(), t5 = f.Temp();
  f.GatherDwordsMmx();
  if (row->isSigned) f.RowOp(kOpMovaps, t5, kRowInv511);
  f.RowOp(kOpMovqMm, Mmx(7), kRowTenBits);
  f.Op(kOpPunpckldqMm, Mmx(0), Mmx(1));
  f.Op(kOpPunpckldqMm, Mmx(2), Mmx(3));
  f.Op(kOpMovqMm, Mmx(1), Mmx(0));
  f.Op(kOpMovqMm, Mmx(4), Mmx(0));
  f.Op(kOpMovqMm, Mmx(3), Mmx(2));
  f.Op(kOpMovqMm, Mmx(5), Mmx(2));
  for (const auto& pair : kFields)
    for (uint32_t k = 0; k < 3; ++k) {
      const X86Operand m = Mmx(pair[k]);
      if (row->isSigned) {
        // The field to the top, then arithmetically back down.
        f.Shift(kOpPslldMm, m, 22 - 10 * k);
        // Field 1 goes left by 12, from bits 10-19 to 22-31, and returns sign-extended: 0x3FF
        // becomes -1. Nothing clamps -512, which gives -512/511.
        f.Shift(kOpPsradMm, m, 22);
      } else {
        if (k > 0) f.Shift(kOpPsrldMm, m, 10 * k);
        f.Op(kOpPandMm, m, Mmx(7));
      }
    }
  f.Op(kOpCvtpi2ps, t1, Mmx(0));
  f.Op(kOpCvtpi2ps, t2, Mmx(1));
  f.Op(kOpCvtpi2ps, t3, Mmx(2));
  f.Op(kOpCvtpi2ps, t4, Mmx(3));
  // cvtpi2ps writes just the low two lanes, so t3 and t4 must be merged upwards before they are
  // loaded again with z.
  f.Op(kOpMovlhps, t1, t3);
  f.Op(kOpCvtpi2ps, t3, Mmx(4));
  f.Op(kOpMovlhps, t2, t4);
  f.Op(kOpCvtpi2ps, t4, Mmx(5));
  f.Op(kOpMovlhps, t3, t4);
  if (row->isSigned) {
    f.Op(kOpMulps, t1, t5);
    f.Op(kOpMulps, t2, t5);
    f.Op(kOpMulps, t3, t5);
  }
  f.Bind(t1, 0);
  f.Bind(t2, 1);
  f.Bind(t3, 2);
  f.End();
}

}  // namespace orv::svp
