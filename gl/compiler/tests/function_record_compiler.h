// A recording compiler whose functions are plain records of its own, made
// by name with the names they call: for call graph and link tests and
// benchmarks.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/tests/recording_compiler.h"

namespace orv::SCL::testing {

struct FunctionRecord {
  std::string name;
  int32_t id = -1;
  int32_t returnKind = 0;
  GLSymbol* returnSymbol = nullptr;
  std::vector<GLSymbol*> parameters;
  FunctionLinks links;
  std::vector<uint32_t> body = {50, 0, 110};  // a defined function's code
  std::vector<uint32_t> literals;
};

class FunctionRecordCompiler : public RecordingCompiler {
 public:
  explicit FunctionRecordCompiler(int32_t stage = kStageFragment) : RecordingCompiler(stage) {}

  // Named records join the function list; the unnamed one is the global scope.
  GLFunction* Add(const std::string& name, std::vector<std::string> calls = {}) {
    FunctionRecord& r = NewRecord(name);
    for (std::string& callee : calls) r.links.callees.push_back({std::move(callee), 0});
    GLFunction* f = reinterpret_cast<GLFunction*>(&r);
    if (!name.empty()) functions.push_back(f);
    return f;
  }
  FunctionRecord& NewRecord(const std::string& name) {
    FunctionRecord& r = records_.emplace_back();
    r.name = name;
    return r;
  }
  static FunctionRecord& Of(GLFunction* f) { return *reinterpret_cast<FunctionRecord*>(f); }

  FunctionView ViewFunction(GLFunction* f) override {
    if (f == nullptr) return {};
    FunctionRecord& r = Of(f);
    return {&r.name, &r.id, &r.returnKind, &r.returnSymbol, &r.parameters, &r.links};
  }
  std::vector<uint32_t>* FunctionTokens(GLFunction* f, FunctionStream which) override {
    if (f == nullptr) return nullptr;
    return which == FunctionStream::kInstructions ? &Of(f).body : &Of(f).literals;
  }

 private:
  std::deque<FunctionRecord> records_;
};

}  // namespace orv::SCL::testing
