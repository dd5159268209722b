// Arbitrary token streams through svpCompileProgram on an interpreting and
// a generated-code record (nothing is run), and arbitrary bytes as a stored
// kind image: copied, put into the cache under its own key and compiled
// through the stored-key path. Every status must be one of the compile's,
// and after each input the records hold exactly what they held before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_compile_program.h"

using namespace orv::svp;

namespace {

struct Records {
  svptest::ClientScope scope;
  SvpCompileRecord* interpreting = nullptr;
  SvpCompileRecord* generated = nullptr;
  Records() {
    for (bool interpret : {true, false}) {
      SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
      if (interpret) o.flags |= kSvpOptInterpretOnly;
      svptest::UseKindCache(&o);
      if (svpCompileDriver(&o) != 0) std::abort();
      (interpret ? interpreting : generated) = o.result;
    }
  }
};

Records& Shared() {
  static Records* records = new Records;
  return *records;
}

void CheckStatus(int status) {
  if (status < 0 || status > 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Records& r = Shared();
  const uint8_t mode = data[0];
  ++data;
  --size;
  const size_t live = r.scope.client.Live();
  if (mode & 0x80) {
    // A stored image, then a compile that must find it by its key.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    SvpCompileRecord* record = r.interpreting;
    SvpClientCallbacks& cb = record->callbacks;
    SvpKindImage* copy = svpCopyKindImage(cb.alloc, bytes.get(), size, svpRecordCapability(*record));
    if (!copy) return 0;
    SvpKindKey key;
    std::memcpy(key.words, copy->key, sizeof key.words);
    key.words[6] = 0;
    std::memcpy(copy->key, key.words, sizeof key.words);
    copy->inCache =
        uint32_t(svptest::CacheInsert(record->build.kindCache, cb.userWord, copy, copy->totalSize, copy->key, 1));
    static const uint32_t kProgram[] = {0, 0x200, 71, 0x40000, 0x40001, 40};
    SvpProgramRequest request;
    request.owner = record;
    request.flags = kSvpRequestStoredKeys;
    request.tokens = kProgram;
    request.tokenCount = 6;
    request.storedKeys[0] = &key;
    const int status = svpCompileProgram(&request);
    CheckStatus(status);
    if (status == 0) {
      if (request.result->images[0] != copy) std::abort();
      svpReleaseCompiledProgram(record, request.result);  // the last reference: out of the cache and freed
    } else {
      svptest::CacheRemove(record->build.kindCache, cb.userWord, copy->key, 1);
      svpFreeKindImage(cb.alloc, copy);
    }
    if (!r.scope.client.cache.empty() || r.scope.client.Live() != live) std::abort();
    return 0;
  }
  const size_t count = size / 4;
  std::unique_ptr<uint32_t[]> tokens(new uint32_t[count ? count : 1]);
  if (count) std::memcpy(tokens.get(), data, count * 4);
  for (SvpCompileRecord* record : {r.interpreting, r.generated}) {
    SvpProgramRequest request;
    request.owner = record;
    request.flags = mode & 0x5F;
    request.tokens = tokens.get();
    request.tokenCount = uint32_t(count);
    request.clientAreaSize = (mode & 0x20) ? 800 : 0;
    const int status = svpCompileProgram(&request);
    CheckStatus(status);
    if (status == 0) svpReleaseCompiledProgram(record, request.result);
    if (!r.scope.client.cache.empty() || r.scope.client.Live() != live) std::abort();
  }
  return 0;
}
