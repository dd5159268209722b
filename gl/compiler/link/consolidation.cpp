// Uniforms, samplers and images of the stages of one program brought
// together: uniforms of one name reconciled and placed in each stage's
// constant registers, samplers numbered per stage within the chip's limit,
// images numbered across the stages after the fragment stage's colours.
#include <algorithm>
#include <climits>
#include <map>
#include <string>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// UAV fields of dcl_uav hold four bits.
constexpr int32_t kMaxImageNumbers = 16;

// An empty list and a list holding just element 0 both give 0, so callers that add 1 reserve at
// least one element. Elements 1 and 3 give 3.
int32_t LargestUsed(const GLSymbol& s) {
  const std::vector<int32_t>& used = s.GetUsedElements();
  return used.empty() ? 0 : *std::max_element(used.begin(), used.end());
}

// Under double emulation every register of a double uniform is read through
// the conversion prologue: a double uniform's own registers, and those of
// the double members of a structure (each element of an array of them).
void NoteConvertedConstants(GLCompiler& c, const GLSymbol& s, int64_t placed) {
  // `placed` is the number of registers the caller reserved, so an array is noted up to its
  // largest used element and no further.
  if (c.Request().doubleEmulationRequested == 0 || placed <= 0) return;
  // These are the stage's own register numbers, the same ones that key patchRegisterMap, not the
  // numbers they are moved to.
  const int64_t first = s.registerNumber;
  auto enter = [&](int64_t r) {
    if (r >= 0 && r <= INT32_MAX) c.convertedConstants.try_emplace(static_cast<int32_t>(r), nullptr);
  };
  if (s.typeDesc.basicKind == glsl::kTypeDouble) {
    for (int64_t i = 0; i < placed; ++i) enter(first + i);
    return;
  }
  if (s.typeDesc.shape != kShapeStruct) return;
  const auto members = s.GetMemberInfo();
  if (!members) return;
  // The lower bound of 1 keeps the element loop moving, since a stride of 0 would never reach
  // `placed`. With a stride of 3 and 6 placed registers, elements 0 and 1 are walked.
  const int64_t stride = std::max<int64_t>(s.typeDesc.RegisterCount(), 1);
  for (int64_t element = 0; element * stride < placed; ++element) {
    int64_t r = first + element * stride;
    for (const auto& m : *members) {
      if (m == nullptr) continue;
      // A register holds 16 bytes, so a 32-byte member covers two. r moves on by n for doubles and
      // other members alike, which keeps the next member lined up.
      const int64_t n = std::max<int32_t>(m->byteSize, 0) / 16;
      if (m->basicKind == glsl::kTypeDouble)
        for (int64_t k = 0; k < n && r + k < first + placed; ++k) enter(r + k);
      r += n;
    }
  }
}

}  // namespace

// This also fills in: when one side alone has an initializer, it is copied to the other, so both
// stages end with the same values. Two empty lists agree.
bool CompareInitializers(GLSymbol& a, GLSymbol& b) {
  if (!a.constantValues.empty() && !b.constantValues.empty()) {
    // Only what both hold is compared: a shorter list never reads past itself.
    const size_t n = std::min({a.constantValues.size(), b.constantValues.size(),
                               static_cast<size_t>(std::max(a.GetComponentCount(), 0))});
    for (size_t i = 0; i < n; ++i)
      if (!a.constantValues[i].Equals(b.constantValues[i])) return false;
    return true;
  }
  if (a.constantValues.empty() && !b.constantValues.empty()) a.constantValues = b.constantValues;
  if (b.constantValues.empty() && !a.constantValues.empty()) b.constantValues = a.constantValues;
  return true;
}

// The first stage that has a name supplies the reference t, and every later symbol of that name is
// compared with it. A mismatch is reported and the walk goes on.
void ReconcileUniforms(LinkServices& linker, std::span<GLCompiler* const> stages) {
  std::map<std::string, GLSymbol*> seen;
  for (GLCompiler* stage : stages) {
    if (stage == nullptr) continue;
    for (const auto& [name, s] : stage->symbolTables.uniformSymbols) {
      if (s == nullptr) continue;
      const auto [entry, fresh] = seen.emplace(name, s);
      if (fresh) continue;
      GLSymbol& t = *entry->second;
      // The result decides whose type survives: 1 copies the later symbol's type into the
      // reference, 3 copies the reference's into the later symbol, and 0 is reported as a
      // mismatch.
      const int r = linker.LinkStageVariables(*s, t);
      if (r == 0) linker.ReportUsageMismatch(*s, 0);
      if (r == 1) t.typeDesc = s->typeDesc;
      if (r == 3) s->typeDesc = t.typeDesc;
      if (!CompareInitializers(*s, t)) linker.ReportUsageMismatch(*s, 0);
      if (s->IsArray() && t.IsArray()) {
        // The first loop gives s both sets, so the second gives t the union: {0, 2} and {1} both
        // become {0, 1, 2}. Looping over copies keeps each list fixed while elements are marked.
        for (int32_t v : std::vector<int32_t>(t.GetUsedElements())) s->MarkElementUsed(v);
        for (int32_t v : std::vector<int32_t>(s->GetUsedElements())) t.MarkElementUsed(v);
        if (s->activeFlag != 0 || t.activeFlag != 0) s->activeFlag = t.activeFlag = 1;
      }
    }
  }
}

