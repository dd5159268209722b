// One assembly run over IL text with caller-supplied callbacks; the exported
// ILAssembleShader is this with callbacks that fill two ILDataBlob objects.
#pragma once

#include <cstddef>

#include "ilasm/context.h"

namespace tamsel {

// 1 when the program was accepted and its whole token stream delivered
// without any message; 0 otherwise.
int IlAsmRun(const char* text, size_t length, const Callbacks& callbacks);

}  // namespace tamsel
