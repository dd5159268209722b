/*
 * Serves fetch-shader requests: it checks the caller's attribute descriptions, translates them
 * through constant tables into attribute records, and packs the resulting program into a
 * container. FetchShaderHandler copies the raw words into typed structures and passes them to
 * BuildFetchShader, which picks a generation row, converts, builds the subroutine, fills the input
 * records and writes the container. Two views of the descriptions travel in parallel: compacted
 * attribute records drive the builder, while the input records are indexed by buffer and also
 * cover skipped descriptions. After a successful build, the block and the hardware info are
 * released before returning.
 */
#include "gl/backend/fetch/fetch_shader.h"

#include <cstring>
#include <new>
#include <vector>

#include "analysis/container/container_format.h"
#include "analysis/container/container_writer.h"
#include "analysis/container/hw_shader_records.h"
#include "gl/backend/fetch/vliw_fetch_builders.h"
#include "gl/backend/fetch/vliw_fetch_words.h"
#include "gl/backend/zelvan/fetch_subroutine.h"

namespace orv::backend {
namespace {

// Must stay outside the real element types, which run from 0 to 20 in the templates below.
constexpr uint32_t kUnsupported = 0xFF;
constexpr uint32_t kSignRepresentationIndex = 2;
constexpr uint32_t kInfoWordRecordCount = 0;
constexpr uint32_t kInfoWordPrologue = 14;

// Selects x001, xy01, xyz1, xyzw and their z-first forms.
constexpr uint8_t kSelects[][4] = {
    {kSelectX, kSelectZero, kSelectZero, kSelectOne}, {kSelectX, kSelectY, kSelectZero, kSelectOne},
    {kSelectX, kSelectY, kSelectZ, kSelectOne},       {kSelectX, kSelectY, kSelectZ, kSelectW},
    {kSelectZ, kSelectZero, kSelectZero, kSelectOne}, {kSelectZ, kSelectY, kSelectZero, kSelectOne},
    {kSelectZ, kSelectY, kSelectX, kSelectOne},       {kSelectZ, kSelectY, kSelectX, kSelectW},
};
// The order must follow kSelects, because a name is used as its row index: kZYXW is 7, the z, y,
// x, w row.
enum SelectRow : uint8_t { kX001, kXY01, kXYZ1, kXYZW, kZ001, kZY01, kZYX1, kZYXW };

// Both arrays are indexed by component count minus one. The select entries are row numbers of
// kSelects, not channel selects.
struct FormatTemplate {
  uint8_t elementType[4];  // by component count; kUnsupported where there is none
  uint8_t isSigned;
  uint8_t select[4];
};
constexpr uint8_t U = kUnsupported;
// Indexed by format code, so reordering rows changes what a request means. Format 8 turns one
// component into element type 1 with two channels and two components into type 3 with four; format
// 7 accepts two or four components.
constexpr FormatTemplate kTemplates[kFetchFormatCount] = {
    {{4, 5, 6, 6}, 1, {kX001, kXY01, kXYZ1, kXYZW}},      {{4, 5, 6, 6}, 0, {kX001, kXY01, kXYZ1, kXYZW}},
    {{8, 9, 10, 10}, 1, {kX001, kXY01, kXYZ1, kXYZW}},    {{8, 9, 10, 10}, 0, {kX001, kXY01, kXYZ1, kXYZW}},
    {{16, 17, 18, 19}, 1, {kX001, kXY01, kXYZ1, kXYZW}},  {{16, 17, 18, 19}, 0, {kX001, kXY01, kXYZ1, kXYZW}},
    {{0, 1, 2, 3}, 0, {kX001, kXY01, kXYZ1, kXYZW}},      {{U, 14, U, 15}, 0, {U, kXY01, U, kXYZW}},
    {{1, 3, U, U}, 0, {kXY01, kXYZW, U, U}},              {{U, U, U, 6}, 0, {U, U, U, kZYXW}},
    {{20, 20, 20, 20}, 0, {kX001, kXY01, kXYZ1, kXYZW}},  {{20, 20, 20, 20}, 1, {kX001, kXY01, kXYZ1, kXYZW}},
    {{20, 20, 20, 20}, 0, {kZ001, kZY01, kZYX1, kZYXW}},  {{20, 20, 20, 20}, 1, {kZ001, kZY01, kZYX1, kZYXW}},
    {{16, 17, 18, 19}, 1, {kX001, kXY01, kXYZ1, kXYZW}},
};
constexpr uint32_t kFormatFixed = 14;
constexpr uint32_t kFormatByteSigned = 4;
constexpr uint32_t kFormatByteUnsigned = 5;

// Per generation: the container's machine code, the subroutine builder and
// how its block is released.
using SubroutineBuilder = int (*)(const FetchShaderRequest&, uint32_t, const FetchAttribute*, void**, uint32_t*,
                                  HwShaderInfo&);
// Drops the hardware info, which this builder does not take, so that the function fits
// SubroutineBuilder.
int BuildVexan(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes, void** block,
               uint32_t* size, HwShaderInfo&) {
  return BuildVexanFetchSubroutine(request, count, attributes, block, size);
}
int BuildZelvan(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes, void** block,
                uint32_t* size, HwShaderInfo&) {
  return BuildZelvanFetchSubroutine(request, count, attributes, block, size);
}
// The release function must be the counterpart of the builder in the same row, since it frees that
// builder's block.
struct GenerationRow {
  uint32_t machineCode;
  SubroutineBuilder build;
  void (*release)(void* block);
};
// Indexed by generation, 0 to 6. Rows with equal entries still differ for the builder, which
// receives the generation in the request.
constexpr GenerationRow kGenerations[] = {
    {70, &BuildTovanFetchSubroutine, &FreeVliwFetchSubroutine},  {70, &BuildTovanFetchSubroutine, &FreeVliwFetchSubroutine},
    {81, &BuildTovanFetchSubroutine, &FreeVliwFetchSubroutine},  {90, &BuildVexan, &FreeVliwFetchSubroutine},
    {90, &BuildVexan, &FreeVliwFetchSubroutine},                 {110, &BuildZelvan, &FreeZelvanFetchSubroutine},
    {110, &BuildZelvan, &FreeZelvanFetchSubroutine},
};
constexpr int kGenerationCount = sizeof kGenerations / sizeof kGenerations[0];

// Fails before the first write to the record, so a refused description leaves it as it was. The
// range checks come first because the format code and component count index the templates.
bool MakeAttribute(const FetchDescription& d, FetchAttribute& a) {
  if (d.formatCode >= kFetchFormatCount || d.componentCount < 1 || d.componentCount > kFetchMaxComponents ||
      d.numberKind > kFetchMaxNumberKind) {
    return false;
  }
  const FormatTemplate& t = kTemplates[d.formatCode];
  const uint32_t n = d.componentCount - 1;
  if (t.elementType[n] == kUnsupported) return false;
  // Clears the whole record; isLast stays 0 until ConvertFetchAttributes knows which record ends
  // the list.
  a = {};
  a.elementType = t.elementType[n];
  a.isSigned = t.isSigned;
  for (uint32_t c = 0; c < 4; ++c) {
    a.select[c] = kSelects[t.select[n]][c];
    a.ones[c] = 1;
  }
  a.signRepresentation = kSignRepresentationIndex;
  a.numberKind = d.numberKind;
  a.stride = d.stride;
  a.slot = d.slot;
  a.bufferIndex = d.bufferIndex;
  a.offset = d.offset;
  a.divisor = d.divisor;
  a.mapped = d.mapped;
  // The record's number kind becomes 1 whatever was asked, and the normalize flag carries the
  // difference: kind 0 gives 1 with normalize set, kind 2 gives 1 with it clear.
  if (d.formatCode == kFormatFixed) {
    a.convertToFloat = 1;
    a.numberKind = 1;
    a.fixedNormalize = d.numberKind == 0 ? 1 : 0;
  } else if ((d.formatCode == kFormatByteSigned || d.formatCode == kFormatByteUnsigned) && d.numberKind == 2) {
    a.convertToFloat = 1;
    a.numberKind = 2;
  }
  return true;
}

}  // namespace

uint32_t ConvertFetchAttributes(const FetchDescription* descriptions, uint32_t count, FetchAttribute* out,
                                bool* ok) {
  *ok = true;
  uint32_t made = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FetchDescription& d = descriptions[i];
    // Tested before the skip flag, because BuildFetchShader stores skipped descriptions under
    // their buffer index too.
    if (d.bufferIndex >= kFetchBufferCount) {
      *ok = false;
      return 0;
    }
    if (d.skip != 0) continue;
    // Skipped descriptions leave no gap, so made can trail i. The output still needs room for
    // count records, and earlier ones stay written when a later description fails.
    if (!MakeAttribute(d, out[made])) {
      *ok = false;
      return 0;
    }
    ++made;
  }
  // Marks the last record made, not the last description, which may have been skipped.
  if (made > 0) out[made - 1].isLast = 1;
  return made;
}

