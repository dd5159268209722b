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
#include "analysis/frontend/resource_limits.h"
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
  // The derived class has to end its thread here. By the time the base destructor runs, the mutex,
  // the condition variable and this Run() are already gone, and a job still in progress would be
  // using them.
  ~CountingWorker() override { Stop(); }
  std::atomic<int> runs{0};
  // Starts out true, so a false can only have come from the Stop() call made inside Run().
  std::atomic<bool> selfStopAnswer{true};
  // This flag and the next are plain bools that the worker reads without a lock, so a test sets
  // them before it signals work.
  bool hold = false;
  bool tryStopSelf = false;

  // The flag is set under the lock and stays set. A release that comes before the job reaches its
  // wait is therefore not lost, and a later held job would run straight through.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Returns only for a job with `hold` set, because Run() marks itself running after the hold
  // check. With `hold` false this would wait forever.
  void WaitUntilRunning() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return inRun_; });
  }

 protected:
  void Run() override {
    // Counted before any waiting, so a job that is still held already shows as one run.
    ++runs;
    if (tryStopSelf) selfStopAnswer = Stop();
    if (!hold) return;
    std::unique_lock<std::mutex> lock(m_);
    inRun_ = true;
    cv_.notify_all();
    // The wait gives up the mutex while it sleeps, which is what lets WaitUntilRunning() and
    // Release() take it in the meantime.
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
  // Stopping a worker that never had a thread still moves it to finished; it does not stay in the
  // not-started state.
  EXPECT_EQ(worker.CurrentState(), State::kFinished);
  EXPECT_EQ(worker.runs, 0);
}

TEST(WorkerThreadTest, IdleStopRunsNoJobAndTheWorkerStartsAgain) {
  CountingWorker worker;
  // No work is signalled before the stop, so the thread has to wake from its idle wait and end
  // without calling Run(), leaving the count at 0.
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.Running());
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(worker.CurrentState(), State::kFinished);
  EXPECT_EQ(worker.runs, 0);
  EXPECT_TRUE(worker.WaitDone(0));  // the stop took the one done signal; no thread left

  // A finished worker can be started again on the same object, and the run count carries on from
  // 0.
  ASSERT_TRUE(worker.Start());
  for (int job = 1; job <= 3; ++job) {
    worker.SignalWork();
    // Taking the done signal after each job makes the count exact at each step: 1, 2, then 3.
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
  // Without this wait the stop could arrive before the job was picked up, and the test would be
  // looking at an idle worker instead of a busy one.
  worker->WaitUntilRunning();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_TRUE(worker->Stop());
    stopped = true;
  });
  // Gives a Stop() that fails to wait enough time to return and set the flag. A slow machine can
  // only hide such an error here; it cannot make a correct Stop() fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(worker->Running());
  // Run() can return only after this, and Stop() only after Run(), so joining the stopper puts the
  // state checks below after the end of the thread.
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
  // Asked on the test's own thread, which is not a worker, so the answer has to be false.
  EXPECT_TRUE(OnWorkerThread() == false);
  worker.SignalWork();
  ASSERT_TRUE(worker.WaitDone(SCLThread::kWaitForever));
  // Run() stores the answer before the job signals done, so it is settled here. The refused stop
  // must also leave the worker running, and the stop from outside below must succeed.
  EXPECT_FALSE(worker.selfStopAnswer);
  EXPECT_TRUE(worker.Running());
  EXPECT_TRUE(worker.Stop());
}

TEST(WorkerThreadTest, FailedStartLeavesTheWorkerUnstarted) {
  CountingWorker worker;
  // The argument is the number of starts to fail. With 1, the first Start() fails and the second
  // one below goes through.
  FailWorkerStartsForTesting(1);
  EXPECT_FALSE(worker.Start());
  EXPECT_EQ(worker.CurrentState(), State::kNotStarted);
  // A failed start leaves no thread behind, so a wait must answer at once, as it does for a worker
  // that was never started.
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
        // The parity makes the threads oppose each other: at i = 0 threads 0 and 2 start while 1
        // and 3 stop, and at i = 1 they swap. The answers are ignored because the order of the
        // calls is open; a deadlock would show as a test that never ends.
        if ((i + t) % 2 == 0) worker.Start();
        else worker.Stop();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The last call in the race may have been a start or a stop. One more stop gives the same final
  // state in both cases.
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(worker.CurrentState(), State::kFinished);
}

