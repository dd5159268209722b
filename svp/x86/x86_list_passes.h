// Passes over an allocated x86 instruction list, inside the basic blocks
// of the context's block list (X86ComputeBlockList, run by the caller on the
// list as it stands): store forwarding, dead-write removal, store sinking,
// store sorting and a one-record scheduler. Each returns true when it
// changed the list. Stores to the output area of the register file
// (protected slots) are never forwarded or removed.
//
// Scans that could run over a whole long block stop after
// kSvpPassScanLimit records and then keep the record as it is.
//
// Also the record helpers the flow generators use: finding a record by
// number, binding a branch, binding a function label.
#pragma once

#include <bitset>
#include <cstdint>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

inline constexpr uint32_t kSvpPassScanLimit = 512;

using SvpRegisterSet = std::bitset<96>;

X86Inst* svpFindRecord(const X86EmitContext* ctx, uint32_t number);
void svpBindBranch(X86Inst* record, uint32_t target, uint32_t flags);
// Binds the pending calls of `label` to the next record number, sets the
// current label and keeps {label, number} in the function table while it
// has room.
void svpBindLabel(X86EmitContext* ctx, int32_t label);

void svpAddOperandRegisters(SvpRegisterSet& set, const X86Operand& operand);
void svpAddImplicitRegisters(SvpRegisterSet& set, uint32_t mask);
bool svpImplicitRegistersIntersect(const SvpRegisterSet& set, uint32_t mask);
bool svpIsFixedRegister(const X86Operand& operand);
bool svpSameOperand(const X86Operand& a, const X86Operand& b);

bool svpForwardStores(X86EmitContext* ctx);
bool svpRemoveDeadWrites(X86EmitContext* ctx);
bool svpSinkStores(X86EmitContext* ctx);
bool svpSortStores(X86EmitContext* ctx);
bool svpScheduleList(X86EmitContext* ctx);

}  // namespace orv::svp
