// Shared set-up of the x86 emission tests: heap callbacks, a flat register
// file layout, and a context with its list and allocator ready for one
// program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_inst.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::x86test {

// Memory comes back zeroed, and the size passed to HeapFree is ignored because free does not need
// it.
inline void* HeapAlloc(size_t n) { return std::calloc(1, n); }
inline void HeapFree(void* p, size_t) { std::free(p); }

// Static, because svpCapabilityLevel keeps the pointer in the context. The same two functions
// serve both allocation pairs.
inline const SvpAllocCallbacks* Heap() {
  static const SvpAllocCallbacks callbacks{HeapAlloc, HeapAlloc, HeapFree, HeapFree, nullptr, 0};
  return &callbacks;
}

// Internal rows from 16, outputs 0x1800-0x1FFF, temporaries from 0x2000.
inline constexpr uint32_t kInternalBase = 16;
inline constexpr uint32_t kOutputBase = 0x1800;
inline constexpr uint32_t kTempBase = 0x2000;
inline constexpr uint32_t kTempCount = 64;
// Each temporary takes 64 bytes, so the file ends at 0x2000 + 64 * 64 = 0x3000.
inline constexpr uint32_t kFileBytes = kTempBase + kTempCount * 64;

// Built once and shared by the emitters; the context stores the pointer, so the layout has to
// outlive it.
inline const SvpRegisterLayout* FlatLayout() {
  static const SvpRegisterLayout layout = [] {
    SvpRegisterLayout l;
    l.temporaries = kTempCount;
    l.outputs = 32;
    l.typeBase[kSvpTypeInternal] = kInternalBase;
    l.typeBase[kSvpTypeOutput] = kOutputBase;
    l.typeBase[kSvpTypeTemp] = kTempBase;
    l.typeBase[kSvpBaseStride] = 64;
    l.typeBase[kSvpBaseShift] = 4;
    return l;
  }();
  return &layout;
}

// Internal rows are 16 bytes apart and temporaries 64: InternalRow(94) is 1520 and TempKey(2) is
// 0x2080.
inline uint32_t InternalRow(uint32_t n) { return kInternalBase + 16 * n; }
inline uint32_t TempKey(uint32_t n) { return kTempBase + 64 * n; }

// Features 3 (SSE2), plus 64-bit code when asked.
struct Emitter {
  X86EmitContext ctx;
  SvpBuffer list;
  SvpRegAllocator alloc;

  // The order matters. svpCapabilityLevel leaves the context closed with error 1, and
  // X86BeginProgram opens it only if the list already has storage, hence the reservation of a
  // single byte.
  explicit Emitter(bool is64 = false, uint32_t model = 1, uint32_t features = 3) {
    svpCapabilityLevel(&ctx, Heap(), features | (is64 ? uint32_t{kX86Feature64} : 0u), model, FlatLayout());
    SvpBuffer::Init(&list, Heap(), 0);
    SvpBufferReserve(&list, 1);
    svpInitAllocator(&alloc, &ctx, FlatLayout());
    X86BeginProgram(&ctx, &list, 0, nullptr, 0, nullptr, nullptr, 0);
  }
  // The list is released here because X86ReleaseContext frees only the context's own buffers.
  ~Emitter() {
    svpReleaseAllocator(&alloc);
    SvpBufferRelease(&list);
    X86ReleaseContext(&ctx);
  }
  // The context points at this object's list, so a copy would emit into the original.
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  size_t Count() const { return X86RecordCount(&list); }
  // The reference points into the list's storage and may dangle once another record is emitted;
  // Records returns a copy instead.
  X86Inst& At(size_t i) { return X86Records(&list)[i]; }
  std::vector<X86Inst> Records() const {
    return std::vector<X86Inst>(X86Records(&list), X86Records(&list) + X86RecordCount(&list));
  }
};

inline constexpr uint32_t R = kX86Register;
inline X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
inline X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }
// A key is the byte offset of a value's home from the register file base.
inline X86Operand HomeOf(uint32_t key) { return Mem(kX86FileBase, int32_t(key)); }

inline void Op(Emitter& e, uint32_t op, const X86Operand& d, const X86Operand& s) {
  X86Emit(&e.ctx, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp);
}

}  // namespace orv::svp::x86test
