// Worker threads: the start/stop rules of one worker, the back-end worker's
// handling of a throwing compile, and the threaded back-end step, whose
// exports must answer byte for byte what the one-thread step answers (the
// corpus on chips of two generations), also when a worker cannot start.
#include "gl/program/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/api.h"
#include "analysis/api/front_end_driver.h"
#include "analysis/chips/chip_table.h"
#include "gl/backend/backend_object.h"
#include "gl/program/backend_step.h"
#include "gl/program/context.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/export_answers.h"
#include "gl/program/translation_link_steps.h"

namespace orv::SCL {
namespace {

using State = SCLThread::State;

// A worker whose job counts its runs and can be held until released.
class CountingWorker final : public SCLThread {
 public:
  ~CountingWorker() override { Stop(); }
  std::atomic<int> runs{0};
  std::atomic<bool> selfStopAnswer{true};
  bool hold = false;
  bool tryStopSelf = false;

  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  void WaitUntilRunning() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return inRun_; });
  }

 protected:
  void Run() override {
    ++runs;
    if (tryStopSelf) selfStopAnswer = Stop();
    if (!hold) return;
    std::unique_lock<std::mutex> lock(m_);
    inRun_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool inRun_ = false;
  bool released_ = false;
};

TEST(WorkerThreadTest, NeverStartedWorkerStopsAtOnce) {
  CountingWorker worker;
  EXPECT_EQ(worker.CurrentState(), State::kNotStarted);
  EXPECT_TRUE(worker.WaitDone(0));  // no thread: nothing to wait for
  worker.SignalWork();              // no thread: nothing happens
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(worker.CurrentState(), State::kFinished);
  EXPECT_EQ(worker.runs, 0);
}

TEST(WorkerThreadTest, IdleStopRunsNoJobAndTheWorkerStartsAgain) {
  CountingWorker worker;
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.Running());
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(worker.CurrentState(), State::kFinished);
  EXPECT_EQ(worker.runs, 0);
  EXPECT_TRUE(worker.WaitDone(0));  // the stop took the one done signal; no thread left

  ASSERT_TRUE(worker.Start());
  for (int job = 1; job <= 3; ++job) {
    worker.SignalWork();
    ASSERT_TRUE(worker.WaitDone(SCLThread::kWaitForever));
    EXPECT_EQ(worker.runs, job);
  }
  EXPECT_FALSE(worker.WaitDone(10));  // each job signals done once
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(worker.runs, 3);
}

TEST(WorkerThreadTest, StopWaitsForABusyWorkerAndNeverFreesItRunning) {
  auto worker = std::make_unique<CountingWorker>();
  worker->hold = true;
  ASSERT_TRUE(worker->Start());
  worker->SignalWork();
  worker->WaitUntilRunning();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_TRUE(worker->Stop());
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(worker->Running());
  worker->Release();
  stopper.join();
  EXPECT_EQ(worker->CurrentState(), State::kFinished);
  EXPECT_EQ(worker->runs, 1);
  worker.reset();  // freed only now that its thread has ended
}

TEST(WorkerThreadTest, AWorkerCannotStopItself) {
  CountingWorker worker;
  worker.tryStopSelf = true;
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(OnWorkerThread() == false);
  worker.SignalWork();
  ASSERT_TRUE(worker.WaitDone(SCLThread::kWaitForever));
  EXPECT_FALSE(worker.selfStopAnswer);
  EXPECT_TRUE(worker.Running());
  EXPECT_TRUE(worker.Stop());
}

TEST(WorkerThreadTest, FailedStartLeavesTheWorkerUnstarted) {
  CountingWorker worker;
  FailWorkerStartsForTesting(1);
  EXPECT_FALSE(worker.Start());
  EXPECT_EQ(worker.CurrentState(), State::kNotStarted);
  EXPECT_TRUE(worker.WaitDone(0));
  EXPECT_TRUE(worker.Start());
  EXPECT_TRUE(worker.Stop());
}

TEST(WorkerThreadTest, StartsAndStopsFromManyThreadsNeverDeadlock) {
  CountingWorker worker;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if ((i + t) % 2 == 0) worker.Start();
        else worker.Stop();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(worker.CurrentState(), State::kFinished);
}

TEST(WorkerThreadTest, StageSlots) {
  const std::map<int32_t, int> expected = {{0, 0}, {2, 0}, {3, 1}, {1, 2}, {4, 2},  {9, 2},
                                           {11, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 0}, {12, 0}};
  for (const auto& [kind, slot] : expected) EXPECT_EQ(StageThreadSlot(kind), slot) << "kind " << kind;
}

// An object whose preparation throws: the worker marks it failed and lives on.
class ThrowingObject final : public backend::BeiBase {
 public:
  using BeiBase::BeiBase;

 protected:
  int32_t PrepareFromIL() override { throw std::runtime_error("prepare"); }
};

TEST(WorkerThreadTest, BackEndWorkerTurnsAThrowIntoAFailedObject) {
  backend::BackendContext context;
  backend::BeiHelper helper(context);
  ThrowingObject object(backend::BackendStage::kFragment, context, backend::BackendOptions{}, nullptr);
  SCLBECThread worker;
  ASSERT_TRUE(worker.Start());
  worker.object = &object;
  worker.helper = &helper;
  worker.SignalWork();
  ASSERT_TRUE(worker.WaitDone(SCLThread::kWaitForever));
  EXPECT_EQ(object.HwCompileStatus(), 1);
  EXPECT_NE(std::string(object.Log().CStr() ? object.Log().CStr() : "").find("unexpected error.\n"),
            std::string::npos);
  EXPECT_TRUE(worker.Running());
  EXPECT_TRUE(worker.Stop());
}

// ---- the threaded back-end step through the exports

