// Per-stage hardware disassembly printers: each walks one VLIW program and
// sends its text through the output callback, closing with an empty line.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "analysis/vliw/compile_output_view.h"
#include "analysis/vliw/output_callback.h"
#include "analysis/vliw/vliw_formats.h"

namespace orv::vliw {

// Each returns 1 when the walk failed and 0 when it succeeded. The dump flag
// asks for the program-information block after the text (not printed here).
int PrintHwVertexShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                        int dump, DisasmTarget target);
int PrintHwPixelShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                       int dump, DisasmTarget target);
int PrintHwGeometryShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                          int dump, DisasmTarget target);
int PrintHwComputeShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                         int dump, DisasmTarget target);
// The copy shader's code and the record's copy-shader code size, titled "Copy_Shader".
int PrintHwCopyShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                      int dump, DisasmTarget target);

// Formats into 256 bytes and passes the text to the callback when it is set.
void EmitText(void* user, const OutputCallback* cb, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void EmitTextV(void* user, const OutputCallback* cb, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));

}  // namespace orv::vliw
