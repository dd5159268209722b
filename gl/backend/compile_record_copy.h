// The back end's own copy of a caller's compile record: every plain word,
// the int table, the two ordered sets, the six per-stage tables and the
// string list, each in fresh storage the target owns.
#pragma once

#include "analysis/frontend/shader_compile_record.h"

namespace orv::backend {

// Deep copy into `target`, replacing (and freeing) what it held. Each table
// takes the source's entries and no more: a source made with fewer entries
// than the usual table length is never read past its end. Copying a record
// onto itself leaves it as it is.
void AssignCompileRecord(ShaderCompileRecord& target, const ShaderCompileRecord& source);

// A record with its defaults into which `source` is then copied.
void InitCompileRecordFrom(ShaderCompileRecord& target, const ShaderCompileRecord& source);

}  // namespace orv::backend
