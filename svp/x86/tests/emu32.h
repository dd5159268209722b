// Runs 32-bit x86 code under the CPU emulator for the tests: code, register
// file and batch state below 4 GB, the file base in ecx, the state in edx and
// on the stack, run until the code returns.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

namespace orv::svp::x86test {

inline constexpr uint32_t kEmuCode = 0x100000, kEmuFile = 0x400000, kEmuState = 0x500000, kEmuStack = 0x600000;
inline constexpr uint32_t kEmuReturn = 0x700000;  // mapped, never executed
inline constexpr uint32_t kEmuRegion = 0x100000;

// false when the emulator refused; file and state are read back after the run.
inline bool RunEmulated32(const std::vector<uint8_t>& code, std::vector<uint8_t>& file, std::vector<uint8_t>& state) {
  if (code.size() > kEmuRegion * 3 || file.size() > kEmuRegion || state.size() > kEmuRegion) return false;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) return false;
  bool ok = uc_mem_map(uc, kEmuCode, kEmuRegion * 3, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, kEmuFile, kEmuRegion, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, kEmuState, kEmuRegion, UC_PROT_ALL) == UC_ERR_OK &&
            uc_mem_map(uc, kEmuStack, kEmuRegion * 2, UC_PROT_ALL) == UC_ERR_OK;
  ok = ok && uc_mem_write(uc, kEmuCode, code.data(), code.size()) == UC_ERR_OK &&
       uc_mem_write(uc, kEmuFile, file.data(), file.size()) == UC_ERR_OK &&
       uc_mem_write(uc, kEmuState, state.data(), state.size()) == UC_ERR_OK;
  // Return address, then the state pointer as the stack argument.
  const uint32_t esp = kEmuStack + kEmuRegion - 64;
  const uint32_t frame[2] = {kEmuReturn, kEmuState};
  ok = ok && uc_mem_write(uc, esp, frame, sizeof frame) == UC_ERR_OK;
  int ecx = int(kEmuFile), edx = int(kEmuState), sp = int(esp);
  ok = ok && uc_reg_write(uc, UC_X86_REG_ECX, &ecx) == UC_ERR_OK &&
       uc_reg_write(uc, UC_X86_REG_EDX, &edx) == UC_ERR_OK && uc_reg_write(uc, UC_X86_REG_ESP, &sp) == UC_ERR_OK;
  ok = ok && uc_emu_start(uc, kEmuCode, kEmuReturn, 0, 10'000'000) == UC_ERR_OK;
  int eip = 0;
  ok = ok && uc_reg_read(uc, UC_X86_REG_EIP, &eip) == UC_ERR_OK && uint32_t(eip) == kEmuReturn;
  ok = ok && uc_mem_read(uc, kEmuFile, file.data(), file.size()) == UC_ERR_OK &&
       uc_mem_read(uc, kEmuState, state.data(), state.size()) == UC_ERR_OK;
  uc_close(uc);
  return ok;
}

}  // namespace orv::svp::x86test
