// Many renders of one module at once, on threads of their own, each with its own parameters,
// depth, resolution and pixel threads: every output must equal the same render done alone. Run
// under ThreadSanitizer by scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render_jobs.h"

namespace reliability {
namespace {

using refhost::Depth;
using refhost::Module;
using refhost::RenderJob;
using refhost::RenderOutcome;

struct JobCase {
  const char* label;
  int scene;  // index into the scenes below
  PF_Fixed completion, softness, displacement;
  bool high_quality;
  PF_RationalScale downsample;
  int threads;  // pixel threads of the render's iterate
};

// Both depths, both qualities, the plain copies at the ends and the full path between them.
const JobCase kJobs[] = {
    {"8-bit halfway", 0, 50 << 16, 10 << 16, 25 << 16, false, {1, 1}, 2},
    {"8-bit high quality", 0, 35 << 16, 20 << 16, 60 << 16, true, {1, 1}, 3},
    {"8-bit half resolution", 0, 65 << 16, 5 << 16, 100 << 16, true, {1, 2}, 2},
    {"8-bit completion 0", 0, 0, 10 << 16, 25 << 16, false, {1, 1}, 2},
    {"8-bit completion 100", 0, 100 << 16, 10 << 16, 25 << 16, false, {1, 1}, 2},
    {"8-bit wide blur", 1, 45 << 16, 100 << 16, 500 << 16, true, {1, 1}, 4},
    {"16-bit halfway", 2, 50 << 16, 10 << 16, 25 << 16, false, {1, 1}, 2},
    {"16-bit high quality", 2, 20 << 16, 30 << 16, 80 << 16, true, {1, 1}, 3},
    {"16-bit half resolution", 2, 80 << 16, 12 << 16, 40 << 16, false, {1, 2}, 2},
    {"16-bit nearly done", 3, 6552989, 8 << 16, 10 << 16, true, {1, 1}, 2},
    {"16-bit completion 100", 3, 100 << 16, 10 << 16, 25 << 16, true, {1, 1}, 2},
    {"16-bit smallest step", 3, 1, 50 << 16, 200 << 16, false, {1, 1}, 3},
};

class ConcurrentRenders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = Module::Load(LUMIVANE_MODULE).release();
    scenes_ = new std::vector<Scene>{Scene(64, 40, Depth::k8), Scene(37, 53, Depth::k8),
                                     Scene(48, 32, Depth::k16), Scene(29, 31, Depth::k16)};
  }
  static void TearDownTestSuite() {
    delete module_;
    delete scenes_;
  }
  void TearDown() override { EXPECT_TRUE(module_->OutstandingSuites().empty()); }

  static RenderJob JobOf(const JobCase& job_case) {
    RenderJob job = (*scenes_)[size_t(job_case.scene)].Job(job_case.completion);
    job.sliders[PARAM_SOFTNESS] = job_case.softness;
    job.sliders[PARAM_DISPLACEMENT] = job_case.displacement;
    job.settings.high_quality = job_case.high_quality;
    job.settings.downsample_x = job_case.downsample;
    job.settings.downsample_y = job_case.downsample;
    job.settings.threads = job_case.threads;
    return job;
  }

  // Each job rendered alone, one after another.
  static std::vector<RenderOutcome> RenderedAlone() {
    std::vector<RenderOutcome> alone;
    for (const JobCase& job_case : kJobs) {
      alone.push_back(module_->Render(JobOf(job_case)));
      EXPECT_EQ(alone.back().code, PF_Err_NONE) << job_case.label;
    }
    return alone;
  }

  static Module* module_;
  static std::vector<Scene>* scenes_;
};
Module* ConcurrentRenders::module_ = nullptr;
std::vector<Scene>* ConcurrentRenders::scenes_ = nullptr;

// Holds every render that reports progress at its first report until all of them are there, so
// they are all in the middle of a render at once: layers checked out or copied, scratch worlds
// made, and then their iterates running side by side.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}

  // False when the others did not all come in time.
  bool Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    most_waiting_ = std::max(most_waiting_, arrived_);
    all_here_.notify_all();
    return all_here_.wait_for(lock, std::chrono::seconds(120),
                              [&] { return arrived_ >= expected_; });
  }
  int most_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  const int expected_;
  int arrived_ = 0;
  int most_waiting_ = 0;
};

TEST_F(ConcurrentRenders, AllAtOnceEachEqualsItsRenderAlone) {
  ASSERT_TRUE(module_->threaded()) << "the effect must declare threaded rendering";
  const std::vector<RenderOutcome> alone = RenderedAlone();

  // Renders between the ends report progress; the plain copies at the ends need not.
  const auto meets = [](const JobCase& job_case) {
    return job_case.completion > 0 && job_case.completion < (100 << 16);
  };
  int reporting = 0;
  for (const JobCase& job_case : kJobs) reporting += meets(job_case) ? 1 : 0;
  Rendezvous rendezvous(reporting);
  std::vector<RenderOutcome> together(std::size(kJobs));
  std::vector<std::string> failures(std::size(kJobs));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(kJobs); ++i) {
    threads.emplace_back([&, i] {
      RenderJob job = JobOf(kJobs[i]);
      bool first = meets(kJobs[i]);
      job.progress = [&](int64_t, int64_t) {
        if (first && !rendezvous.Arrive()) failures[i] = "the other renders never came";
        first = false;
        return true;
      };
      try {
        together[i] = module_->Render(job);
      } catch (const std::exception& error) {
        failures[i] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(rendezvous.most_waiting(), reporting);
  for (size_t i = 0; i < std::size(kJobs); ++i) {
    SCOPED_TRACE(kJobs[i].label);
    EXPECT_EQ(failures[i], "");
    EXPECT_EQ(together[i].code, PF_Err_NONE);
    EXPECT_EQ(together[i].output.width, alone[i].output.width);
    EXPECT_EQ(together[i].output.height, alone[i].output.height);
    EXPECT_TRUE(together[i].output.pixels == alone[i].output.pixels)
        << "differs from the render alone";
  }
}

// Threads that each run every job back to back, each thread starting at another job, so that
// every job meets others at different points of its render.
TEST_F(ConcurrentRenders, ThreadsRunningEveryJobInTurnAgreeWithTheRendersAlone) {
  const std::vector<RenderOutcome> alone = RenderedAlone();
  constexpr size_t kThreads = 6;
  const size_t jobs = std::size(kJobs);
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t n = 0; n < jobs; ++n) {
        const size_t i = (t * 2 + n) % jobs;
        try {
          const RenderOutcome out = module_->Render(JobOf(kJobs[i]));
          if (out.code != PF_Err_NONE || out.output.pixels != alone[i].output.pixels) {
            mismatches[t].push_back(kJobs[i].label);
          }
        } catch (const std::exception& error) {
          mismatches[t].push_back(std::string(kJobs[i].label) + ": " + error.what());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(mismatches[t].empty())
        << "thread " << t << ": " << ::testing::PrintToString(mismatches[t]);
  }
}

}  // namespace
}  // namespace reliability
