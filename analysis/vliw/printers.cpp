/*
 * Disassembles one hardware shader program and sends the text to the caller's callback. The
 * per-stage entry points choose a code size, a stage and a pair of information-block functions,
 * then hand everything to one common runner. The runner sets up a fresh disassembler, walks the
 * code, emits the closing line and, on request, the information block for the target's group.
 */
#include "analysis/vliw/printers.h"

#include <cstdarg>
#include <cstdio>

#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/info_blocks.h"

namespace orv::vliw {
namespace {

// The information blocks of a stage: Tovan form, Vexan-group form.
struct InfoBlocks {
  InfoBlockFn tovan;
  InfoBlockFn vexan;
};
constexpr InfoBlocks kVsBlocks{&DumpVsInfoTovan, &DumpVsInfoVexan};
constexpr InfoBlocks kPsBlocks{&DumpPsInfoTovan, &DumpPsInfoVexan};
constexpr InfoBlocks kGsBlocks{&DumpGsInfoTovan, &DumpGsInfoVexan};
constexpr InfoBlocks kCsBlocks{&DumpCsInfoTovan, &DumpCsInfoVexan};
constexpr InfoBlocks kCopyBlocks{&DumpCopyShaderInfoTovan, &DumpCopyShaderInfoVexan};

// A failed walk does not cut the output short: the closing line and a requested information block
// still follow, and only the return value 1 reports the failure.
int RunPrinter(void* user, const CompileOutputView* out, const void* code, std::uint32_t size,
               const OutputCallback* cb, DisasmTarget target, StageKind stage, const char* title,
               const char* closingTag, int dump, const InfoBlocks& blocks) {
  bool ok = false;
  {
    // The disassembler lives only in this inner block, so its destructor has run before the
    // closing line goes out.
    TovanDisassembler d;
    d.SetTarget(target);
    // One nonzero count is enough to pass both on; with both 0 the disassembler keeps its default
    // register naming.
    if (out != nullptr && (out->gprCount != 0 || out->clauseTempCount != 0))
      d.SetRegisterCounts(out->gprCount, out->clauseTempCount);
    d.SetStage(stage);
    d.SetOutput(cb, user);
    ok = d.WalkProgram(static_cast<const std::uint8_t*>(code), size, title);
  }
  EmitText(user, cb, closingTag, "\n");
  if (dump != 0 && out != nullptr && out->info != nullptr)
    (IsVexanGroup(target) ? blocks.vexan : blocks.tovan)(user, out->info, cb, target);
  return ok ? 0 : 1;
}

// Without a record the size is 0, whatever the code pointer holds.
std::uint32_t CodeSize(const CompileOutputView* out) { return out != nullptr ? out->codeSize : 0; }

}  // namespace

void EmitTextV(void* user, const OutputCallback* cb, const char* tag, const char* fmt, va_list ap) {
  if (cb == nullptr || cb->write == nullptr) return;
  char buf[256];
  // Text beyond 255 characters is cut, because the last byte of the buffer is kept for the
  // terminator.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  cb->write(user, tag, buf, nullptr);
}

void EmitText(void* user, const OutputCallback* cb, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  EmitTextV(user, cb, tag, fmt, ap);
  va_end(ap);
}

int PrintHwVertexShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                        int dump, DisasmTarget target) {
  return RunPrinter(user, out, code, CodeSize(out), cb, target, kStageVertex, nullptr, "", dump, kVsBlocks);
}

int PrintHwPixelShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                       int dump, DisasmTarget target) {
  return RunPrinter(user, out, code, CodeSize(out), cb, target, kStagePixel, nullptr, "", dump, kPsBlocks);
}

int PrintHwGeometryShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                          int dump, DisasmTarget target) {
  return RunPrinter(user, out, code, CodeSize(out), cb, target, kStageGeometry, nullptr, "", dump, kGsBlocks);
}

int PrintHwComputeShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                         int dump, DisasmTarget target) {
  return RunPrinter(user, out, code, CodeSize(out), cb, target, kStageCompute, nullptr, "", dump, kCsBlocks);
}

int PrintHwCopyShader(void* user, const CompileOutputView* out, const void* code, const OutputCallback* cb,
                      int dump, DisasmTarget target) {
  // The copy shader is walked as a geometry stage, but its length comes from a separate field of
  // the record, so CodeSize does not apply.
  const std::uint32_t size = out != nullptr ? out->copyShaderCodeSize : 0;
  return RunPrinter(user, out, code, size, cb, target, kStageGeometry, "Copy_Shader", "cs", dump, kCopyBlocks);
}

}  // namespace orv::vliw