int BuildFetchShader(int32_t generation, uint32_t count, const FetchDescription* descriptions, void** container,
                     uint32_t* containerSize, int32_t flag, const FetchOptionWords* fetchOptions,
                     const VliwFetchOptions* vliwOptions) {
  // Later generations have no builder.
  if (generation < 0 || generation >= kGenerationCount) return 0;
  const GenerationRow& row = kGenerations[generation];
  // Zero descriptions are a valid request, even with a null pointer.
  if (count > kFetchBufferCount || (count > 0 && descriptions == nullptr)) return 0;
  static constexpr VliwFetchOptions kNoOptions{};
  static constexpr FetchOptionWords kNoFetchOptions{};
  // The request keeps pointers to the options, so the defaults are static and the caller's
  // structures must outlive the build.
  const FetchShaderRequest request{generation, flag, fetchOptions != nullptr ? fetchOptions : &kNoFetchOptions,
                                   vliwOptions != nullptr ? vliwOptions : &kNoOptions};

  HwShaderInfo info;
  info.Init();
  void* block = nullptr;
  uint32_t blockSize = 0;
  try {
    std::vector<FetchAttribute> attributes(count);
    bool ok = false;
    const uint32_t made = ConvertFetchAttributes(descriptions, count, attributes.data(), &ok);
    if (!ok) {
      info.Release();
      return 0;
    }
    info.words[kInfoWordRecordCount] = made;
    info.words[kInfoWordPrologue] = static_cast<uint32_t>(request.vliwOptions->prologueFlag);
    const int built = row.build(request, made, attributes.data(), &block, &blockSize, info);
    // The block is not released on this path, so a failing builder must not hand one over.
    if (built != 1) {
      info.Release();
      return 0;
    }
    WordRecord<7> inputs[kFetchBufferCount];
    // Buffers that no description names keep this record, whose third word, the number kind, is 2
    // instead of 0.
    for (WordRecord<7>& r : inputs) r = {0, 0, 2, 0, 0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) {
      const FetchDescription& d = descriptions[i];
      // Indexed by buffer, so a later description of the same buffer replaces the earlier one. The
      // index was bounded by ConvertFetchAttributes, skipped descriptions included.
      inputs[d.bufferIndex] = {d.slot, d.stride, d.numberKind, d.componentCount, d.formatCode, d.skip != 0 ? 1u : 0u,
                               d.divisor};
    }
    ContainerImage image;
    WriteFetchShaderContainer(image, row.machineCode, container::kStageFetch, info, count, inputs,
                              blockSize, block);
    *container = image.data;
    *containerSize = image.size;
  } catch (const std::bad_alloc&) {
    // The block is still null if the attribute vector failed to allocate, so release has to accept
    // null.
    row.release(block);
    info.Release();
    return 0;
  }
  row.release(block);
  info.Release();
  return 1;
}

int FetchShaderHandler(const void* attributes, int32_t generation, uint32_t count, void** code, uint32_t* size,
                       int32_t flag, const int32_t* fetchOptionWords, const int32_t* vliwOptionWords) {
  // The count is bounded before it sizes the vector and the copy below.
  if (count > kFetchBufferCount || (count > 0 && attributes == nullptr)) return 0;
  // The block may sit anywhere in the caller's buffer: copy it out.
  std::vector<FetchDescription> descriptions(count);
  if (count > 0) std::memcpy(descriptions.data(), attributes, count * sizeof(FetchDescription));
  FetchOptionWords fetchOptions{};
  // Reads as many bytes as the structure holds, so a non-null pointer must cover all of them; null
  // leaves the zeros.
  if (fetchOptionWords != nullptr) std::memcpy(&fetchOptions, fetchOptionWords, sizeof fetchOptions);
  VliwFetchOptions vliwOptions{};
  if (vliwOptionWords != nullptr) std::memcpy(&vliwOptions, vliwOptionWords, sizeof vliwOptions);
  return BuildFetchShader(generation, count, descriptions.data(), code, size, flag, &fetchOptions, &vliwOptions);
}

}  // namespace orv::backend
