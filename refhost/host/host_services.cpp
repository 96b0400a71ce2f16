#include "host_services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "ansi_math.h"
#include "host_pixels.h"
#include "host_thread_pool.h"

namespace refhost::detail {
namespace {

// Content of a world that PF_NewWorld was not asked to clear: a fixed pattern, so that renders
// stay byte-for-byte repeatable and an effect that reads pixels it never wrote shows it (in 16
// bits the pattern is out of range).
constexpr uint8_t kUnclearedFill = 0xA5;
constexpr size_t kMaxDeclaredParams = 1000;
// The width of the strips of columns an iterate calls a chunk of rows in, in bytes of a row.
constexpr int32_t kIterateStripBytes = 2048;
// An iterate walks a chunk in strips when the chunk's first row asked for at least one area
// sample per this many pixels; rows that sample less stream better whole.
constexpr int64_t kStripsFromOneSamplePer = 8;
// Such an iterate's tiles are this many chunks of rows tall.
constexpr int64_t kIterateBandChunks = 4;

thread_local CommandContext* t_current_command = nullptr;
// Area samples asked for on this thread, which tell an iterate how its pixel function reads.
thread_local int64_t t_area_samples = 0;

SuiteCounters& CountersForThisThread() {
  CommandContext* context = t_current_command;
  if (context != nullptr && context->counters != nullptr) return *context->counters;
  return UnattributedSuiteCounters();
}

int SuiteIndex(const char* name, int32_t version) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < kSuites.size(); ++i) {
    if (kSuites[i].version == version && std::strcmp(kSuites[i].name, name) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---- Interact callbacks ----------------------------------------------------------------------

bool SliderDeclarationValid(const PF_FixedSliderDef& fd) {
  return fd.valid_min <= fd.valid_max && fd.slider_min <= fd.slider_max &&
         fd.dephault >= fd.valid_min && fd.dephault <= fd.valid_max && fd.value >= fd.valid_min &&
         fd.value <= fd.valid_max;
}

PF_Err AddParam(PF_EffectRef effect_ref, int32_t index, PF_ParamDef* def) {
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr || def == nullptr || context->command != PF_Cmd_PARAMS_SETUP) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index != -1) return PF_Err_BAD_INDEX;  // only appending is supported
  if (std::memchr(def->name, '\0', sizeof def->name) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  switch (def->param_type) {
    case PF_Param_LAYER:
      if (def->u.ld.dephault != PF_LayerDefault_MYSELF &&
          def->u.ld.dephault != PF_LayerDefault_NONE) {
        return PF_Err_BAD_CALLBACK_PARAM;
      }
      break;
    case PF_Param_FIX_SLIDER:
      if (!SliderDeclarationValid(def->u.fd)) return PF_Err_BAD_CALLBACK_PARAM;
      break;
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (context->declared.size() >= kMaxDeclaredParams) return PF_Err_BAD_INDEX;
  try {
    context->declared.push_back(*def);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  return PF_Err_NONE;
}

PF_Err CheckoutParam(PF_EffectRef effect_ref, int32_t index, int32_t /*what_time*/,
                     int32_t /*time_step*/, uint32_t /*time_scale*/, PF_ParamDef* def) {
  // One frame per render: every time gives the job's values.
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr || def == nullptr || context->command != PF_Cmd_RENDER) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index < 0 || size_t(index) >= context->param_values.size()) return PF_Err_BAD_INDEX;
  *def = context->param_values[size_t(index)];
  if (def->param_type == PF_Param_LAYER && size_t(index) < context->layer_worlds.size()) {
    def->u.ld.world = context->layer_worlds[size_t(index)];
  }
  context->open_checkouts.fetch_add(1);
  return PF_Err_NONE;
}

PF_Err CheckinParam(PF_EffectRef effect_ref, PF_ParamDef* def) {
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  int64_t open = context->open_checkouts.load();
  do {
    if (open <= 0) return PF_Err_BAD_CALLBACK_PARAM;  // nothing is checked out
  } while (!context->open_checkouts.compare_exchange_weak(open, open - 1));
  return PF_Err_NONE;
}

PF_Err Progress(PF_EffectRef effect_ref, int32_t done, int32_t total) {
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return context->ReportProgress(done, total);
}

// ---- Utility callbacks -----------------------------------------------------------------------

PF_Err UtilCopy(PF_EffectRef effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                const PF_Rect* src_rect, const PF_Rect* dst_rect) {
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr || src_rect != nullptr || dst_rect != nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (src == nullptr || dst == nullptr) return PF_Err_BAD_WORLD;
  if (WorldUsable(dst)) context->sampling_tables.Forget(*dst);  // its pixels are about to change
  return CopyWorld(*src, *dst, context->pool, context->threads);
}

PF_Err UtilAreaSample(PF_EffectRef effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                      PF_Pixel* dst_pixel) {
  ++t_area_samples;
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const SampleTables tables = context->sampling_tables.Source();
  return AreaSample8(x, y, params, dst_pixel, &tables);
}

PF_Err UtilAreaSample16(PF_EffectRef effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        PF_Pixel16* dst_pixel) {
  ++t_area_samples;
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const SampleTables tables = context->sampling_tables.Source();
  return AreaSample16(x, y, params, dst_pixel, &tables);
}

double AnsiSqrt(double x) {
  return std::sqrt(x);
}
// Not std::pow: its last bits differ between C libraries, and renders must not (ansi_math.h).
double AnsiPow(double x, double y) {
  return DeterministicPow(x, y);
}

// The API passes no buffer size: the effect promises a buffer large enough, as with sprintf.
int AnsiSprintf(char* buffer, const char* format, ...) {
  if (buffer == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int written = std::vsprintf(buffer, format, args);
  va_end(args);
  return written;
}

// ---- World suite -----------------------------------------------------------------------------

PF_Err NewWorld(PF_EffectRef effect_ref, int32_t width, int32_t height, PF_Boolean clear_pix,
                PF_PixelFormat pixel_format, PF_EffectWorld* world) {
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr || world == nullptr || width < 1 || height < 1) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  int64_t pixel_bytes = 0;
  if (pixel_format == FORMAT_CODE_8BIT) {
    pixel_bytes = 4;
  } else if (pixel_format == FORMAT_CODE_16BIT) {
    pixel_bytes = 8;
  } else {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const int64_t rowbytes = int64_t{width} * pixel_bytes;
  if (rowbytes > std::numeric_limits<int32_t>::max() ||
      rowbytes * height > std::numeric_limits<int32_t>::max()) {
    return PF_Err_OUT_OF_MEMORY;  // the promise of signed 32-bit row offsets would break
  }
  try {
    auto record = std::make_unique<WorldRecord>();
    record->bytes = size_t(rowbytes * height);
    if (context->memory != nullptr) {
      record->pixels = context->memory->Take(record->bytes);
      record->pool = context->memory;
    } else {
      record->pixels.reset(new uint8_t[record->bytes]);
    }
    if (clear_pix != 0) {
      std::memset(record->pixels.get(), 0, record->bytes);
    } else if (context->fill_uncleared) {
      std::memset(record->pixels.get(), kUnclearedFill, record->bytes);
    }
    PF_EffectWorld made{};
    made.world_flags = pixel_bytes == 8 ? PF_WorldFlag_DEEP : 0;
    made.rowbytes = static_cast<int32_t>(rowbytes);
    made.width = width;
    made.height = height;
    made.data = record->pixels.get();
    made.host_ref = record.get();
    std::lock_guard<std::mutex> lock(context->worlds_mutex);
    const WorldRecord* key = record.get();
    context->worlds.emplace(key, std::move(record));
    *world = made;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  return PF_Err_NONE;
}

PF_Err DisposeWorld(PF_EffectRef effect_ref, PF_EffectWorld* world) {
  CommandContext* context = ContextOf(effect_ref);
  if (context == nullptr || world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(context->worlds_mutex);
  const auto found = context->worlds.find(static_cast<const WorldRecord*>(world->host_ref));
  if (found == context->worlds.end() || found->second->pixels.get() != world->data) {
    return PF_Err_BAD_WORLD;  // not a world that PF_NewWorld made in this command
  }
  // Its memory may come back as another world's.
  context->sampling_tables.Forget(*world);
  context->worlds.erase(found);
  *world = PF_EffectWorld{};
  return PF_Err_NONE;
}

PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* pixel_format) {
  if (world == nullptr || pixel_format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *pixel_format = IsDeep(*world) ? FORMAT_CODE_16BIT : FORMAT_CODE_8BIT;
  return PF_Err_NONE;
}

const PF_WorldSuiteV2 kWorldSuite{&NewWorld, &DisposeWorld, &GetPixelFormat};

// ---- Iterate suites --------------------------------------------------------------------------

// Sampling tables are kept while an iterate runs (see SamplingTables).
class IterateTablesScope {
 public:
  IterateTablesScope(SamplingTables& tables, const PF_EffectWorld& written)
      : tables_(tables), written_(written) {
    tables_.BeginIterate(written_);
  }
  ~IterateTablesScope() { tables_.EndIterate(written_); }
  IterateTablesScope(const IterateTablesScope&) = delete;
  IterateTablesScope& operator=(const IterateTablesScope&) = delete;

 private:
  SamplingTables& tables_;
  PF_EffectWorld written_;
};

// One iterate's walk over its area: what its threads share, the first failure among them, and
// the three ways it calls the pixel function (a row, a chunk of rows, a tile).
template <typename Pixel, typename PixelFunc>
class IterateWalk {
 public:
  IterateWalk(CommandContext* context, PF_EffectWorld* src, PF_EffectWorld* dst, int32_t left,
              int32_t top, int32_t right, int64_t rows, PixelFunc function, void* refcon)
      : context_(context),
        src_(src != nullptr && src->data != nullptr ? src : nullptr),
        dst_(dst),
        left_(left),
        top_(top),
        right_(right),
        rows_(rows),
        function_(function),
        refcon_(refcon),
        strip_columns_(std::max<int32_t>(1, kIterateStripBytes / int32_t(sizeof(Pixel)))) {}

  // The area's first row, called whole: whether it sampled much (SampledMuch). False also when a
  // call failed.
  bool FirstRowSamples() {
    CurrentCommandScope scope(context_);
    const int64_t samples_before = t_area_samples;
    if (!CallRow(0, left_, right_, function_, refcon_)) return false;
    pixels_done_.fetch_add(Columns(), std::memory_order_relaxed);
    return SampledMuch(samples_before);
  }

  // Rows [begin, end) of the area. The chunk's first row is called whole. If it sampled much, the
  // rest of the chunk is called in strips of columns, each strip top to bottom; otherwise the
  // rows are called whole, which streams the worlds' rows at the memory's pace.
  void WalkChunk(int64_t begin, int64_t end) {
    CurrentCommandScope scope(context_);
    // Copies that the calls cannot be thought to change, so the pixel loop keeps them in
    // registers rather than reading them back after every call.
    const PixelFunc function = function_;
    void* const pass = refcon_;
    if (Stopped()) return;
    const int64_t samples_before = t_area_samples;
    int64_t end_row = CallRow(begin, left_, right_, function, pass) ? end : begin;
    const int32_t walk_columns = SampledMuch(samples_before) ? strip_columns_ : right_ - left_;
    // After a failure at row r, the later strips still call the rows above r, which come before
    // it in raster order; the rest of the failing strip and everything below r are given up.
    for (int32_t x0 = left_, x1 = left_; x0 < right_; x0 = x1) {
      x1 = x0 + std::min(walk_columns, right_ - x0);
      for (int64_t r = begin + 1; r < end_row; ++r) {
        if (Stopped()) return;
        if (r > first_error_row_.load(std::memory_order_relaxed)) break;
        if (!CallRow(r, x0, x1, function, pass)) {
          end_row = r;
          break;
        }
      }
    }
    if (end_row == end)
      pixels_done_.fetch_add((end - begin) * Columns(), std::memory_order_relaxed);
  }

  // Tiles of band_rows rows (the first of them row `first_row`) and one strip of columns each, in
  // raster order of tiles; each tile is called top to bottom.
  int64_t TileCount(int64_t first_row, int64_t band_rows) const {
    const int64_t bands = (rows_ - first_row + band_rows - 1) / band_rows;
    return bands * Strips();
  }
  void WalkTile(int64_t tile, int64_t first_row, int64_t band_rows) {
    CurrentCommandScope scope(context_);
    const PixelFunc function = function_;
    void* const pass = refcon_;
    const int64_t top = first_row + tile / Strips() * band_rows;
    const int64_t bottom = std::min(rows_, top + band_rows);
    const int32_t x0 = left_ + static_cast<int32_t>(tile % Strips()) * strip_columns_;
    const int32_t x1 = x0 + std::min(strip_columns_, right_ - x0);
    // A failure at row r gives up the rows below it; the tiles' rows above r, and row r left of
    // the failure, come before it in raster order and are still called.
    for (int64_t r = top; r < bottom; ++r) {
      if (Stopped() || r > first_error_row_.load(std::memory_order_relaxed)) return;
      if (!CallRow(r, x0, x1, function, pass)) return;
    }
    pixels_done_.fetch_add((bottom - top) * (x1 - x0), std::memory_order_relaxed);
  }

  int64_t PixelsDone() const { return pixels_done_.load(std::memory_order_relaxed); }
  // The first failing pixel's code in raster order, or PF_Err_NONE.
  PF_Err FirstError() const { return first_error_; }

 private:
  int64_t Columns() const { return int64_t{right_} - left_; }
  int64_t Strips() const { return (Columns() + strip_columns_ - 1) / strip_columns_; }
  bool Stopped() const { return context_->stopped.load(std::memory_order_relaxed); }
  // Whether the row just called on this thread asked for at least one area sample per
  // kStripsFromOneSamplePer pixels.
  bool SampledMuch(int64_t samples_before) const {
    return (t_area_samples - samples_before) * kStripsFromOneSamplePer >= Columns();
  }

  // Calls columns [x0, x1) of row r; false once a call fails.
  bool CallRow(int64_t r, int32_t x0, int32_t x1, PixelFunc function, void* pass) {
    const int32_t y = static_cast<int32_t>(top_ + r);
    Pixel* out_row =
        reinterpret_cast<Pixel*>(static_cast<char*>(dst_->data) + int64_t{y} * dst_->rowbytes);
    Pixel* in_row = nullptr;
    int32_t in_width = 0;
    if (src_ != nullptr && y < src_->height) {
      in_row =
          reinterpret_cast<Pixel*>(static_cast<char*>(src_->data) + int64_t{y} * src_->rowbytes);
      in_width = src_->width;
    }
    for (int32_t x = x0; x < x1; ++x) {
      Pixel outside{};  // the zero pixel for positions beyond src
      Pixel* in = x < in_width ? in_row + x : &outside;
      const PF_Err pixel_err = function(pass, x, y, in, out_row + x);
      if (pixel_err != PF_Err_NONE) {
        RecordFailure(r * Columns() + (x - left_), r, pixel_err);
        return false;
      }
    }
    return true;
  }

  void RecordFailure(int64_t at, int64_t row, PF_Err err) {
    std::lock_guard<std::mutex> lock(error_mutex_);
    if (at < first_error_at_) {
      first_error_at_ = at;
      first_error_ = err;
      first_error_row_.store(row);
    }
  }

  CommandContext* const context_;
  PF_EffectWorld* const src_;  // null without pixels
  PF_EffectWorld* const dst_;
  const int32_t left_, top_, right_;
  const int64_t rows_;
  const PixelFunc function_;
  void* const refcon_;
  const int32_t strip_columns_;
  std::mutex error_mutex_;
  int64_t first_error_at_ = std::numeric_limits<int64_t>::max();  // row * columns + column
  PF_Err first_error_ = PF_Err_NONE;
  std::atomic<int64_t> first_error_row_{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> pixels_done_{0};
};

// Calls pix_fn once for every pixel of the area, spread over the pool. The area's first row,
// called whole on the calling thread, shows how the pixel function reads. One that samples much
// has the rest called in tiles: bands of rows cut into strips of columns, each tile top to
// bottom, so that it finds the rows it sampled for the pixel above in the core's own cache, and a
// band several chunks tall samples fewer rows around it for each of its pixels; the tiles are
// many, so that the threads end together. Any other has the rest called in chunks of rows
// (WalkChunk). The result is that of the first failing pixel in raster order, whatever the
// thread count: pixels after the earliest failing one may be left uncalled, every pixel before
// it is called. Cancelling through progress stops the handing out of work.
template <typename Pixel, typename PixelFunc>
PF_Err IteratePixels(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                     PF_EffectWorld* src, const PF_Rect* area, void* refcon, PixelFunc pix_fn,
                     PF_EffectWorld* dst, bool deep) {
  if (in_data == nullptr || pix_fn == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  CommandContext* context = ContextOf(in_data->effect_ref);
  if (context == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (!WorldUsable(dst) || IsDeep(*dst) != deep) return PF_Err_BAD_WORLD;
  const bool has_src = src != nullptr && src->data != nullptr;
  if (has_src && (!WorldUsable(src) || IsDeep(*src) != deep)) return PF_Err_BAD_WORLD;

  int32_t left = 0, top = 0, right = dst->width, bottom = dst->height;
  if (area != nullptr) {
    if (area->left > area->right || area->top > area->bottom) return PF_Err_BAD_CALLBACK_PARAM;
    left = std::clamp(area->left, 0, dst->width);
    right = std::clamp(area->right, 0, dst->width);
    top = std::clamp(area->top, 0, dst->height);
    bottom = std::clamp(area->bottom, 0, dst->height);
  }
  const int64_t rows = bottom > top && right > left ? bottom - top : 0;
  const int64_t pixels = rows * (int64_t{right} - left);

  PF_Err err = context->ReportProgress(progress_base, progress_final);
  if (err != PF_Err_NONE) return err;
  const IterateTablesScope tables_scope(context->sampling_tables, *dst);
  IterateWalk<Pixel, PixelFunc> walk(context, src, dst, left, top, right, rows, pix_fn, refcon);

  int64_t last_reported = -1;
  const auto report = [&] {
    const int64_t done = walk.PixelsDone();
    if (done == last_reported || pixels == 0) return;
    last_reported = done;
    const int64_t span = int64_t{progress_final} - progress_base;
    context->ReportProgress(progress_base + span * done / pixels, progress_final);
  };
  const int participants = context->threads <= 0 ? ThreadPool::HardwareThreads() : context->threads;
  const bool threaded = context->pool != nullptr && participants > 1;
  const auto run = [&](int64_t count, int64_t chunk, const auto& piece) {
    const std::function<void(int64_t, int64_t)> body = piece;
    if (threaded) {
      context->pool->ParallelFor(count, chunk, participants, body, report, &context->stopped);
      return;
    }
    for (int64_t begin = 0; begin < count && !context->stopped.load(); begin += chunk) {
      body(begin, std::min(count, begin + chunk));
      report();
    }
  };
  // Chunks of rows / (participants x 8) rows: few enough to hand out cheaply, many enough for the
  // threads to end together.
  const int64_t chunk_rows = std::max<int64_t>(1, rows / (int64_t{participants} * 8));
  if (rows > 0 && walk.FirstRowSamples()) {
    const int64_t band_rows = chunk_rows * kIterateBandChunks;
    run(walk.TileCount(1, band_rows), 1, [&](int64_t begin, int64_t end) {
      for (int64_t tile = begin; tile < end; ++tile) walk.WalkTile(tile, 1, band_rows);
    });
  } else if (rows > 1 && walk.FirstError() == PF_Err_NONE) {
    run(rows - 1, chunk_rows,
        [&](int64_t begin, int64_t end) { walk.WalkChunk(begin + 1, end + 1); });
  }

  if (walk.FirstError() != PF_Err_NONE) return walk.FirstError();
  if (context->stopped.load()) return PF_Err_USER_STOPPED;
  return context->ReportProgress(progress_final, progress_final);
}

PF_Err Iterate8(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                PF_EffectWorld* src, const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn,
                PF_EffectWorld* dst) {
  return IteratePixels<PF_Pixel>(in_data, progress_base, progress_final, src, area, refcon, pix_fn,
                                 dst, false);
}

PF_Err Iterate16(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                 PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                 PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst) {
  return IteratePixels<PF_Pixel16>(in_data, progress_base, progress_final, src, area, refcon,
                                   pix_fn, dst, true);
}

const PF_Iterate8SuiteV1 kIterate8Suite{&Iterate8};
const PF_Iterate16SuiteV1 kIterate16Suite{&Iterate16};

const void* SuiteTable(size_t index) {
  switch (index) {
    case 0:
      return &kWorldSuite;
    case 1:
      return &kIterate8Suite;
    default:
      return &kIterate16Suite;
  }
}

// ---- Basic suite -----------------------------------------------------------------------------

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  if (suite == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *suite = nullptr;
  const int index = SuiteIndex(name, version);
  if (index < 0) return PF_Err_NO_SUITE;
  CountersForThisThread().outstanding[size_t(index)].fetch_add(1);
  *suite = SuiteTable(size_t(index));
  return PF_Err_NONE;
}

SPErr ReleaseSuite(const char* name, int32_t version) {
  const int index = SuiteIndex(name, version);
  if (index < 0) return PF_Err_NO_SUITE;
  SuiteCounters& counters = CountersForThisThread();
  std::atomic<int64_t>& outstanding = counters.outstanding[size_t(index)];
  int64_t held = outstanding.load();
  do {
    if (held <= 0) {
      counters.over_released[size_t(index)].fetch_add(1);
      return PF_Err_BAD_CALLBACK_PARAM;  // released more often than acquired
    }
  } while (!outstanding.compare_exchange_weak(held, held - 1));
  return PF_Err_NONE;
}

const SPBasicSuite kBasicSuite{&AcquireSuite, &ReleaseSuite};

}  // namespace

std::map<std::pair<std::string, int32_t>, int64_t> SuiteCounters::Imbalance() const {
  std::map<std::pair<std::string, int32_t>, int64_t> result;
  for (size_t i = 0; i < kSuites.size(); ++i) {
    const int64_t balance = outstanding[i].load() - over_released[i].load();
    if (balance != 0) result[{kSuites[i].name, kSuites[i].version}] = balance;
  }
  return result;
}

SuiteCounters& UnattributedSuiteCounters() {
  static SuiteCounters counters;
  return counters;
}

void CheckWorldSize(int32_t width, int32_t height, Depth depth) {
  const int64_t pixel_bytes = depth == Depth::k16 ? 8 : 4;
  const int64_t rowbytes = int64_t{width} * pixel_bytes;
  if (width < 1 || height < 1 || rowbytes * height > std::numeric_limits<int32_t>::max()) {
    throw HostError("a world of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels at " + std::to_string(static_cast<int>(depth)) +
                    " bits per channel is larger than the host supports (2 GiB)");
  }
}

namespace {

bool SameWorld(const PF_EffectWorld& a, const PF_EffectWorld& b) {
  return a.data == b.data && a.rowbytes == b.rowbytes && a.width == b.width &&
         a.height == b.height && a.world_flags == b.world_flags;
}

// Whether the pixel bytes of two usable worlds overlap.
bool Overlap(const PF_EffectWorld& a, const PF_EffectWorld& b) {
  const auto begin = [](const PF_EffectWorld& w) { return reinterpret_cast<uintptr_t>(w.data); };
  const auto end = [&](const PF_EffectWorld& w) {
    return begin(w) + size_t(w.rowbytes) * size_t(w.height - 1) +
           size_t(w.width) * size_t(PixelBytes(w));
  };
  return begin(a) < end(b) && begin(b) < end(a);
}

const SummedAreaTable* FindTable(void* context, const PF_EffectWorld& world) {
  return static_cast<SamplingTables*>(context)->Find(world);
}

}  // namespace

void SamplingTables::NextGeneration() {
  static std::atomic<uint64_t> process_generation{0};
  generation_.store(process_generation.fetch_add(1, std::memory_order_relaxed) + 1,
                    std::memory_order_release);
}

void SamplingTables::BeginIterate(const PF_EffectWorld& written) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  NextGeneration();
  try {
    written_.push_back(written);
  } catch (const std::bad_alloc&) {
    ++untracked_;
  }
}

void SamplingTables::EndIterate(const PF_EffectWorld& written) noexcept {
  std::vector<std::shared_ptr<Entry>> dropped, retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(written_.begin(), written_.end(),
                                    [&](const auto& w) { return SameWorld(w, written); });
    if (found != written_.end()) {
      written_.erase(found);
    } else if (untracked_ > 0) {
      --untracked_;
    }
    NextGeneration();
    if (written_.empty() && untracked_ == 0) {
      dropped.swap(entries_);
      retired.swap(retired_);
    }
  }
  // The tables are freed here, outside the lock.
}

void SamplingTables::Forget(const PF_EffectWorld& written) {
  std::lock_guard<std::mutex> lock(mutex_);
  NextGeneration();
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (!Overlap((*entry)->world, written)) {
      ++entry;
      continue;
    }
    try {
      retired_.push_back(*entry);
    } catch (const std::bad_alloc&) {
      // Freed now: a sampler still holding it would be racing the write to its world.
    }
    entry = entries_.erase(entry);
  }
}

const SummedAreaTable* SamplingTables::Find(const PF_EffectWorld& world) {
  // The generation is read before the lookup: an answer found while it changes is kept under the
  // old one, which no later call matches.
  // A pixel function samples a few worlds by turns (the effect's own layer and a copy of
  // another), so a few answers are kept.
  struct Kept {
    uint64_t generation = 0;
    PF_EffectWorld world{};
    Entry* entry = nullptr;
  };
  constexpr size_t kKept = 4;
  thread_local std::array<Kept, kKept> kept;
  thread_local size_t next_kept = 0;
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  for (const Kept& answer : kept) {
    if (answer.generation == generation && SameWorld(answer.world, world)) {
      return TableOf(answer.entry, world);
    }
  }
  Entry* const entry = FindLocked(world);
  kept[next_kept] = {generation, world, entry};
  next_kept = (next_kept + 1) % kKept;
  return TableOf(entry, world);
}

SamplingTables::Entry* SamplingTables::FindLocked(const PF_EffectWorld& world) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (written_.empty() || untracked_ > 0) return nullptr;
  for (const PF_EffectWorld& written : written_) {
    if (Overlap(written, world)) return nullptr;
  }
  for (const auto& candidate : entries_) {
    if (SameWorld(candidate->world, world)) return candidate.get();
  }
  try {
    auto made = std::make_shared<Entry>();
    made->world = world;
    entries_.push_back(made);
    return made.get();  // alive until the iterates end, retired or not
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

SamplingTables::Entry::~Entry() {
  if (table != nullptr && memory != nullptr) memory->Give(std::move(table->memory), table->bytes);
}

const SummedAreaTable* SamplingTables::TableOf(Entry* entry, const PF_EffectWorld& world) {
  if (entry == nullptr) return nullptr;
  int state = entry->state.load(std::memory_order_acquire);
  if (state == kSettled) return entry->table.get();
  if (state == kUnmade && entry->state.compare_exchange_strong(state, kLayingOut)) {
    try {
      std::unique_ptr<uint8_t[]> memory;
      if (memory_ != nullptr) memory = memory_->Take(SummedAreaTableBytes(world));
      entry->table =
          std::make_unique<SummedAreaTable>(PrepareSummedAreaTable(world, std::move(memory)));
      entry->memory = memory_;
    } catch (const std::bad_alloc&) {
      entry->table.reset();  // boxes of this world are summed directly
      entry->state.store(kSettled, std::memory_order_release);
      return nullptr;
    }
    state = kFilling;
    entry->state.store(kFilling, std::memory_order_release);
  }
  if (state == kFilling) return FillBands(*entry, world);
  return state == kSettled ? entry->table.get() : nullptr;  // null while it is laid out
}

const SummedAreaTable* SamplingTables::FillBands(Entry& entry, const PF_EffectWorld& world) {
  const SummedAreaTable& table = *entry.table;
  const int64_t bands = TableBands(table);
  while (entry.next_band.load(std::memory_order_relaxed) < bands) {
    const int64_t band = entry.next_band.fetch_add(1, std::memory_order_relaxed);
    if (band >= bands) break;
    AddTableBand(table, world, static_cast<int32_t>(band));
    // The last band in: every band's sums are seen here, and the table is finished.
    if (entry.bands_done.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
      FinishTable(table);
      entry.state.store(kSettled, std::memory_order_release);
      return &table;
    }
  }
  return nullptr;
}

SampleTables SamplingTables::Source() {
  return SampleTables{&FindTable, this, kTableBoxPixels};
}

std::unique_ptr<uint8_t[]> PixelMemoryPool::Take(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
      if (block->bytes != bytes) continue;
      std::unique_ptr<uint8_t[]> memory = std::move(block->memory);
      pooled_ -= bytes;
      blocks_.erase(std::next(block).base());
      return memory;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
}

void PixelMemoryPool::Give(std::unique_ptr<uint8_t[]> block, size_t bytes) noexcept {
  if (block == nullptr || bytes > budget_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t dropped = 0;
  while (pooled_ + bytes > budget_) {
    pooled_ -= blocks_[dropped].bytes;
    ++dropped;
  }
  blocks_.erase(blocks_.begin(), blocks_.begin() + std::ptrdiff_t(dropped));
  try {
    blocks_.push_back(Block{bytes, std::move(block)});
  } catch (const std::bad_alloc&) {
    return;  // the block is freed; the kept ones stay
  }
  pooled_ += bytes;
}

size_t PixelMemoryPool::pooled_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pooled_;
}

HostWorld MakeHostWorld(int32_t width, int32_t height, Depth depth, bool clear) {
  CheckWorldSize(width, height, depth);
  const int64_t rowbytes = int64_t{width} * (depth == Depth::k16 ? 8 : 4);
  HostWorld made;
  const size_t bytes = size_t(rowbytes * height);
  made.pixels.reset(clear ? new uint8_t[bytes]() : new uint8_t[bytes]);
  made.world.world_flags = depth == Depth::k16 ? PF_WorldFlag_DEEP : 0;
  made.world.rowbytes = static_cast<int32_t>(rowbytes);
  made.world.width = width;
  made.world.height = height;
  made.world.data = made.pixels.get();
  return made;
}

CommandContext::CommandContext() {
  utils.copy = &UtilCopy;
  utils.area_sample = &UtilAreaSample;
  utils.area_sample16 = &UtilAreaSample16;
  utils.ansi.sqrt = &AnsiSqrt;
  utils.ansi.pow = &AnsiPow;
  utils.ansi.sprintf = &AnsiSprintf;
  basic_suite = kBasicSuite;
  in_data.inter.add_param = &AddParam;
  in_data.inter.checkout_param = &CheckoutParam;
  in_data.inter.checkin_param = &CheckinParam;
  in_data.inter.progress = &Progress;
  in_data.utils = &utils;
  in_data.effect_ref = reinterpret_cast<PF_EffectRef>(this);
  in_data.quality = PF_Quality_STANDARD;
  in_data.time_step = 1;
  in_data.time_scale = 1;
  in_data.downsample_x = {1, 1};
  in_data.downsample_y = {1, 1};
  in_data.pixel_aspect_ratio = {1, 1};
  in_data.pica_basicP = &basic_suite;
}

PF_Err CommandContext::ReportProgress(int64_t done, int64_t total) {
  if (stopped.load()) return PF_Err_USER_STOPPED;
  if (progress && total > 0 && std::this_thread::get_id() == command_thread) {
    bool go_on = false;
    try {
      go_on = progress(std::clamp<int64_t>(done, 0, total), total);
    } catch (...) {
      hook_exception = std::current_exception();  // rethrown once the command has returned
    }
    if (!go_on) {
      stopped.store(true);
      return PF_Err_USER_STOPPED;
    }
  }
  return PF_Err_NONE;
}

size_t CommandContext::ReleaseLeakedWorlds() {
  std::lock_guard<std::mutex> lock(worlds_mutex);
  const size_t leaked = worlds.size();
  worlds.clear();
  return leaked;
}

bool FillUnclearedWorlds() {
  static const bool fill = [] {
    const char* setting = std::getenv("LUMIVANE_HOST_FILL_UNCLEARED");
    if (setting != nullptr && (std::strcmp(setting, "0") == 0 || std::strcmp(setting, "1") == 0)) {
      return setting[0] == '1';
    }
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
  }();
  return fill;
}

CommandContext* ContextOf(PF_EffectRef effect_ref) {
  auto* context = reinterpret_cast<CommandContext*>(effect_ref);
  if (context == nullptr || context->magic != CommandContext::kMagic) return nullptr;
  return context;
}

CurrentCommandScope::CurrentCommandScope(CommandContext* context) : previous_(t_current_command) {
  t_current_command = context;
}

CurrentCommandScope::~CurrentCommandScope() {
  t_current_command = previous_;
}

const SPBasicSuite& BasicSuite() {
  return kBasicSuite;
}

}  // namespace refhost::detail
