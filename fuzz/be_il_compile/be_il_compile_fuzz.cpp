// The first byte picks the compiler's answer, the flat-output flag, whether
// the compile leaves code, the generation's stage classes and the
// software-vertex flag; the rest is the IL source.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "gl/backend/backend_object.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/software_vertex.h"

namespace {
using namespace orv;
using namespace orv::backend;

int32_t g_answer = 0;
sc::SCHandle g_handle{};

int g_leaveCode = 1;
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
  // Read what the input points at, as a compiler would.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < input->programWord; ++i) sum += input->program[i];
  output->bitSetA[sum % 8] |= 1u << (sum % 32);
  return g_answer;
}
int32_t Destroy(sc::SCHandle*) { return 0; }
// Half the compiles that answer 0 leave machine code; the others are refused.
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  if (g_answer != 0 || (g_leaveCode & 1) == 0) return false;
  image.record.assign(size, 0);
  image.code.assign(8, 0);
  return true;
}

// A software-vertex compiler that reads every token and keeps up to three
// entries per group, sized by the tokens.
int g_softCompiler = 0;
void* CreateSoft() { return &g_softCompiler; }
void DestroySoft(void*) {}
int32_t CompileSoft(void*, const uint32_t* tokens, uint32_t count, SoftVapIl& out) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += tokens[i];
  out.keyBytes = 36;
  out.count = sum % (SoftVapIl::kMaxEntries + 1);
  for (uint32_t g = 0; g < SoftVapIl::kGroupCount; ++g) {
    for (uint32_t e = 0; e < out.count; ++e) {
      SoftVapIlEntry& entry = out.groups[g][e];
      entry.codeBytes = 1 + (sum + e) % 40;
      entry.key = static_cast<uint8_t*>(os::MemAlloc(1, out.keyBytes));
      entry.code = static_cast<uint8_t*>(os::MemAlloc(1, entry.codeBytes));
      std::memset(entry.key, static_cast<int>(e), out.keyBytes);
      std::memset(entry.code, static_cast<int>(g), entry.codeBytes);
    }
  }
  return 0;
}

// A flat output record: its marker, then its own total size.
bool IsFlatRecord(const StageResult& r) {
  if (r.containerSize < 5 || (r.container[0] != 'V' && r.container[0] != 'F')) return false;
  uint32_t size = 0;
  std::memcpy(&size, r.container + 1, 4);
  return size == r.containerSize;
}

void Check(StageResult* result, bool flat) {
  if (!result) std::abort();
  if (result->container && flat && result->status == 0) {
    if (!IsFlatRecord(*result)) std::abort();
  } else if (result->container) {
    HwShaderOutput out{};
    out.Init();
    ContainerInputTable inputs;
    ContainerFetchInputTable fetch;
    ContainerConstantTable constants;
    ContainerLoopConstantTable loops;
    ContainerOutputTable outputs;
    uint32_t abi = 0;
    if (!gsl::LoadProgramBinary(result->container, result->containerSize, &abi, out, inputs, fetch, constants, loops,
                                outputs))
      std::abort();
    out.Release();
    // A vertex container's software-vertex sections read back too.
    HwShaderOutput first{}, second{};
    first.Init();
    second.Init();
    ContainerInputTable s2h;
    SoftVapIl read{};
    read.Clear();
    if (!ContainerReadSoftVertexSections(result->container, result->containerSize, first, second, s2h, read))
      std::abort();
    read.Release();
    first.Release();
    second.Release();
  } else if (result->status == 0) {
    std::abort();  // success without a container
  }
  delete result;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect}),
                                 SetSoftwareVertexPath({&CreateSoft, &DestroySoft, &CompileSoft}), true);
  (void)installed;
  if (size == 0) return 0;
  g_answer = (data[0] & 1) ? 0 : 7;
  g_leaveCode = (data[0] >> 2) & 1;
  ShaderCompileRecord record;
  record.words[ShaderCompileRecord::kWordStageMode] = 1;
  record.words[ShaderCompileRecord::kWordFlatOutput] = (data[0] & 2) ? 1 : 0;
  record.words[ShaderCompileRecord::kWordSoftwareVertexA] = (data[0] & 16) ? 1 : 0;
  SoftwareVertexSlot slot;
  BackendContext context;
  context.familyCode = 70;
  context.softwareVertexSlot = &slot;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  // The oldest generation's stage classes for half the inputs.
  const StageObjectFactory factory = (data[0] & 8) ? &kivo::MakeKivoIlStage : nullptr;
  const bool flat = record.words[ShaderCompileRecord::kWordFlatOutput] != 0;
  Check(CompileILVertexBackEnd(record, data + 1, length, context, factory), flat);
  Check(CompileILFragmentBackEnd(record, data + 1, length, context, factory), flat);
  return 0;
}
