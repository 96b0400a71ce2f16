#include "host/render_context.h"

namespace lumivane {

SuiteCache::SuiteCache(SPBasicSuite* basic_suite) : basic_suite_(basic_suite), slots_{} {
  if (basic_suite_ == nullptr) throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
}

SuiteCache::~SuiteCache() {
  for (std::size_t i = 0; i < SUITE_COUNT; ++i) {
    if (slots_[i] == nullptr) continue;
    // A destructor may run while an exception unwinds; a host that throws here must not end the
    // process, and the release's result is not ours to report.
    try {
      basic_suite_->ReleaseSuite(SUITE_TABLE[i].name, SUITE_TABLE[i].version);
    } catch (...) {
    }
  }
}

const void* SuiteCache::GetSuite(SuiteId id) {
  const void*& slot = slots_[static_cast<std::size_t>(id)];
  if (slot != nullptr) return slot;
  const SuiteEntry& entry = SuiteEntryOf(id);
  const void* suite = nullptr;
  if (basic_suite_->AcquireSuite(entry.name, entry.version, &suite) != 0) {
    throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
  }
  if (suite == nullptr) throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
  slot = suite;
  return slot;
}

ParamCheckout::ParamCheckout(RenderContext* context, int32_t index)
    : context_(context),
      index_(index),
      time_(context->in_data->current_time),
      time_step_(context->in_data->time_step),
      time_scale_(context->in_data->time_scale) {}

ParamCheckout::~ParamCheckout() {
  try {
    Checkin();
  } catch (...) {
  }
}

PF_Err ParamCheckout::Checkout() {
  if (checked_out_) {
    if (const PF_Err err = Checkin(); err != PF_Err_NONE) return err;
  }
  PF_InData* in_data = context_->in_data;
  const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, index_, time_, time_step_,
                                                   time_scale_, &def_);
  if (err == PF_Err_NONE) checked_out_ = true;
  return err;
}

PF_Err ParamCheckout::Checkin() {
  if (!checked_out_) return PF_Err_NONE;
  PF_InData* in_data = context_->in_data;
  PF_Err err = PF_Err_NONE;
  // The host has had its check-in whatever it returns or throws; none is owed any more.
  try {
    err = in_data->inter.checkin_param(in_data->effect_ref, &def_);
  } catch (...) {
    Forget();
    throw;
  }
  Forget();
  return err;
}

PF_EffectWorld* ParamCheckout::LayerWorld() {
  if (!checked_out_ || def_.u.ld.world.data == nullptr) return nullptr;
  return &def_.u.ld.world;
}

void ParamCheckout::Forget() {
  def_ = PF_ParamDef{};
  checked_out_ = false;
}

ScratchWorld::ScratchWorld(RenderContext* context) : context_(context) {}

ScratchWorld::~ScratchWorld() {
  try {
    Dispose();
  } catch (...) {
  }
}

PF_Err ScratchWorld::Allocate(int32_t width, int32_t height, PF_PixelFormat format, bool clear) {
  if (allocated_) {
    if (const PF_Err err = Dispose(); err != PF_Err_NONE) return err;
  }
  const auto* suite = context_->suites.GetSuiteAs<PF_WorldSuiteV2>(SuiteId::WORLD);
  const PF_Err err = suite->PF_NewWorld(context_->in_data->effect_ref, width, height,
                                        clear ? PF_Boolean{1} : PF_Boolean{0}, format, &world_);
  if (err == PF_Err_NONE) {
    allocated_ = true;
  } else {
    world_ = PF_EffectWorld{};
  }
  return err;
}

PF_Err ScratchWorld::Dispose() {
  if (!allocated_) return PF_Err_NONE;
  // Allocate filled this slot of the cache, so no acquisition happens here.
  const auto* suite = context_->suites.GetSuiteAs<PF_WorldSuiteV2>(SuiteId::WORLD);
  PF_Err err = PF_Err_NONE;
  try {
    err = suite->PF_DisposeWorld(context_->in_data->effect_ref, &world_);
  } catch (...) {
    Forget();
    throw;
  }
  Forget();
  return err;
}

PF_EffectWorld* ScratchWorld::World() {
  if (!allocated_ || world_.data == nullptr) return nullptr;
  return &world_;
}

void ScratchWorld::Forget() {
  world_ = PF_EffectWorld{};
  allocated_ = false;
}

namespace {

// The world suite as QueryOutputPixelFormat takes it, straight from the basic suite and outside
// the context's cache. Released whenever a pointer came back, even with a non-zero result.
struct QueriedWorldSuite {
  SPBasicSuite* basic_suite;
  const void* suite = nullptr;

  explicit QueriedWorldSuite(SPBasicSuite* basic) : basic_suite(basic) {}
  QueriedWorldSuite(const QueriedWorldSuite&) = delete;
  QueriedWorldSuite& operator=(const QueriedWorldSuite&) = delete;
  ~QueriedWorldSuite() {
    if (suite == nullptr) return;
    try {
      basic_suite->ReleaseSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION);
    } catch (...) {
    }
  }
};

}  // namespace

PF_PixelFormat QueryOutputPixelFormat(RenderContext* context) {
  if (context->output_format != FORMAT_CODE_UNSET) return context->output_format;
  if (context->output == nullptr) return FORMAT_CODE_UNSET;
  QueriedWorldSuite world{context->in_data->pica_basicP};
  const SPErr err =
      world.basic_suite->AcquireSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION, &world.suite);
  if (world.suite != nullptr && err == 0) {
    // Whatever the host leaves in output_format stands, also when this call fails.
    static_cast<const PF_WorldSuiteV2*>(world.suite)
        ->PF_GetPixelFormat(context->output, &context->output_format);
  } else {
    context->output_format = (context->output->world_flags & PF_WorldFlag_DEEP) != 0
                                 ? FORMAT_CODE_16BIT
                                 : FORMAT_CODE_8BIT;
  }
  return context->output_format;
}

}  // namespace lumivane
