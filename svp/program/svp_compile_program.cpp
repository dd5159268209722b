/*
 * Turns a client's program request into one block that points at up to four kind images, and takes
 * such blocks apart again. svpCompileProgram updates the record's signatures and build flags, then
 * hands over to Compile::Kinds, which parses the tokens, prepares the kinds and finds or builds an
 * image for the kinds left in the mask. Images are shared between programs by reference count, so
 * a block holds references, not copies. DropImage gives those references back, both when
 * Compile::Fail undoes a compile and when a finished program is released.
 */
#include "svp/program/svp_compile_program.h"

#include <cstring>
#include <memory>
#include <new>

#include "svp/pipeline/svp_client.h"
#include "svp/program/svp_call_depth.h"
#include "svp/program/svp_fingerprint.h"
#include "svp/program/svp_generate_kind.h"
#include "svp/x86/x86_list.h"
#include "svp/program/svp_kind_prepare.h"
#include "svp/program/svp_parse.h"
#include "svp/program/svp_queries.h"

namespace orv::svp {

namespace {

enum BuildCounter : uint32_t { kProgramsCompiled = 0, kProgramsReleased = 1 };
constexpr uint32_t kBuildDropSpecialClamp = 0x1000;

// Bit k of the result asks for kind k. The order of the tests is a priority: whole-only beats the
// other flags, and position-only counts just when the build splits kinds. Without the split, a
// position-only request therefore still compiles kind 0.
uint32_t KindMask(const SvpBuildState& build, uint32_t flags) {
  if (flags & kSvpRequestWholeOnly) return 0x1;
  if (build.flags & kSvpBuildSplitKinds) {
    if (flags & kSvpRequestPositionOnly) return 0x2;
    return (flags & kSvpRequestUnnarrowed) ? 0xF : 0x7;
  }
  return (flags & kSvpRequestUnnarrowed) ? 0x9 : 0x1;
}

// Covers the io tables, the decoded words, the declarations, the capability and the kind index, so
// kinds that differ in one of these do not share an image. Word 6 must stay the kind index,
// because the stored-key search in Kinds matches on it.
SvpKindKey KeyOf(const SvpProgramKinds& p, uint32_t k, uint32_t declarationHash, uint32_t capability) {
  const SvpKindProgram& kind = p.kinds[k];
  const SvpKindIo& io = p.io[k];
  SvpKindKey key;
  key.words[0] = svpHashTokens(io.inputs.data(), io.inputs.size() * sizeof(SvpIoEntry));
  key.words[1] = uint32_t(io.inputs.size());
  key.words[2] = svpHashTokens(io.outputs.data(), io.outputs.size() * sizeof(SvpIoEntry));
  // Zero means the hash was not computed yet, so a non-zero decodedHash saves a second pass over
  // the same words.
  key.words[3] = kind.decodedHash ? kind.decodedHash : svpHashTokens(kind.decoded.data, kind.decoded.length);
  // The second CRC runs over the same bytes but starts from the first result, so word 4 depends on
  // two chained passes.
  const uint32_t c1 = svpCrc32(kind.decoded.data, kind.decoded.length, 0);
  key.words[4] = svpCrc32(kind.decoded.data, kind.decoded.length, c1);
  key.words[5] = uint32_t(kind.decoded.length);
  key.words[6] = k;
  key.words[7] = declarationHash;
  key.words[8] = capability;
  return key;
}

// Gives back one reference. A null image or a count already at zero is left alone, which lets
// callers pass unused slots of a block.
void DropImage(SvpCompileRecord* record, SvpKindImage* image) {
  if (!image || image->referenceCount == 0) return;
  if (--image->referenceCount != 0) return;
  SvpClientCallbacks& cb = record->callbacks;
  // The cache entry has to go before the memory does, or a later lookup could return a freed
  // image.
  if (image->inCache && cb.cacheRemove && record->build.kindCache)
    cb.cacheRemove(record->build.kindCache, cb.userWord, image->key, 1);
  svpFreeKindImage(cb.alloc, image);
}

// One kind's instruction list and machine code, freed when the kind's image
// has them. Emitter buffers the generation had to create go with them, so a
// compile leaves the record holding the blocks it held before.
struct GeneratedCode {
  SvpCompileRecord* record;
  SvpBuffer list, code;
  bool hadPositions;
  bool hadAux[kAuxCount];
  explicit GeneratedCode(SvpCompileRecord* r) : record(r) {
    SvpBuffer::Init(&list, &record->callbacks.alloc, 0);
    SvpBuffer::Init(&code, &record->callbacks.alloc, 0);
    // Remembers which emitter buffers existed before generation, so the destructor releases just
    // the ones that appeared since.
    hadPositions = record->emit.blockList.positions.data != nullptr;
    for (uint32_t b = 0; b < kAuxCount; ++b) hadAux[b] = record->emit.aux[b].data != nullptr;
  }
  ~GeneratedCode() {
    SvpBufferRelease(&list);
    SvpBufferRelease(&code);
    if (!hadPositions) SvpBufferRelease(&record->emit.blockList.positions);
    for (uint32_t b = 0; b < kAuxCount; ++b)
      if (!hadAux[b]) SvpBufferRelease(&record->emit.aux[b]);
  }
};

// State of one request. The kinds live as long as this object, while the block outlives it on
// success and belongs to the client from then on.
struct Compile {
  SvpCompileRecord* record;
  SvpProgramRequest* request;
  SvpProgramKinds kinds;
  SvpCompiledProgram* block = nullptr;
  uint32_t feedback = 0;

