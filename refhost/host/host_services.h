// The host side of the effect API: the record behind each command's effect_ref, the callback
// tables of PF_InData, and the suites reached through SPBasicSuite. Module drives commands through
// these; the tests build a CommandContext of their own to call the services directly.
#ifndef LUMIVANE_REFHOST_HOST_SERVICES_H
#define LUMIVANE_REFHOST_HOST_SERVICES_H

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_api.h"
#include "host/host_pixels.h"
#include "host/reference_host.h"

namespace refhost::detail {

class ThreadPool;

// The suites this host supplies, in the order of SuiteCounters.
struct SuiteName {
  const char* name;
  int32_t version;
};
inline constexpr std::array<SuiteName, 3> kSuites{{
    {PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION},
    {PF_ITERATE8_SUITE_NAME, PF_ITERATE8_SUITE_VERSION},
    {PF_ITERATE16_SUITE_NAME, PF_ITERATE16_SUITE_VERSION},
}};

// Acquisitions not yet released, per suite. AcquireSuite and ReleaseSuite carry no context, so
// the host attributes each call to the command running on the calling thread (see
// CurrentCommandScope) and counts it in that command's module; calls from any other thread are
// counted process-wide (UnattributedSuiteCounters). Lock-free, so concurrent renders only touch
// atomics.
struct SuiteCounters {
  std::array<std::atomic<int64_t>, kSuites.size()> outstanding{};
  std::array<std::atomic<int64_t>, kSuites.size()> over_released{};  // releases with none held

  // Non-zero entries: outstanding counts, and over-releases as negative counts.
  std::map<std::pair<std::string, int32_t>, int64_t> Imbalance() const;
};
SuiteCounters& UnattributedSuiteCounters();

// Pixel memory that disposed worlds give back, kept for the next world of the same byte size:
// a sequence of renders then reuses its scratch memory instead of having the system map and
// fault it in again for every frame. Holds at most `budget` bytes, dropping the oldest blocks
// first. Thread-safe.
class PixelMemoryPool {
 public:
  static constexpr size_t kDefaultBudget = size_t{1} << 30;

  explicit PixelMemoryPool(size_t budget = kDefaultBudget) : budget_(budget) {}
  PixelMemoryPool(const PixelMemoryPool&) = delete;
  PixelMemoryPool& operator=(const PixelMemoryPool&) = delete;

  // A block of exactly `bytes` bytes, uninitialised: a kept one when there is one. Throws
  // std::bad_alloc.
  std::unique_ptr<uint8_t[]> Take(size_t bytes);
  // Keeps the block for a later Take, or frees it when it does not fit the budget.
  void Give(std::unique_ptr<uint8_t[]> block, size_t bytes) noexcept;
  size_t pooled_bytes() const;

 private:
  struct Block {
    size_t bytes;
    std::unique_ptr<uint8_t[]> memory;
  };
  mutable std::mutex mutex_;
  std::vector<Block> blocks_;  // oldest first
  size_t pooled_ = 0;
  size_t budget_;
};

// One allocation behind a world that PF_NewWorld made; the world's host_ref points to it. Its
// pixels go back to `pool`, when there is one, as the record is destroyed.
struct WorldRecord {
  std::unique_ptr<uint8_t[]> pixels;
  size_t bytes = 0;
  PixelMemoryPool* pool = nullptr;

  WorldRecord() = default;
  WorldRecord(const WorldRecord&) = delete;
  WorldRecord& operator=(const WorldRecord&) = delete;
  ~WorldRecord() {
    if (pool != nullptr) pool->Give(std::move(pixels), bytes);
  }
};

// A world that the host made for a command (a layer, the output): owns its pixels.
struct HostWorld {
  PF_EffectWorld world{};
  std::unique_ptr<uint8_t[]> pixels;
};

// Makes a world, zero-filled when `clear` is set (leave it unset only for a world that is
// overwritten whole at once). Throws HostError when it would exceed INT32_MAX bytes.
HostWorld MakeHostWorld(int32_t width, int32_t height, Depth depth, bool clear = true);
// Throws the HostError of MakeHostWorld for a world it would refuse.
void CheckWorldSize(int32_t width, int32_t height, Depth depth);

// The summed-area tables of the worlds that one command's iterates sample (host_pixels.h), each
// made once, by the first large box sampled from its world, however many threads sample at once;
// until it is made, the others sum their boxes directly.
// The effect writes its worlds whenever it likes, and only the host's own writes can be seen, so a
// table lives no longer than the iterate it was made in: all are dropped when the last running
// iterate ends, and a world's as soon as the host writes it (a copy into it) or it is disposed.
// While an iterate runs, the world it writes is never tabled (its pixel function may sample what
// it wrote). Worlds that the effect writes itself during an iterate are outside the contract, as
// they would be for any thread reading them. Thread-safe.
class SamplingTables {
 public:
  SamplingTables() { NextGeneration(); }
  SamplingTables(const SamplingTables&) = delete;
  SamplingTables& operator=(const SamplingTables&) = delete;

  // Brackets an iterate that writes `written` (a usable world).
  void BeginIterate(const PF_EffectWorld& written) noexcept;
  void EndIterate(const PF_EffectWorld& written) noexcept;
  // Drops the tables of worlds whose pixels overlap this one's.
  void Forget(const PF_EffectWorld& written);
  // The world's table, made on the first call; null outside iterates, for the world an iterate
  // writes, and when there is no memory for one. Valid until the iterate ends or the world is
  // written or disposed. Each thread keeps its last answer while nothing has changed (the
  // generation below), so the pixel threads of an iterate do not meet on the lock at every
  // sample.
  const SummedAreaTable* Find(const PF_EffectWorld& world);
  // The lookup for the area sampler.
  SampleTables Source();
  // Where tables take their memory from, and give it back when they are dropped: the module's
  // pool, so that the renders of a sequence reuse it rather than fault it in again. Set before
  // the first iterate; null: their own.
  void UseMemory(PixelMemoryPool* memory) noexcept { memory_ = memory; }