TEST(WorkerThreadTest, StageSlots) {
  // Several kinds share a slot: 1, 4, 9 and 11 all give slot 2, while 0, 2, 8 and 12 all give slot
  // 0.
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
  // Declared after the context, helper and object, so it is destroyed before them and its thread
  // cannot outlive what its pointers refer to.
  SCLBECThread worker;
  ASSERT_TRUE(worker.Start());
  // The job's inputs are plain members, so both are filled in before the signal that lets the
  // worker read them.
  worker.object = &object;
  worker.helper = &helper;
  worker.SignalWork();
  ASSERT_TRUE(worker.WaitDone(SCLThread::kWaitForever));
  EXPECT_EQ(object.HwCompileStatus(), 1);
  // The log's text pointer may be null, and a std::string must not be built from null, so an empty
  // string takes its place.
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
    // The change is made on a copy, so the caller's options stay as they were and the product's
    // factory sees only the adjusted ones.
    FrontEndOptions changed = options;
    SetSwitch(changed, Switch::kBackEndThreads, backEndThreads);
    SetSwitch(changed, Switch::kFrontEndThreads, frontEndThreads);
    FrontEndContext* made = ProgramFrontEndFactory().GetOrCreate(capabilities, changed, key);
    // Only the first context is kept, so there is a single extra reference for the test to give
    // back, however many times the exports ask.
    if (made != nullptr && keep && last == nullptr) {
      // The index is unsigned in the front end's key and signed in this one. Capping it at
      // kNoChipIndex before the cast keeps a huge value from turning into some other number.
      const SCLChipKey chip{static_cast<int32_t>(std::min<uint32_t>(key.targetIndex, kNoChipIndex)), key.revisionCode,
                            static_cast<int32_t>(key.variant)};
      // Asks with the same capabilities, changed options and chip as the call above, so that the
      // lookup finds the context just made.
      last = SCLContext::GetOrCreate(capabilities, changed, chip);
    }
    return made;
  }
  bool backEndThreads = false;
  bool frontEndThreads = false;
  bool keep = false;
  // Holds a reference that the test must release itself; this class has no destructor to do it.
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
  testing::ExportAnswers Run(const std::string& source, uint32_t kind, int chip, bool threaded,
                             bool frontEndThreads = false) {
    // The factory reads these switches when the exports ask it for a context, so they have to be
    // set before the call.
    factory_.backEndThreads = threaded;
    factory_.frontEndThreads = frontEndThreads;
    return testing::RunExports(source.c_str(), kind, chip);
  }
  static void ExpectSame(const testing::ExportAnswers& one, const testing::ExportAnswers& threaded,
                         const std::string& what) {
    EXPECT_EQ(one.hw, threaded.hw) << what;
    EXPECT_EQ(one.hwText, threaded.hwText) << what;
    EXPECT_EQ(one.il, threaded.il) << what;
    EXPECT_EQ(one.ilText, threaded.ilText) << what;
    EXPECT_EQ(one.stats, threaded.stats) << what;
    // Compares the whole record as raw bytes, so a difference in any word counts, including words
    // with no check of their own.
    EXPECT_EQ(std::memcmp(&one.record, &threaded.record, sizeof one.record), 0) << what;
  }

  // Has to stay above previousFactory_: members are initialised in declaration order, and that
  // member's initialiser installs this object's address. The fixture's destructor puts the old
  // factory back before this one is destroyed.
  SwitchingFactory factory_;
  ProgramLinkServices previousServices_;
  FrontEndFactory* previousFactory_;
};

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  // Binary mode passes the file's bytes on unchanged, without line-end conversion on platforms
  // that do it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both the front-end and the back-end switch on.