  ~Compile() { svpReleaseProgramKinds(&kinds); }

  // Undoes what a failed compile took: the block and its images' references.
  int Fail(int status) {
    if (block) {
      // Slots not reached yet are still null from the block's zero fill, so a failure at kind 2
      // drops just the images placed before it.
      for (SvpKindImage*& image : block->images) DropImage(record, image);
      SvpFreeAligned(record->callbacks.alloc, block);
      block = nullptr;
    }
    return status;
  }

  // Does the whole compile for the kinds in the mask and returns a status. It returns early
  // without cleaning up the block, so the caller must pass a non-zero status through Fail.
  int Kinds(uint32_t mask) {
    SvpBuildState& build = record->build;
    SvpPipelineState& pipeline = record->pipeline;
    SvpClientCallbacks& cb = record->callbacks;
    const uint32_t flags = request->flags;
    const bool stored = flags & kSvpRequestStoredKeys;
    const uint32_t capability = svpRecordCapability(*record);
    uint32_t ids[4];
    // With a program counter of 5 the ids are 0xC005, 0x4005, 0x8005 and 0xC805.
    for (uint32_t k = 0; k < 4; ++k) ids[k] = build.programCounter | kSvpKindTags[k];

    SvpParseSetup parse;
    parse.limits = pipeline.limits;
    parse.flags = (pipeline.interpretOnly ? uint32_t{kSvpParseInterpretOnly} : 0u) |
                  ((build.flags & kBuildDropSpecialClamp) ? uint32_t{kSvpParseDropSpecialClamp} : 0u);
    if (int s = svpParseProgram(parse, &kinds.kinds[0], request->tokens, request->tokenCount); s != 0) return s;
    // The check needs the instruction lengths that the parse has just written, and it runs before
    // anything is allocated for the block.
    if (pipeline.interpretOnly) {
      const SvpKindProgram& raw = kinds.kinds[0];
      if (int s = svpCheckCallDepth(reinterpret_cast<const uint32_t*>(raw.decoded.data), uint32_t(raw.decoded.length / 4),
                                    reinterpret_cast<const uint32_t*>(raw.tokenLengths.data),
                                    uint32_t(raw.tokenLengths.length / 4));
          s != 0)
        return s;
    }

    SvpPrepareSetup prepare;
    prepare.limits = pipeline.limits;
    prepare.interpretOnly = pipeline.interpretOnly;
    prepare.flatComponents = pipeline.layout.flatComponents;
    prepare.fusionFlags = record->liveness.flags;
    prepare.requestFlags = flags;
    prepare.requestKind = pipeline.requestKind;
    if (stored) {
      // Stored keys skip the prepare step, so the other kinds take over the count of the parsed
      // program until their image supplies its own.
      for (uint32_t k = 1; k < 4; ++k) kinds.kinds[k].decodedCount = kinds.kinds[0].decodedCount;
    } else {
      // An interpret-only record prepares kind 0 alone, though the mask keeps its other bits. Such
      // a kind is refused below if the cache has no image for it.
      if (int s = svpPrepareKinds(prepare, &kinds, pipeline.interpretOnly ? 0x1 : mask); s != 0) return s;
      feedback = kinds.feedback;
    }
    // Kinds 1 and 2 go together when kind 2 writes no components: 0x7 becomes 0x1 and 0xF becomes
    // 0x9.
    if ((mask == 0x7 || mask == 0xF) && kinds.kinds[2].writtenComponents == 0) mask &= ~0x6u;

    // The block: the program's words, then the client's area.
    const size_t blockBytes = sizeof(SvpCompiledProgram) + request->clientAreaSize;
    block = static_cast<SvpCompiledProgram*>(SvpAlignedAlloc(cb.alloc, blockBytes, 8, 0));
    if (!block) return 3;
    // The fill also clears the client area behind the struct, which the constructor on the next
    // line does not touch.
    std::memset(static_cast<void*>(block), 0, blockBytes);
    new (block) SvpCompiledProgram();
    block->clientAreaOffset = sizeof(SvpCompiledProgram);
    const uint32_t declarationHash =
        svpHashTokens(kinds.kinds[0].declarationRecords.data, kinds.kinds[0].declarationRecords.length);

    for (uint32_t k = 0; k < 4; ++k) {
      if (!(mask & (1u << k))) continue;
      SvpKindProgram& kind = kinds.kinds[k];
      SvpKindImage* image = nullptr;
      bool insert = false;
      SvpKindKey key;
      if (stored) {
        const SvpKindKey* storedKey = nullptr;
        // Keys are matched by their kind word, not by their place in the array, and null entries
        // are skipped.
        for (const SvpKindKey* s : request->storedKeys)
          if (s && s->words[6] == k) {
            storedKey = s;
            break;
          }
        if (!storedKey || !cb.cacheLookup || !build.kindCache) return 2;
        auto* found = const_cast<SvpKindImage*>(
            static_cast<const SvpKindImage*>(cb.cacheLookup(build.kindCache, cb.userWord, storedKey, 1)));
        // What the cache gives back under a stored key came from a container.
        if (!found || svpCheckKindImage(found, found->totalSize, capability) != 0) return 2;
        kind.decodedCount = found->instructionCount;
        // An image that other programs already reference keeps the id it has.
        if (found->referenceCount == 0) found->kindId = ids[k];
        ++found->referenceCount;
        ++build.hitsPerKind[k];
        image = found;
      } else {
        const bool cached = !(pipeline.flags & kSvpOptNoKindCache) && build.kindCache && cb.cacheLookup;
        key = KeyOf(kinds, k, declarationHash, capability);
        const SvpKindImage* found =
            cached ? static_cast<const SvpKindImage*>(cb.cacheLookup(build.kindCache, cb.userWord, &key, 1)) : nullptr;
        // An image under the right key but with another instruction count is not used. A new one
        // is then built but not inserted, since the key is taken.
        if (found && found->instructionCount == kind.decodedCount) {
          image = const_cast<SvpKindImage*>(found);
          ++image->referenceCount;
          ++build.hitsPerKind[k];
        } else {
          insert = cached && !found && cb.cacheInsert;
          ++build.generatedPerKind[k];
          if (pipeline.interpretOnly && k != 0) return 1;  // the interpreter runs the whole program only
          SvpKindImageParts parts;
          // Must outlive the svpBuildKindImage call, because parts.code points into its buffer.
          // The early returns below rely on its destructor too.
          GeneratedCode generated(record);
          if (!pipeline.interpretOnly) {
            SvpGenerateInput in;
            in.record = record;
            in.kind = &kind;
            in.io = &kinds.io[k];
            in.kindIndex = k;
            if (int s = svpGenerateKind(in, &generated.list); s != 0) return s;
            if (int s = svpEncodeKind(record, &generated.list, &generated.code, &parts.codeSize); s != 0) return s;
            kind.flags |= kSvpKindEncoded;
            parts.code = generated.code.data;
          }
          parts.kind = &kind;
          parts.io = &kinds.io[k];
          parts.interpretOnly = pipeline.interpretOnly;
          parts.flags = kind.flags | ((flags & kSvpRequestPlainColours) ? kSvpProgramFlagPlainColours : 0);
          parts.kindId = ids[k];
          parts.temporaryLimit = pipeline.limits[kSvpLimitTemps];
          image = svpBuildKindImage(cb.alloc, parts);
          if (!image) return 3;
          std::memcpy(image->key, key.words, sizeof key.words);
          // Stays 0 unless the cache accepts the image, so DropImage asks for removal just when
          // there is an entry to remove.
          image->inCache = 0;
          if (insert) image->inCache = uint32_t(cb.cacheInsert(build.kindCache, cb.userWord, image, image->totalSize,
                                                               image->key, 1));
        }
      }
      // From here on the reference belongs to the block, where Fail can find it.
      block->images[k] = image;
    }

    const SvpKindProgram& whole = kinds.kinds[0];
    block->shaderType = whole.shaderType;
    // The io tables come from the lowest kind compiled: kind 0 for mask 0x9, kind 1 for mask 0x2.
    // The pointers lead into the image, so they hold only as long as the block keeps its
    // reference.
    for (uint32_t k = 0; k < 4; ++k)
      if (block->images[k]) {
        const SvpKindImage& lowest = *block->images[k];
        block->inputs = reinterpret_cast<const SvpIoEntry*>(lowest.sections[kSvpSectionInputs]);
        block->inputCount = lowest.inputCount;
        block->outputs = reinterpret_cast<const SvpIoEntry*>(lowest.sections[kSvpSectionOutputs]);
        block->outputCount = lowest.outputCount;
        break;
      }
    block->clientArea = request->clientAreaSize ? reinterpret_cast<uint8_t*>(block) + block->clientAreaOffset : nullptr;
    block->clientAreaSize = request->clientAreaSize;
    // Uses the mask as narrowed above, so the low bits match the filled image slots.
    block->flags = (mask & 0xF) | ((flags & kSvpRequestPlainColours) ? kSvpProgramFlagPlainColours : 0);
    block->primitive = whole.primitive;
    block->topology = whole.topology;
    block->maxVertices = whole.maxVertices;
    block->positionRegister = whole.positionRegister >= 0 ? uint32_t(whole.positionRegister) : 0;
    return 0;
  }
};

}  // namespace

uint32_t svpRecordCapability(const SvpCompileRecord& record) { return record.emit.flags & 0xFFFFF; }

// Runs one request between svpBeginRequest and svpEndRequest. The Compile object lives inside the
// try block, so its kinds are released before the request ends, also when an allocation throws.
int svpCompileProgram(SvpProgramRequest* request) {
  if (!request || !request->owner) return 1;
  SvpCompileRecord* record = request->owner;
  svpBeginRequest(record->region, record->callbacks);
  int status = 0;
  try {
    SvpBuildState& build = record->build;
    SvpPipelineState& pipeline = record->pipeline;
    const uint32_t kindIndex = request->flags & kSvpRequestKindIndex;
    pipeline.requestKind = kindIndex;
    if (request->tokens && request->tokenCount) {
      const size_t bytes = size_t(request->tokenCount) * 4;
      const uint32_t h = svpHashTokens(request->tokens, bytes);
      const uint32_t c = svpCrc32(request->tokens, bytes, 0);
      // Four running words per kind index, so index 2 uses words 8 to 11. The sums and XORs do not
      // depend on the order of programs. A program seen twice cancels out of the XOR words but
      // counts double in the sums. Programs that fail to compile later are included.
      uint32_t* slot = &record->signatures[4 * kindIndex];
      slot[0] ^= h;
      slot[1] ^= c;
      slot[2] += h;
      slot[3] += c;
    }
    // Set or cleared anew for each request, because the flag lives in the record and would
    // otherwise carry over from the previous program. The parse setup reads it.
    if ((request->flags & kSvpRequestPlainColours) || pipeline.interpretOnly)
      build.flags &= ~kBuildDropSpecialClamp;
    else
      build.flags |= kBuildDropSpecialClamp;
    auto compile = std::make_unique<Compile>();
    compile->record = record;
    compile->request = request;
    svpInitProgramKinds(&compile->kinds, &record->callbacks.alloc);
    status = compile->Kinds(KindMask(build, request->flags));
    if (status != 0) {
      status = compile->Fail(status);
    } else {
      request->result = compile->block;
      request->flags |= compile->feedback;
      ++build.counters[kProgramsCompiled];
      // Advances on success only, so a failed compile leaves its number to the next one. After
      // 0x1FFF it wraps to 0.
      build.programCounter = (build.programCounter + 1) & kSvpProgramCounterMask;
    }
  } catch (const std::bad_alloc&) {
    status = 3;
  }
  svpEndRequest(record->region, record->callbacks);
  return status;
}

// The images go first because their pointers are stored in the block. Null arguments return 0
// without counting a release.
int svpReleaseCompiledProgram(SvpCompileRecord* record, SvpCompiledProgram* program) {
  if (!record || !program) return 0;
  for (SvpKindImage*& image : program->images) DropImage(record, image);
  SvpFreeAligned(record->callbacks.alloc, program);
  ++record->build.counters[kProgramsReleased];
  return 0;
}

}  // namespace orv::svp