 private:
  // A world's table is laid out by the first thread that asks for it; then every thread that
  // asks takes bands of its rows to fill in until none is left, and the one that fills in the
  // last finishes it. A thread that finds nothing left to take is told there is no table yet and
  // sums its box directly, to the same values, rather than wait.
  enum TableState : int { kUnmade, kLayingOut, kFilling, kSettled };
  struct Entry {
    PF_EffectWorld world{};
    std::atomic<int> state{kUnmade};
    std::atomic<int64_t> next_band{0};
    std::atomic<int64_t> bands_done{0};
    std::unique_ptr<SummedAreaTable> table;  // null when it could not be made; set before kSettled
    PixelMemoryPool* memory = nullptr;       // where the table's memory came from and goes back
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
  };
  // The world's entry, or null where it takes no table.
  Entry* FindLocked(const PF_EffectWorld& world);
  // The entry's table, laid out now by the first thread to ask; null while it is made.
  const SummedAreaTable* TableOf(Entry* entry, const PF_EffectWorld& world);
  // Fills in bands of a laid-out table while any are left; the table once this call finished it.
  static const SummedAreaTable* FillBands(Entry& entry, const PF_EffectWorld& world);

  PixelMemoryPool* memory_ = nullptr;
  // A new generation whenever an iterate begins or ends or a world is forgotten; generations
  // are unique in the process, so no thread's kept answer can match another object's.
  void NextGeneration();

  std::atomic<uint64_t> generation_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  // Forgotten tables stay alive until the iterates end: a sampler may still hold one.
  std::vector<std::shared_ptr<Entry>> retired_;
  std::vector<PF_EffectWorld> written_;  // one per running iterate
  int64_t untracked_ = 0;                // iterates whose world could not be noted: no tables
};

// What the effect_ref of one command points to. It lives for the command, in the frame of the
// host call that issues it.
struct CommandContext {
  static constexpr uint32_t kMagic = 0x4C56484Fu;
  uint32_t magic = kMagic;
  PF_Cmd command = -1;  // -1: registration

  SuiteCounters* counters = nullptr;  // the module's; null counts process-wide
  ThreadPool* pool = nullptr;         // null: pixel loops run on the calling thread
  PixelMemoryPool* memory = nullptr;  // where disposed worlds' pixels are kept; null: freed
  int threads = 0;                    // participants of one pixel loop; 0 = every core
  // PF_NewWorld fills worlds it is not asked to clear with a fixed pattern, so that an effect
  // reading pixels it never wrote shows it (see FillUnclearedWorlds).
  bool fill_uncleared = true;

  // Progress: the hook of the job, called only on the thread that issued the command.
  std::function<bool(int64_t, int64_t)> progress;
  std::thread::id command_thread = std::this_thread::get_id();
  std::atomic<bool> stopped{false};
  std::exception_ptr hook_exception;  // what the progress hook threw, rethrown after the command

  // Params Setup: the declarations received through add_param.
  std::vector<PF_ParamDef> declared;

  // Render: the parameter values (index 0 is the input layer) and, per parameter index, the
  // world a layer checkout yields (a world with null data when there is no layer).
  std::vector<PF_ParamDef> param_values;
  std::vector<PF_EffectWorld> layer_worlds;
  std::atomic<int64_t> open_checkouts{0};

  // Worlds made through PF_NewWorld and not yet disposed, by their host_ref.
  std::mutex worlds_mutex;
  std::map<const WorldRecord*, std::unique_ptr<WorldRecord>> worlds;

  // Tables for large area samples during this command's iterates.
  SamplingTables sampling_tables;

  // The blocks handed to the effect; per command, so an effect that writes into a table it was
  // given changes nothing beyond its own command.
  PF_UtilTable utils{};
  SPBasicSuite basic_suite{};
  PF_InData in_data{};

  CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // Reports progress: calls the hook (on the command's thread only) and returns
  // PF_Err_USER_STOPPED once it has asked to stop.
  PF_Err ReportProgress(int64_t done, int64_t total);

  // Frees every world the effect did not dispose and returns how many there were.
  size_t ReleaseLeakedWorlds();
};

// Whether renders through Module fill uncleared worlds: on in builds with assertions, off in
// release builds (a pass over each scratch world), unless LUMIVANE_HOST_FILL_UNCLEARED is set
// to 1 (on) or 0 (off).
bool FillUnclearedWorlds();

// The command whose effect_ref this is, or null for a null or foreign pointer.
CommandContext* ContextOf(PF_EffectRef effect_ref);

// Attributes the suite calls made on this thread to a command while it is in scope.
class CurrentCommandScope {
 public:
  explicit CurrentCommandScope(CommandContext* context);
  ~CurrentCommandScope();
  CurrentCommandScope(const CurrentCommandScope&) = delete;
  CurrentCommandScope& operator=(const CurrentCommandScope&) = delete;

 private:
  CommandContext* previous_;
};

// The host's SPBasicSuite functions (the same for every command).
const SPBasicSuite& BasicSuite();

}  // namespace refhost::detail

#endif  // LUMIVANE_REFHOST_HOST_SERVICES_H
