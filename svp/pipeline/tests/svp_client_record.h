// A compiled record on its own counting client, for the fuzzers and
// benchmarks that run many inputs against one pipeline. The client stays
// installed as the current one; a compile that fails aborts, since nothing
// run against the record afterwards would mean anything.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"

namespace orv::svp::svptest {

struct ClientRecord {
  ClientScope scope;
  SvpCompileRecord* record = nullptr;
  explicit ClientRecord(bool is64, uint32_t extraFlags = 0) {
    SvpCompileOptions o = ClientOptions(&scope.client, is64);
    o.flags |= extraFlags;
    if (svpCompileDriver(&o) != 0) std::abort();
    record = o.result;
  }
};

}  // namespace orv::svp::svptest
