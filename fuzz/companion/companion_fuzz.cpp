// Fuzzing shader-kind detection, the companion-shader builders and the
// fragment-output scan over arbitrary shader text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/companion/companion_shader.h"
#include "analysis/companion/external_preprocessor.h"
#include "analysis/companion/shader_kind.h"
#include "analysis/frontend/front_end.h"
#include "analysis/frontend/shader_compile_record.h"

// The set-up hook runs once, before the first input, and fixes process-wide state that every later
// input shares. Each input is then handed as one C string to detection, the vertex and fragment
// builders and the output scan. No result is checked, so only a crash or a sanitizer report fails
// a run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No outside preprocessor takes part.
  setenv(orv::kPreprocessorModuleEnv, "/nonexistent-orv-folder", 1);
  orv::SetFrontEndCapabilityCounts(orv::kCommonCapabilityCounts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The builders get no length, so text with a zero byte inside is seen only up to it: "ab\0cd"
  // arrives as "ab".
  const char* source = text.c_str();
  (void)orv::DetectShaderKind(source);
  std::string vertex;
  std::string fragment;
  orv::BuildVertexCompanion(source, vertex);
  // The string still holds what the call before left in it.
  orv::BuildGeometryVertexCompanion(source, vertex);
  orv::BuildFragmentCompanion(source, fragment);
  orv::ShaderCompileRecord record;
  record.Init();
  orv::ScanFragmentOutputs(source, record);
  return 0;
}