TEST_F(ThreadedStepTest, CorpusAnswersTheSameOnWorkers) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  const fs::path folder = fs::path(root != nullptr ? root : ".") / "tests" / "shaders" / "valid";
  const std::map<std::string, uint32_t> kinds = {
      {".vert", ORV_KIND_GLSL_VERTEX}, {".frag", ORV_KIND_GLSL_FRAGMENT}, {".geom", ORV_KIND_GLSL_GEOMETRY}};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (kinds.count(entry.path().extension().string())) files.push_back(entry.path());
  // A directory is listed in no fixed order; sorting makes runs and their failure messages
  // comparable.
  std::sort(files.begin(), files.end());
  // Guards against a wrong or nearly empty folder, where the loop below would pass having compared
  // little or nothing.
  ASSERT_GT(files.size(), 40u);
  const int before = WorkerStartsForTesting();
  for (const fs::path& file : files) {
    const std::string source = ReadFile(file);
    const uint32_t kind = kinds.at(file.extension().string());
    for (int chip : {32, 41}) {
      const std::string what = file.filename().string() + " chip " + std::to_string(chip);
      // The two runs may be evaluated in either order. That does no harm, because Run() sets both
      // switches anew each time.
      ExpectSame(Run(source, kind, chip, false), Run(source, kind, chip, true, true), what);
    }
  }
  // The switch really sent the stages to workers.
  EXPECT_GT(WorkerStartsForTesting(), before);
}

constexpr const char* kFragment =
    "uniform sampler2D t;\nvarying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { gl_FragColor = texture2D(t, uv) * tint + tint; }\n";

TEST_F(ThreadedStepTest, AWorkerThatCannotStartFallsBackToOneThread) {
  // The reference answer is taken while `keep` is still false, so its context does not become the
  // one examined below.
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
  // Clears a failure that was not used up, so it cannot hit a later start here or in another test.
  FailWorkerStartsForTesting(0);
  ASSERT_NE(result, nullptr);
  ASSERT_NE(factory_.last, nullptr);
  SCLContext& context = *factory_.last;
  // The stage ran here; the fall back waits for the next entry.
  EXPECT_EQ(result->errorFlag, 0u) << result->log.Text();
  EXPECT_NE(result->container, nullptr);
  // The first entry only notes the fall back: it is pending while the switch still reads on. The
  // second entry below applies it, clearing the note and turning the switch off.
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
  // The exports' instance goes first and the test's own reference second. `context` refers to that
  // object, so it must not be used after this point.
  ReleaseFrontEndInstance();
  SCLContext::Release(factory_.last);
  factory_.last = nullptr;
  // Kept no longer: a context kept from the run below would stay cached with
  // its workers started, and the next run of this test would get it back.
  factory_.keep = false;

  // The same answers as one thread.
  ExpectSame(one, Run(kFragment, ORV_KIND_GLSL_FRAGMENT, 41, true), "after the fall back");
}

