// The seam to the GL front-end context: the records an export call hands to
// it and the operations it calls. The product installs the GL program
// compilation layer's factory when the library loads (deliverables/); until
// a factory is installed there is no context and every export call fails
// with the library's compile-failure text.
#pragma once

#include <cstdint>

#include "analysis/companion/shader_kind.h"
#include "analysis/frontend/resource_limits.h"
#include "analysis/frontend/shader_compile_record.h"
#include "analysis/util/grow_string.h"
#include "analysis/util/string_array.h"

namespace orv {

inline constexpr char kCompileFailureText[] =
    "Internal compilation failure. Possibly caused by ORV not supporting a GLSL feature used in shader.\n\n";

// The result of one stage. The context owns it until ReleaseResult.
struct SCLCompileResult {
  std::uint8_t* container = nullptr;  // compiled container image, null when nothing compiled
  std::uint32_t containerSize = 0;
  std::uint32_t errorFlag = 0;        // nonzero when the front end reported an error
  GrowString log;
};

// Per-stage results of a link; the caller deletes the holder, not the results.
struct LinkResultHolder {
  static constexpr int kVertex = 0;
  static constexpr int kGeometry = 3;
  static constexpr int kFragment = 4;
  SCLCompileResult* stages[6] = {};
};

// Key of the context cache.
struct ChipKey {
  std::uint32_t targetIndex;
  std::int32_t revisionCode;
  std::uint32_t variant;  // 1
};

// A single-shader request.
struct ShaderSourceDesc {
  const char* text;
  std::uint32_t length;
  ShaderKind kind;
  std::uint32_t reserved[3];  // 0
};

struct CapabilityRecord {
  std::uint32_t index;
  std::uint32_t zero;
  std::uint32_t four;
};
struct CapabilityBlock {
  static constexpr std::uint32_t kCount = 51;
  CapabilityRecord records[kCount];
  // {i, 0, 4} for i = 0..50.
  void Init();
};

// The option block a context receives at creation.
struct FrontEndOptions {
  ResourceLimits vertexLimits;
  ResourceLimits fragmentLimits;
  std::int32_t one;                // 1
  std::int32_t threading[3];       // front-end, link, back-end threading: off on the export path
  std::int32_t zeros[3];
  std::int32_t minusOnes[2];
  std::int32_t trailingZeros[2];
};

// One front-end context. Every entry catches its own failures and answers a
// failure result instead.
class FrontEndContext {
 public:
  virtual ~FrontEndContext() = default;
  // ARB kinds go to the ARB compiler, GLSL kinds to the GLSL front end.
  virtual SCLCompileResult* CompileShader(const ShaderSourceDesc& source, ShaderCompileRecord& record,
                                          const ResourceLimits* limits) = 0;
  virtual LinkResultHolder* LinkProgram(const ProgramSources& sources, ShaderCompileRecord& record) = 0;
  // Null is ignored.
  virtual void ReleaseResult(SCLCompileResult* result) = 0;
  // Lowers the reference count; at 0 the context is destroyed.
  virtual void Release() = 0;
};

class FrontEndFactory {
 public:
  virtual ~FrontEndFactory() = default;
  // The context for the key, from the context cache or newly made. Sets the
  // capability counts when it creates a context.
  virtual FrontEndContext* GetOrCreate(const CapabilityBlock& capabilities, const FrontEndOptions& options,
                                       const ChipKey& key) = 0;
};

// The installed factory (never null: one that makes no context by default).
FrontEndFactory& GetFrontEndFactory();
// Installs a factory, null restoring the default; returns the previous one.
FrontEndFactory* SetFrontEndFactory(FrontEndFactory* factory);

// Counts a context sets when it is created: entries of each of the record's
// six tables, and leading int-table entries set to 2.
struct FrontEndCapabilityCounts {
  std::uint32_t tableEntries = 0;
  std::uint32_t intTableDefaults = 0;
};
FrontEndCapabilityCounts GetFrontEndCapabilityCounts();
void SetFrontEndCapabilityCounts(FrontEndCapabilityCounts counts);
// The counts of the common capability set: 32 and 8.
inline constexpr FrontEndCapabilityCounts kCommonCapabilityCounts = {32, 8};

}  // namespace orv
