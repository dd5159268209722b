// Which opcodes carry their own rewrite rules: the table behind
// OpcodeInfo::Rewrite and OpcodeInfo::RewriteExtra. Opcodes without an entry
// keep the default answers (4: nothing done, generic peepholes may run).
#pragma once

#include <cstdint>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_bodies.h"

namespace orv::sc {

struct RewriteHooks {
  IrOp opcode;
  RewriteBody rewrite;
  RewriteExtraBody extra;
  FoldAllBody foldAll = nullptr;
  FoldWithKnownBody foldWithKnown = nullptr;
};

// Null when the opcode has no rule of its own.
const RewriteHooks* FindRewriteHooks(uint32_t opcode);

}  // namespace orv::sc
