// The x86 encoder: turns an instruction list into 32-bit code, or 64-bit
// code with REX prefixes when the context's flags hold kX86Level64.
//
// X86EncodeList appends the code of every record to the output buffer
// (branch displacements 0) and records where each numbered record starts;
// X86PatchBranches then rewrites the branch records in place with their
// displacements. The output buffer must not move in between.
//
// Failures: X86EncodeList returns 0 and writes nothing when the context's
// error is set, memory cannot be reserved (error unchanged), or a record is
// malformed (error 1: an alignment that is not a power of two up to 64, a
// memory operand whose base is not a general register, esp as an index, a
// push or pop of registers 8-15, an operation past the table). The patch
// pass sets error 1 for a branch still unbound or whose target number has
// no encoded record; a target equal to the record count is the code's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

inline constexpr size_t kX86MaxInstructionBytes = 15;
inline constexpr uint32_t kX86MaxAlignment = 64;

// Encodes one record at `out`; the number of bytes written. The caller
// provides room for kX86MaxInstructionBytes, or the alignment for an
// alignment record. Sets the context's error to 1 on a malformed record
// and then writes nothing.
size_t X86Encode(X86EmitContext* ctx, uint8_t* out, const X86Inst& record, uint32_t encodeFlags);

size_t X86EncodeList(X86EmitContext* ctx, const SvpBuffer* list, SvpBuffer* output);
void X86PatchBranches(X86EmitContext* ctx, const SvpBuffer* list);

}  // namespace orv::svp
