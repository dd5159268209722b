// Arbitrary token streams through svpParseProgram, decoded and
// interpret-only, with small and client-sized limits. Whatever the status,
// the parse reads only the given tokens (the stream sits in its own exact
// allocation for the sanitizer); after success the fusion, the hot-source
// list and the liveness pass run over the decoded forms, and the
// interpreter's decode hook over every raw instruction with its length.
// With the mode byte's top bit the bytes are a stored kind image instead:
// checked and copied, the copy must check again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_decode.h"
#include "svp/program/svp_kind_image.h"
#include "svp/program/svp_liveness.h"
#include "svp/program/svp_parse.h"
#include "svp/program/svp_queries.h"

using namespace orv::svp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  const size_t count = size / 4;
  std::unique_ptr<uint32_t[]> tokens(new uint32_t[count ? count : 1]);
  if (count) std::memcpy(tokens.get(), data, count * 4);

  svptest::ClientScope scope;
  SvpClientCallbacks callbacks = svptest::Callbacks(&scope.client);
  if (mode & 0x80) {
    // The bytes as a stored kind image.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    const uint32_t capability = size >= 0xD4 ? bytes[0xD0] | bytes[0xD1] << 8 | bytes[0xD2] << 16 | bytes[0xD3] << 24 : 0;
    SvpKindImage* copy = svpCopyKindImage(callbacks.alloc, bytes.get(), size, capability);
    if (copy && svpCheckKindImage(copy, copy->totalSize, capability) != 0) std::abort();
    svpFreeKindImage(callbacks.alloc, copy);
    if (scope.client.Live() != 0) std::abort();
    return 0;
  }
  int32_t limits[kSvpLimitCount] = {};
  const bool small = mode & 2;
  limits[kSvpLimitInputs] = small ? 4 : 32;
  limits[kSvpLimitTemps] = small ? 40 : 4096 + 32;
  limits[kSvpLimitAddress] = 1;
  limits[kSvpLimitConstants] = small ? 8 : 257;
  limits[kSvpLimitOutputs] = small ? 4 : 32;
  limits[kSvpLimitIntConstants] = 16;
  limits[kSvpLimitBoolConstants] = 16;
  limits[kSvpLimitLoops] = 4;
  SvpParseSetup setup;
  setup.limits = limits;
  setup.flags = (mode & 1 ? kSvpParseInterpretOnly : 0) | (mode & 4 ? kSvpParseDropSpecialClamp : 0);
  setup.shaderKind = (mode >> 3) & 3;

  SvpKindProgram kind;
  svpInitKindProgram(&kind, &callbacks.alloc);
  const int status = svpParseProgram(setup, &kind, tokens.get(), uint32_t(count));
  if (status < 0 || status > 4) std::abort();
  if (status == 0 && (setup.flags & kSvpParseInterpretOnly)) {
    const auto* raw = reinterpret_cast<const uint32_t*>(kind.decoded.data);
    const auto* lengths = reinterpret_cast<const uint32_t*>(kind.tokenLengths.data);
    size_t at = 0;
    for (size_t i = 0; i < kind.tokenLengths.length / 4; ++i) {
      if (at + lengths[i] > kind.decoded.length / 4) std::abort();
      SvpDecodedInst form;
      svpInitDecodedInst(&form);
      SvpInterpState state;
      (void)svpDecodeForInterpreter(state, raw + at, lengths[i], &form);
      at += lengths[i];
    }
    if (at != kind.decoded.length / 4) std::abort();
  } else if (status == 0) {
    const uint32_t n = uint32_t(kind.decoded.length / sizeof(SvpDecodedInst));
    std::vector<uint32_t> flags(n, 0);
    SvpFusionState fusion{kSvpFusionEnabled, flags.data(), n};
    for (uint32_t i = n; i-- > 0;)
      if (!(flags[i] & kSvpFusionMerged)) (void)svpFuseDotProducts(fusion, svpKindForms(kind), i);
    if (svpBuildHotSourceList(&kind, false) > kSvpHotSourceMax) std::abort();
    SvpLivenessResult live;
    const int s = svpLivenessPass(svpKindForms(kind), n, kind.positionRegister, kind.positionMask,
                                  kSvpFusionEnabled, &live);
    if (s == 0) {
      if (live.keptCount > n) std::abort();
      for (uint32_t i : live.positionList)
        if (i >= live.keptCount) std::abort();
      for (uint32_t i : live.attributeList)
        if (i >= live.keptCount) std::abort();
    } else if (s != 1 && s != 2) {
      std::abort();
    }
  }
  svpReleaseKindProgram(&kind);
  if (scope.client.Live() != 0) std::abort();
  return 0;
}