// The product's factory with the back-end switch set as the test asks; it
// keeps a reference to the context it hands out so tests can look at it.
class SwitchingFactory final : public FrontEndFactory {
 public:
  FrontEndContext* GetOrCreate(const CapabilityBlock& capabilities, const FrontEndOptions& options,
                               const ChipKey& key) override {
    FrontEndOptions changed = options;
    SetSwitch(changed, Switch::kBackEndThreads, backEndThreads);
    FrontEndContext* made = ProgramFrontEndFactory().GetOrCreate(capabilities, changed, key);
    if (made != nullptr && keep && last == nullptr) {
      const SCLChipKey chip{static_cast<int32_t>(std::min<uint32_t>(key.targetIndex, kNoChipIndex)), key.revisionCode,
                            static_cast<int32_t>(key.variant)};
      last = SCLContext::GetOrCreate(capabilities, changed, chip);
    }
    return made;
  }
  bool backEndThreads = false;
  bool keep = false;
  SCLContext* last = nullptr;
};

class ThreadedStepTest : public ::testing::Test {
 protected:
  ThreadedStepTest()
      : previousServices_(SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd})),
        previousFactory_(SetFrontEndFactory(&factory_)) {}
  ~ThreadedStepTest() override {
    SetFrontEndFactory(previousFactory_);
    SetProgramLinkServices(previousServices_);
  }
  testing::ExportAnswers Run(const std::string& source, uint32_t kind, int chip, bool threaded) {
    factory_.backEndThreads = threaded;
    return testing::RunExports(source.c_str(), kind, chip);
  }
  static void ExpectSame(const testing::ExportAnswers& one, const testing::ExportAnswers& threaded,
                         const std::string& what) {
    EXPECT_EQ(one.hw, threaded.hw) << what;
    EXPECT_EQ(one.hwText, threaded.hwText) << what;
    EXPECT_EQ(one.il, threaded.il) << what;
    EXPECT_EQ(one.ilText, threaded.ilText) << what;
    EXPECT_EQ(one.stats, threaded.stats) << what;
    EXPECT_EQ(std::memcmp(&one.record, &threaded.record, sizeof one.record), 0) << what;
  }

  SwitchingFactory factory_;
  ProgramLinkServices previousServices_;
  FrontEndFactory* previousFactory_;
};

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ThreadedStepTest, CorpusAnswersTheSameOnWorkers) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  const fs::path folder = fs::path(root != nullptr ? root : ".") / "tests" / "shaders" / "valid";
  const std::map<std::string, uint32_t> kinds = {
      {".vert", ORV_KIND_GLSL_VERTEX}, {".frag", ORV_KIND_GLSL_FRAGMENT}, {".geom", ORV_KIND_GLSL_GEOMETRY}};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (kinds.count(entry.path().extension().string())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 40u);
  const int before = WorkerStartsForTesting();
  for (const fs::path& file : files) {
    const std::string source = ReadFile(file);
    const uint32_t kind = kinds.at(file.extension().string());
    for (int chip : {32, 41}) {
      const std::string what = file.filename().string() + " chip " + std::to_string(chip);
      ExpectSame(Run(source, kind, chip, false), Run(source, kind, chip, true), what);
    }
  }
  // The switch really sent the stages to workers.
  EXPECT_GT(WorkerStartsForTesting(), before);
}

constexpr const char* kFragment =
    "uniform sampler2D t;\nvarying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { gl_FragColor = texture2D(t, uv) * tint + tint; }\n";

TEST_F(ThreadedStepTest, AWorkerThatCannotStartFallsBackToOneThread) {
  const testing::ExportAnswers one = Run(kFragment, ORV_KIND_GLSL_FRAGMENT, 41, false);
  ASSERT_EQ(one.hw, 1) << one.hwText;

  factory_.backEndThreads = true;
  factory_.keep = true;
  constexpr uint32_t kChip = 41;
  const ChipKey key{ChipToTargetIndex(kChip), ChipToRevisionCode(kChip), 1};
  const uint32_t limits = ChipToLimitsClass(kChip);
  FailWorkerStartsForTesting(1);
  orv::SCLCompileResult* result = CompileShaderText(key, limits, ShaderKind::GlslFragment, kFragment,
                                               static_cast<uint32_t>(std::strlen(kFragment)), nullptr, 0);
  FailWorkerStartsForTesting(0);
  ASSERT_NE(result, nullptr);
  ASSERT_NE(factory_.last, nullptr);
  SCLContext& context = *factory_.last;
  // The stage ran here; the fall back waits for the next entry.
  EXPECT_EQ(result->errorFlag, 0u) << result->log.Text();
  EXPECT_NE(result->container, nullptr);
  EXPECT_TRUE(context.ThreadingFallbackPending());
  EXPECT_TRUE(SwitchOn(context.Options(), Switch::kBackEndThreads));
  ReleaseCompileResult(result);

  const int starts = WorkerStartsForTesting();
  result = CompileShaderText(key, limits, ShaderKind::GlslFragment, kFragment,
                             static_cast<uint32_t>(std::strlen(kFragment)), nullptr, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result->container, nullptr);
  EXPECT_FALSE(context.ThreadingFallbackPending());
  EXPECT_FALSE(SwitchOn(context.Options(), Switch::kBackEndThreads));
  EXPECT_EQ(WorkerStartsForTesting(), starts);  // one thread from now on
  ReleaseCompileResult(result);
  ReleaseFrontEndInstance();
  SCLContext::Release(factory_.last);
  factory_.last = nullptr;

  // The same answers as one thread.
  ExpectSame(one, Run(kFragment, ORV_KIND_GLSL_FRAGMENT, 41, true), "after the fall back");
}

}  // namespace
}  // namespace orv::SCL