// Registers are handed out in one run from the larger of `first` and bufferIndexBase; the first
// one left over becomes literalRegisterBase. Used elements must be final by now, because array
// sizes come from them.
int32_t AssignConstantRegisters(GLCompiler& c, int32_t first,
                                const std::function<bool(GLSymbol&, int32_t)>& placedByStage) {
  int64_t next = std::max(first, c.bufferIndexBase);
  for (const auto& [name, s] : c.symbolTables.uniformSymbols) {
    if (s == nullptr || s->registerNumber < 0) continue;
    // A symbol the callback takes uses nothing of this run, so next stays put. It is asked before
    // the block test and therefore sees uniform blocks too.
    if (placedByStage && placedByStage(*s, static_cast<int32_t>(next))) continue;
    if (s->kind == kSymUniformBlock) continue;
    int64_t n = int64_t{s->typeDesc.RegisterCount()} * std::max(s->typeDesc.arraySize, 1);
    // An array ends after its largest used element, gaps included, so element offsets hold. Size 8
    // with elements 0 and 3 used, one register each, takes 4: from register 20 with next at 5, 20
    // to 23 map to 5 to 8.
    if (s->IsArray()) n = int64_t{s->typeDesc.RegisterCount()} * (int64_t{LargestUsed(*s)} + 1);
    for (int64_t i = 0; i < n && next + i <= INT32_MAX; ++i)
      c.symbolMaps.patchRegisterMap[static_cast<int32_t>(s->registerNumber + i)] = static_cast<int32_t>(next + i);
    NoteConvertedConstants(c, *s, n);
    next = std::min<int64_t>(next + n, INT32_MAX);
  }
  c.literalRegisterBase = static_cast<int32_t>(next);
  return c.literalRegisterBase;
}

// Numbers restart at 0 in each stage, so the limit is held against the fullest stage and not the
// sum. A type mismatch makes the result false but does not stop the numbering.
bool NumberSamplers(LinkServices& linker, std::span<GLCompiler* const> stages) {
  std::map<std::string, GLSymbol*> seen;
  bool result = true;
  int64_t largest = 0;
  for (GLCompiler* stage : stages) {
    if (stage == nullptr) continue;
    int64_t k = 0;
    // Plain samplers first, then the array buffers after them.
    for (bool buffers : {false, true}) {
      for (const auto& [name, s] : stage->symbolTables.samplerSymbols) {
        if (s == nullptr || (s->kind == kSymArrayBuffer) != buffers) continue;
        const int32_t r = buffers ? s->secondaryRegister : s->registerNumber;
        if (s->IsArray() && !buffers) {
          // With k at 2 and elements 1 and 3 used, r maps to 2, r + 1 to 3, r + 3 to 5, and k
          // becomes 6. Keeping the gaps lets an index added to the base still reach its element.
          const int32_t u = LargestUsed(*s);
          stage->symbolMaps.resourceMap[r] = static_cast<int32_t>(std::min<int64_t>(k, INT32_MAX));
          for (int32_t j : s->GetUsedElements())
            stage->symbolMaps.resourceMap[r + j] = static_cast<int32_t>(std::min<int64_t>(k + j, INT32_MAX));
          k += int64_t{u} + 1;
        } else {
          stage->symbolMaps.resourceMap[r] = static_cast<int32_t>(std::min<int64_t>(k, INT32_MAX));
          k += 1;
        }
        const auto [entry, fresh] = seen.emplace(name, s);
        if (!fresh && linker.LinkStageVariables(*s, *entry->second) == 0) {
          linker.ReportUsageMismatch(*s, 0);
          result = false;
        }
      }
    }
    largest = std::max(largest, k);
  }
  if (largest > linker.Limits().maxSamplerResources) {
    linker.Fail("the program uses " + std::to_string(largest) + " sampler resources in one stage; the limit is " +
                std::to_string(linker.Limits().maxSamplerResources) + "\n");
    return false;
  }
  return result;
}

// Unlike sampler numbers, k runs on through all the stages, because images share one range with
// the colours before them.
bool NumberImages(LinkServices& linker, std::span<GLCompiler* const> stages, int32_t colourCount) {
  struct Numbered {
    GLSymbol* symbol;
    std::map<int32_t, int32_t>* map;
  };
  std::map<std::string, Numbered> seen;
  int64_t k = std::max(colourCount, 0);
  for (GLCompiler* stage : stages) {
    if (stage == nullptr) continue;
    auto& uav = stage->symbolMaps.uavMap;
    for (const auto& [name, s] : stage->symbolTables.imageSymbols) {
      if (s == nullptr) continue;
      const auto found = seen.find(name);
      if (found == seen.end()) {
        if (s->IsArray() && !s->GetUsedElements().empty()) {
          for (int32_t w : s->GetUsedElements()) uav[s->registerNumber + w] = static_cast<int32_t>(k + w);
          k += int64_t{LargestUsed(*s)} + 1;
        } else {
          uav[s->registerNumber] = static_cast<int32_t>(k);
          k += 1;
        }
        seen.emplace(name, Numbered{s, &uav});
        // k is the next free number, so 16 still passes with 0 to 15 taken. Eight colours leave
        // room for eight image numbers.
        if (k > kMaxImageNumbers) {
          linker.Fail("the program uses more than " + std::to_string(kMaxImageNumbers) + " image numbers\n");
          return false;
        }
        continue;
      }
      // The same image in a later stage takes the numbers the earlier one got.
      const Numbered& earlier = found->second;
      if (linker.LinkStageVariables(*s, *earlier.symbol) == 0) linker.ReportUsageMismatch(*s, 0);
      const int32_t base = RegisterMapLookup(*earlier.map, earlier.symbol->registerNumber);
      if (s->IsArray()) {
        for (int32_t w : s->GetUsedElements()) uav[s->registerNumber + w] = base + w;
      } else {
        uav[s->registerNumber] = base;
      }
    }
  }
  return linker.Succeeded();
}

}  // namespace orv::SCL
