// Generated functions built and run for the tests: a record of either code
// mode, the frame's head (slot 0), a body the test emits, the tail
// (slot 1), encoded and run on the record's register file and batch state:
// natively for 64-bit records, under the CPU emulator for 32-bit ones.
#pragma once


#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "analysis/os/exec_memory.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"

#ifdef ORV_HAVE_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace orv::svp::kindtest {

// Where the emulator maps the register file of a 32-bit run.
inline constexpr uint32_t kEmuFileBase = 0x1000000;

struct KindHarness {
  svptest::ClientScope scope;
  SvpCompileRecord* record = nullptr;
  SvpBuffer list;
  std::vector<uint8_t> code;
  bool is64;

  explicit KindHarness(bool is64Code, bool sse2 = true) : is64(is64Code) {
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, is64Code);
    EXPECT_EQ(svpCompileDriver(&o), 0);
    record = o.result;
    if (!sse2) record->emit.flags &= ~uint32_t(kX86LevelSse2);
  }
  ~KindHarness() {
    SvpBufferRelease(&list);
    svpReleasePipeline(record);
  }
  SvpJitContext* Jit() const { return &record->jit; }
  X86EmitContext* Emit() const { return &record->emit; }
  SvpPipelineState& State() const { return record->pipeline; }

  // Head, body, tail; false when the emitter or the encoder failed.
  bool Build(const std::function<void(SvpJitContext*)>& body, SvpEpilogueArgs* tail = nullptr) {
    SvpBuffer::Init(&list, &record->callbacks.alloc, 0);
    if (SvpBufferReserve(&list, kSvpInitialCapacity) != 0) return false;
    list.length = 0;
    if (X86BeginProgram(Emit(), &list, 0, nullptr, 0, nullptr, nullptr, 0) != 0) return false;
    SvpEpilogueArgs none;
    if (!tail) tail = &none;
    Jit()->stageGenerators[kSvpStageHead](Jit(), nullptr);
    // The batch test's skip branch goes to the tail's skip block, as the
    // generation driver binds it.
    SvpBatchTestArgs test;
    Jit()->stageGenerators[kSvpStageBatchTest](Jit(), &test);
    if (body) body(Jit());
    Jit()->stageGenerators[kSvpStageTail](Jit(), tail);
    if (test.result) svpBindBranch(&X86Records(&list)[test.result], tail->result, 0);
    if (Emit()->error != 0) return false;
    SvpBuffer out;
    SvpBuffer::Init(&out, &record->callbacks.alloc, 0);
    const size_t n = X86EncodeList(Emit(), &list, &out);
    bool ok = Emit()->error == 0 && n != 0;
    if (ok) {
      X86PatchBranches(Emit(), &list);
      ok = Emit()->error == 0;
    }
    if (ok) code.assign(out.data, out.data + n);
    SvpBufferRelease(&out);
    return ok;
  }

  uint8_t* File() const { return State().workerFiles[0]; }
  // The address the running code sees for a byte of the register file.
  uint64_t FileAddress(uint64_t offset) const {
    return is64 ? uint64_t(reinterpret_cast<uintptr_t>(File())) + offset : kEmuFileBase + offset;
  }
  // A pointer word of the batch state, as wide as the code mode's pointers.
  void SetBatchPointer(int32_t offset, uint64_t value) const {
    if (is64) std::memcpy(Batch() + offset, &value, 8);
    else BatchWord(offset) = uint32_t(value);
  }
  uint64_t BatchPointer(int32_t offset) const {
    uint64_t v = 0;
    std::memcpy(&v, Batch() + offset, is64 ? 8 : 4);
    return v;
  }
  uint8_t* Batch() const { return State().workerBatch[0]; }
  uint32_t& BatchWord(int32_t offset) const { return *reinterpret_cast<uint32_t*>(Batch() + offset); }

  // Runs the built function over `vertices` with the given MXCSR in force;
  // answers the MXCSR after the return, or false when it could not run.
  bool Run(uint32_t vertices, uint32_t mxcsrIn, uint32_t* mxcsrOut) {
    return is64 ? RunNative(vertices, mxcsrIn, mxcsrOut) : RunEmulated(vertices, mxcsrIn, mxcsrOut);
  }

 private:
  bool RunNative(uint32_t vertices, uint32_t mxcsrIn, uint32_t* mxcsrOut) {
    void* block = os::ExecAlloc(code.size());
    if (!block) return false;
    std::memcpy(block, code.data(), code.size());
    auto* fn = reinterpret_cast<void (*)(void*, uint64_t, void*)>(os::ExecEntry(block));
    const uint32_t saved = GetMxcsr();
    SetMxcsr(mxcsrIn);
    fn(File(), vertices, Batch());
    *mxcsrOut = GetMxcsr();
    SetMxcsr(saved);
    os::ExecFree(block);
    return true;
  }
  static uint32_t GetMxcsr() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
  }
  static void SetMxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }

  bool RunEmulated(uint32_t vertices, uint32_t mxcsrIn, uint32_t* mxcsrOut) {
#ifdef ORV_HAVE_UNICORN
    constexpr uint32_t kCode = 0x100000, kFile = kEmuFileBase, kState = 0x200000, kStack = 0x300000,
                       kReturn = 0x400000, kRegion = 0x100000;
    const size_t fileBytes = (State().workerFileBytes + kRegion - 1) & ~size_t{kRegion - 1};
    if (code.size() > kRegion || fileBytes > 0x10000000) return false;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return false;
    bool ok = uc_mem_map(uc, kCode, kRegion, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_map(uc, kFile, fileBytes, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_map(uc, kState, kRegion, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_map(uc, kStack, kRegion, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_map(uc, kReturn, 0x1000, UC_PROT_ALL) == UC_ERR_OK;
    ok = ok && uc_mem_write(uc, kCode, code.data(), code.size()) == UC_ERR_OK &&
         uc_mem_write(uc, kFile, File(), State().workerFileBytes) == UC_ERR_OK &&
         uc_mem_write(uc, kState, Batch(), kSvpBatchStateBytes) == UC_ERR_OK;
    const uint32_t esp = kStack + kRegion - 64;
    const uint32_t frame[2] = {kReturn, kState};
    ok = ok && uc_mem_write(uc, esp, frame, sizeof frame) == UC_ERR_OK;
    int ecx = int(kFile), edx = int(vertices), sp = int(esp);
    uint64_t mxcsr = mxcsrIn;
    ok = ok && uc_reg_write(uc, UC_X86_REG_ECX, &ecx) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_EDX, &edx) == UC_ERR_OK && uc_reg_write(uc, UC_X86_REG_ESP, &sp) == UC_ERR_OK &&
         uc_reg_write(uc, UC_X86_REG_MXCSR, &mxcsr) == UC_ERR_OK;
    ok = ok && uc_emu_start(uc, kCode, kReturn, 0, 10'000'000) == UC_ERR_OK;
    int eip = 0, espOut = 0;
    ok = ok && uc_reg_read(uc, UC_X86_REG_EIP, &eip) == UC_ERR_OK && uint32_t(eip) == kReturn;
    // ret 4 removed the stack argument.
    ok = ok && uc_reg_read(uc, UC_X86_REG_ESP, &espOut) == UC_ERR_OK && uint32_t(espOut) == esp + 8;
    mxcsr = 0;
    ok = ok && uc_reg_read(uc, UC_X86_REG_MXCSR, &mxcsr) == UC_ERR_OK;
    ok = ok && uc_mem_read(uc, kFile, File(), State().workerFileBytes) == UC_ERR_OK &&
         uc_mem_read(uc, kState, Batch(), kSvpBatchStateBytes) == UC_ERR_OK;
    uc_close(uc);
    *mxcsrOut = uint32_t(mxcsr);
    return ok;
#else
    (void)vertices, (void)mxcsrIn, (void)mxcsrOut;
    return false;
#endif
  }
};

inline bool HaveEmulator() {
#ifdef ORV_HAVE_UNICORN
  return true;
#else
  return false;
#endif
}

// The code modes a kind runs in: 64-bit native, and 32-bit code on the
// emulator with SSE2 and with SSE alone.
struct Mode {
  const char* what;
  bool is64, sse2;
};
inline constexpr Mode kModes[] = {{"64-bit native", true, true}, {"32-bit emulated, SSE2", false, true},
                                  {"32-bit emulated, SSE", false, false}};
// 32-bit modes need the emulator.
inline bool Skip(const Mode& m) { return !m.is64 && !HaveEmulator(); }

}  // namespace orv::svp::kindtest
