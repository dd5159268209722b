// Random instruction records (operations 0-186 and the two macro-operations,
// legal operand forms, random branch targets and alignments) built into a
// list and encoded in both modes. Encoding either fails with the error word
// set or writes within the reserved output, and every patched branch lands
// on the start of an encoded record or the end of the code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/common/fuzz_reader.h"
#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_opcode_table.h"

using namespace orv::svp;
using namespace orv::svp::x86test;

namespace {

using Reader = orv::fuzz::FuzzReader;

constexpr uint32_t kModes[] = {0, 1, 2, 5, 8, 11, 12, 13, 14, 15, 16, 19, 22, 25, 26};

X86Operand Operand(Reader& in, bool is64) {
  const uint32_t mode = kModes[in.Byte() % std::size(kModes)];
  const uint32_t classes[] = {0x00, 0x40, 0x80, 0xC0};
  uint32_t reg = classes[in.Byte() % 4] | (in.Byte() & (is64 ? 15 : 7));
  if (mode != kX86Register) reg = 0x40 | (reg & 15);
  const uint32_t index = in.Byte() % 3 == 0 ? kX86NoIndex : 0x40 | (in.Byte() & (is64 ? 15 : 7));
  const int32_t disp = in.Byte() % 2 ? int32_t(in.Word()) : int32_t(int8_t(in.Byte()));
  return {int32_t(reg), X86ModeWord(mode, mode >= 14 ? index : 0), disp};
}

void RunOne(Reader in, bool is64) {
  Emitter e(is64, in.Byte());
  const uint32_t count = in.Byte() % 64;
  for (uint32_t i = 0; i < count && e.ctx.error == 0; ++i) {
    uint32_t op = in.Byte();
    if (op > 186 && op != 206 && op != 207) op %= 187;
    const X86Operand d = Operand(in, is64), s = Operand(in, is64);
    uint32_t imm = in.Byte() % 4 == 0 ? in.Word() : in.Byte();
    if (op == kX86OpAlign) imm = 1u << (in.Byte() % 8);
    X86EmitWithImm(&e.ctx, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp, imm, 0);
    if (e.ctx.error == 0 && e.Count() > 0 && X86Row(e.At(e.Count() - 1).op).Has(kX86AttrBranch) && in.Byte() % 4)
      svpBindBranch(&e.At(e.Count() - 1), in.Byte() % (count + 2), 0);
  }
  SvpBuffer out;
  SvpBuffer::Init(&out, Heap(), 0);
  const size_t size = X86EncodeList(&e.ctx, &e.list, &out);
  if (size > out.capacity) std::abort();
  X86PatchBranches(&e.ctx, &e.list);
  if (size != 0 && e.ctx.error == 0) {
    // Every branch's displacement lands on a record start or the end.
    std::vector<uint8_t> starts(size + 1, 0);
    size_t n = 0;
    const auto* labels = reinterpret_cast<const X86Label*>(e.ctx.aux[kAuxLabels].data);
    n = e.ctx.aux[kAuxLabels].length / sizeof(X86Label);
    for (size_t i = 0; i < n; ++i)
      if (labels[i].start) starts[size_t(labels[i].start - out.data)] = 1;
    for (const X86Inst& r : e.Records()) {
      if (!X86Row(r.op).Has(kX86AttrBranch)) continue;
      const X86Label& self = labels[r.index];
      int32_t rel;
      std::memcpy(&rel, self.start + self.length - 4, 4);
      const int64_t target = int64_t(self.start + self.length - out.data) + rel;
      if (target < 0 || size_t(target) > size || !starts[size_t(target)]) std::abort();
    }
  }
  SvpBufferRelease(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  RunOne(Reader{data, size}, false);
  RunOne(Reader{data, size}, true);
  return 0;
}