// Links from four threads on two contexts of different chips with the
// back-end switch on, while a fifth thread keeps stopping the workers: every
// link answers what the one-thread link of its chip answers.
class ConcurrentLinkTest : public ::testing::Test {
 protected:
  ConcurrentLinkTest() : previous_(SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd})) {}
  ~ConcurrentLinkTest() override { SetProgramLinkServices(previous_); }

  // The caller owns the returned reference and gives it back with SCLContext::Release.
  static SCLContext* MakeContext(uint32_t chip, bool threaded) {
    CapabilityBlock capabilities;
    capabilities.Init();
    SCLOptionBlock options;
    InitOptionBlock(options);
    SetResourceLimitsForClass(ChipToLimitsClass(chip), options.vertexLimits, options.fragmentLimits);
    SetSwitch(options, Switch::kBackEndThreads, threaded);
    const SCLChipKey key{static_cast<int32_t>(ChipToTargetIndex(chip)), ChipToRevisionCode(chip), 1};
    return SCLContext::GetOrCreate(capabilities, options, key);
  }
  // The program's containers and logs, stage by stage.
  static std::vector<std::string> Link(SCLContext* context) {
    static constexpr const char* kVertex =
        "varying vec2 uv;\nvarying vec4 tint;\n"
        "void main() { uv = gl_Vertex.xy; tint = gl_Color; gl_Position = gl_Vertex; }\n";
    ProgramSources sources;
    sources.Init();
    // Only these two slots are filled; the others stay as Init() left them.
    for (auto [slot, text] : {std::pair{ProgramSources::kVertexSlot, kVertex}, {ProgramSources::kFragmentSlot, kFragment}}) {
      sources.slots[slot].shaderCount = 1;
      sources.slots[slot].sources.InitSized(1);
      sources.slots[slot].sources[0].PushCStr(text);
    }
    ShaderCompileRecord record;
    record.Init();
    SCLLinkResult* link = SCLLinkProgram(context, sources, record);
    std::vector<std::string> answer;
    if (link != nullptr) {
      for (SCLCompileResult* r : link->results) {
        // A stage without a result becomes "-", so a string's position still tells its stage. The
        // container is copied with its explicit size because binary data may contain zero bytes,
        // and the status comes last, so a good stage ends in "|0".
        answer.push_back(r == nullptr ? "-" : std::string(reinterpret_cast<const char*>(r->container), r->containerSize) +
                                                  "|" + r->log.Text() + "|" + std::to_string(r->status));
        // The answer holds copies, so each result can be freed here, before the link object that
        // lists them.
        FreeCompileResult(context, r);
      }
      delete link;
    }
    sources.Destroy();
    return answer;
  }

  ProgramLinkServices previous_;
};

TEST_F(ConcurrentLinkTest, LinksOnTwoContextsWithStopsInBetween) {
  const uint32_t chips[2] = {32, 41};
  std::vector<std::string> expected[2];
  for (int c = 0; c < 2; ++c) {
    SCLContext* one = MakeContext(chips[c], false);
    ASSERT_NE(one, nullptr);
    // The expected answers come from a context with the switch off, which is released before the
    // threaded contexts are made.
    expected[c] = Link(one);
    SCLContext::Release(one);
    ASSERT_EQ(expected[c].size(), 6u);
    // Vertex and fragment compiled: a container and status 0.
    EXPECT_EQ(std::count_if(expected[c].begin(), expected[c].end(),
                            [](const std::string& r) { return r.size() > 40 && r.substr(r.size() - 2) == "|0"; }),
              2)
        << chips[c];
  }
  SCLContext* contexts[2] = {MakeContext(chips[0], true), MakeContext(chips[1], true)};
  ASSERT_NE(contexts[0], nullptr);
  ASSERT_NE(contexts[1], nullptr);
  const int starts = WorkerStartsForTesting();
  std::atomic<bool> linking{true};
  // Stops the workers of both contexts without pause, so a link may find its workers stopped at
  // any moment and must still give the full answer.
  std::thread stopper([&] {
    while (linking)
      for (SCLContext* context : contexts) context->BackEndWorkerSet().StopAll();
  });
  std::vector<std::thread> linkers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    linkers.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Threads 0 and 2 use contexts 0, 1, 0 and threads 1 and 3 use 1, 0, 1, so each thread
        // changes chips and each context gets links from more than one thread.
        const int c = (t + round) % 2;
        if (Link(contexts[c]) != expected[c]) ++mismatches;
      }
    });
  }
  // The order matters: the linkers finish while the stopper is still active, then the stopper is
  // ended, and only then are the contexts released, since both kinds of thread use them.
  for (std::thread& t : linkers) t.join();
  linking = false;
  stopper.join();
  EXPECT_EQ(mismatches, 0);
  // Shows that workers were started; without it, links that all ran on one thread would pass as
  // well.
  EXPECT_GT(WorkerStartsForTesting(), starts);
  SCLContext::Release(contexts[0]);
  SCLContext::Release(contexts[1]);
}

}  // namespace
}  // namespace orv::SCL
