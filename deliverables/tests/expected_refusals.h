// The refusals the corpus run on every chip accepts, each with its reason:
// those the chip must give (its context does not accept the program's
// version or feature), and, apart, those that stay because an open issue is
// not done (its number; the entry goes when the issue lands). Any other
// refusal fails the run.
#pragma once

namespace orv::testing {

struct ExpectedRefusal {
  int firstChip;
  int lastChip;
  const char* program;  // a file name, or "*" for every program
  const char* message;  // a part of the hardware export's answer
  int issue;            // 0: the chip must refuse
  const char* reason;
};

// Refusals the chip must give.
inline constexpr ExpectedRefusal kRequiredRefusals[] = {
    {32, 51, "*", "Version number not supported by GL2", 0,
     "the contexts of these chips accept GLSL up to 3.30 (4.20 only the scalar/vector generation's)"},
    {32, 40, "*", "extension 'GL_ARB_gpu_shader5' is not supported", 0,
     "the Kivo generation's context has no GL_ARB_gpu_shader5, which the shader uses"},
    {32, 51, "bindings_internal.fp", "invalid state binding", 0,
     "internal state bindings need the internal-bindings switch, which the exports do not set"},
    {32, 51, "bindings_internal.vp", "invalid vertex attrib number", 0,
     "attributes above 15 need the internal-bindings switch, which the exports do not set"},
    // Declarations only: a vertex program with no instruction and no
    // position-invariant option fails with an empty log, which the export
    // answers with its generic text.
    {32, 51, "bindings_attributes_results.vp", "Internal compilation failure", 0,
     "a vertex program with no instruction and no position-invariant option is refused"},
    {32, 51, "bindings_relative.vp", "Internal compilation failure", 0,
     "a vertex program with no instruction and no position-invariant option is refused"},
    {32, 51, "bindings_state.vp", "Internal compilation failure", 0,
     "a vertex program with no instruction and no position-invariant option is refused"},
};

// Refusals an open issue still owes.
inline constexpr ExpectedRefusal kOpenIssueRefusals[] = {
    {32, 51, "uav_forms.fp", "Fragment Shader not supported by HW", 85, "UAV operations in the IL reader"},
};

// Programs that compile but whose code the statistics cannot walk: the
// analyzer keeps at most 32 open levels and fails past them.
struct CodeWithoutStatistics {
  int firstChip;
  int lastChip;
  const char* program;
  const char* reason;
};

inline constexpr CodeWithoutStatistics kCodeWithoutStatistics[] = {
    {32, 51, "flow_subroutines.vp",
     "its recursive call is inlined 32 calls deep, each with two nested ifs: more levels than the analyzer keeps"},
};

}  // namespace orv::testing
