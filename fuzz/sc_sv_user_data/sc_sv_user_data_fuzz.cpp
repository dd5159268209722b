// The user-data layout with the client's limits (first user register,
// budget, interface flags, entry limits, extended table, list capacity) and
// the interface uses taken from the input. A status is an answer; an item
// outside the budget, misaligned or overlapping another, an entry past the
// list, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/common/fuzz_reader.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sv_client_fixture.h"

using namespace orv::sc;

namespace {

using Reader = orv::fuzz::FuzzReader;

// Small values mostly, any word sometimes.
uint32_t Limit(Reader& in) {
  // Bytes 0 to 223 fold to 0..31, so 200 gives 8; the other 32 byte values read a further word and
  // reach limits far outside the usual range.
  const uint32_t k = in.Byte();
  return k < 224 ? k % 32 : in.Word();
}

[[noreturn]] void Finding(const char* what, int32_t a, int32_t b) {
  std::fprintf(stderr, "%s (%d, %d)\n", what, a, b);
  std::abort();
}

constexpr uint32_t kMaxUserRegisters = 104;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  testing::SvClientFixture f;
  f.compiler.EnsureArena(1);
  f.compiler.EnsureArena(2);
  f.compiler.BuildOpcodeTable();
  auto* layout = ArenaMake<SCInterfaceLayout>(f.compiler.arenas[kSCShaderArena], &f.compiler);
  SCUserDataLimits limits;
  limits.firstRegister = Limit(in);
  limits.budget = Limit(in);
  limits.flags = in.Byte();
  limits.maxEntries = Limit(in);
  limits.extendedCapacity = Limit(in);
  limits.extendedBytes = Limit(in) * 4;
  limits.scratch = in.Byte() & 1;
  std::vector<uint32_t> list(kUserDataEntryWords * 16, 0);
  limits.entryList = list.data();
  // The capacity runs from 0 to 16, matching the 16 entries allocated above, so the limit handed
  // to the layout never exceeds the real storage.
  limits.entryListCapacity = in.Byte() % 17;
  for (int n = 0; n < 64 && !in.Done(); ++n) {
    const uint32_t op = in.Byte();
    const int32_t kind = static_cast<int32_t>(op % kIfKindCount);
    if (kind == kIfExtendedTable) continue;
    // The same byte picks the kind and the action: with the top bit set, bit 0x40 sets or clears
    // mustBeTable and no id is touched, so a later step can undo an earlier one.
    if (op & 0x80) {
      layout->GetInterfaceKind(kind)->mustBeTable = (op & 0x40) != 0;
      continue;
    }
    SCInterfaceIdDescriptor* id = layout->GetInterfaceId(kind, static_cast<int32_t>(in.Byte() % 40));
    // Ids repeat across steps; the first use fixes a size of 1 to 8, and later uses keep it and
    // consume no size byte.
    if (!id->size) id->SetSize(static_cast<int32_t>(1 + in.Byte() % 8));
    if (op & 0x40) id->whole = 1;
    if (kind == kIfConstantBuffer && (op & 0x20)) id->FindOrAddOffset(static_cast<int32_t>(in.Byte()));
  }
  SCBlock* entry = f.Cfg()->NewBlock();
  uint32_t written = 0;
  const int32_t status = f.compiler.RunArmed([&] {
    layout->Layout(limits);
    written = layout->Emit(f.Cfg(), entry, limits);
  });
  if (status != 0) {
    if (status != kStatusClientCapacity && status != 13) Finding("unexpected status", status, 0);
    return 0;
  }
  // Capping the budget bounds the size of the map below, since Limit can return any 32-bit word.
  const uint32_t budget = limits.budget < kMaxUserRegisters ? limits.budget : kMaxUserRegisters;
  std::vector<uint8_t> taken(budget, 0);
  for (SCInst* i = entry->FirstInst(); i; i = SCBlock::Next(i)) {
    const SCOperand* dst = i->GetDstOperand(0);
    const int32_t dwords = dst->size / 4;
    // This must come before the loop below, which indexes the map by register. With a budget of
    // 16, four dwords at register 14 end at 18 and are reported.
    if (dst->number < 0 || static_cast<uint32_t>(dst->number + dwords) > budget) Finding("outside", dst->number, dwords);
    const int32_t mode = static_cast<SCInstInternalOp0*>(i)->inputKind;
    const bool fixedTable = mode == 11 || mode == 16 || mode == 17 || mode == 19;
    // Three dwords need an even register, and four or more a multiple of 4. The exempt modes still
    // go through the range and overlap checks.
    const int32_t align = dwords >= 4 ? 4 : dwords >= 2 ? 2 : 1;
    if (!fixedTable && dst->number % align != 0) Finding("misaligned", dst->number, dwords);
    for (int32_t r = dst->number; r < dst->number + dwords; ++r) {
      if (taken[static_cast<size_t>(r)]) Finding("overlap", r, mode);
      taken[static_cast<size_t>(r)] = 1;
    }
  }
  // The list always has room for 16 entries, so overrunning a smaller capacity could stay inside
  // the allocation; comparing the count catches that.
  if (written > limits.entryListCapacity) Finding("entries past the list", static_cast<int32_t>(written), 0);
  return 0;
}
