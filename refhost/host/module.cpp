// Module: loading and registration, the four commands, and the render of one job.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include "host/reference_host.h"
#include "host_pixels.h"
#include "host_services.h"
#include "host_thread_pool.h"
#include "module_loader.h"

namespace refhost {

using detail::CommandContext;
using detail::HostWorld;

// What one loaded module keeps between commands. Load fills in the file, PiPL, registration, flags
// and parameters, and later commands only read those; the counters, memory, pool and mutex are
// what commands share while they run.
struct Module::State {
  std::filesystem::path file;
  PiplInfo pipl;
  Registration registration;
  uint32_t version = 0;
  PF_OutFlags out_flags = 0;
  PF_OutFlags2 out_flags2 = 0;
  std::vector<PF_ParamDef> declared;  // as received in Params Setup, index 1 up
  // Runs parallel to declared: params[i] describes declared[i], and both belong to parameter index
  // i + 1, because index 0 is the input layer.
  std::vector<ParamInfo> params;

  // Destroyed in reverse order: the pool's threads end before the library is unloaded.
  std::unique_ptr<detail::DynamicLibrary> library;
  // Points into the loaded library, so it is valid only while library is open.
  PF_MainEntryFunc main_entry = nullptr;
  detail::SuiteCounters counters;
  detail::PixelMemoryPool memory;  // outlives every command's worlds
  detail::ThreadPool pool;
  std::mutex command_mutex;  // serialises commands unless the effect declared threaded rendering
};

namespace {

constexpr size_t kMaxRegistrationText = 4096;
constexpr char kHostName[] = "Lumivane reference host";
constexpr char kHostVersion[] = "1.0";

const char* CommandName(PF_Cmd command) {
  switch (command) {
    case PF_Cmd_ABOUT:
      return "About";
    case PF_Cmd_GLOBAL_SETUP:
      return "Global Setup";
    case PF_Cmd_PARAMS_SETUP:
      return "Params Setup";
    case PF_Cmd_RENDER:
      return "Render";
    default:
      return "registration";
  }
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A fixed-point value counts in steps of 1/65536, so 98304 prints as 1.5. The stream's default
// precision shows six significant digits, which is enough for the error messages that use it.
std::string FixedText(PF_Fixed value) {
  std::ostringstream text;
  text << static_cast<double>(value) / 65536.0;
  return text.str();
}

// A function pointer from a symbol address, without a cast between object and function pointers.
template <typename Function>
Function AsFunction(void* symbol) {
  Function function = nullptr;
  // The copy below moves raw bytes, so both pointer kinds must have the same size. Load tests the
  // result against nullptr to learn that a symbol was not found.
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

// ---- Registration ------------------------------------------------------------------------------

struct RegistrationCapture {
  // Load hands the capture to the effect as an opaque PF_HostPtr. RegisterCallback compares this
  // mark before it writes anything through the pointer it gets back.
  static constexpr uint32_t kMagic = 0x52454721u;
  uint32_t magic = kMagic;
  int calls = 0;
  // Remembered here so that Load can name the cause itself, whatever error code the effect returns
  // afterwards.
  bool missing_text = false;
  Registration registration;
};

// Copies at most kMaxRegistrationText bytes, so the read ends there even if no terminator comes. A
// longer text is cut without an error, and the comparison with the PiPL then works on the
// shortened text.
std::string BoundedText(const char* text) {
  return std::string(text, strnlen(text, kMaxRegistrationText));
}

// Called by the effect from inside its register entry. It copies the texts into the capture, so
// they need not outlive the call, and leaves judging them to Load and CheckRegistrationAgrees.
PF_Err RegisterCallback(PF_HostPtr host_ptr, const char* name, const char* match_name,
                        const char* category, const char* entry_point_name, int32_t kind,
                        int32_t api_version_major, int32_t api_version_minor, int32_t reserved_info,
                        const char* support_url) {
  auto* capture = reinterpret_cast<RegistrationCapture*>(host_ptr);
  if (capture == nullptr || capture->magic != RegistrationCapture::kMagic) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Counted before the texts are checked, so a call refused for a null text counts too.
  ++capture->calls;
  if (name == nullptr || match_name == nullptr || category == nullptr ||
      entry_point_name == nullptr || support_url == nullptr) {
    capture->missing_text = true;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  Registration& r = capture->registration;
  r.name = BoundedText(name);
  r.match_name = BoundedText(match_name);
  r.category = BoundedText(category);
  r.entry_point = BoundedText(entry_point_name);
  r.kind = kind;
  r.api_version_major = api_version_major;
  r.api_version_minor = api_version_minor;
  r.reserved_info = reserved_info;
  r.support_url = BoundedText(support_url);
  return PF_Err_NONE;
}

// Collects the differences first and throws one HostError that lists them together, so a
// mismatched module can be corrected in one go. Returns quietly when all fields agree.
void CheckRegistrationAgrees(const PiplInfo& pipl, const Registration& reg) {
  std::vector<std::string> differences;
  const auto text = [&](const char* what, const std::string& registered,
                        const std::string& in_pipl) {
    if (registered != in_pipl) {
      differences.push_back(std::string(what) + " " + Quoted(registered) +
                            " (PiPL: " + Quoted(in_pipl) + ")");
    }
  };
  text("name", reg.name, pipl.name);
  text("match name", reg.match_name, pipl.match_name);
  text("category", reg.category, pipl.category);
  text("entry point", reg.entry_point, pipl.entry_point_x64);
  text("support URL", reg.support_url, pipl.support_url);
  // The callback receives kind as a signed number and the PiPL holds it unsigned; the cast
  // compares the same 32 bits and lets Hex print them.
  if (static_cast<uint32_t>(reg.kind) != pipl.kind) {
    differences.push_back("kind " + Hex(static_cast<uint32_t>(reg.kind)) +
                          " (PiPL: " + Hex(pipl.kind) + ")");
  }
  if (reg.api_version_major != pipl.api_version_major ||
      reg.api_version_minor != pipl.api_version_minor) {
    differences.push_back("API version " + std::to_string(reg.api_version_major) + "." +
                          std::to_string(reg.api_version_minor) +
                          " (PiPL: " + std::to_string(pipl.api_version_major) + "." +
                          std::to_string(pipl.api_version_minor) + ")");
  }
  if (differences.empty()) return;
  std::string message = "the registration disagrees with the PiPL: it reports ";
  for (size_t i = 0; i < differences.size(); ++i) {
    if (i > 0) message += ", ";
    message += differences[i];
  }
  throw HostError(message);
}

// Fills slider or layer_default only for the matching type, because the values in def.u are laid
// out according to param_type. For other types both keep their initial values.
ParamInfo DescribeParam(int32_t index, const PF_ParamDef& def) {
  ParamInfo info;
  info.index = index;
  info.id = def.uu.id;
  info.type = def.param_type;
  // The name may fill its array without a terminator, so the length is bounded by the array
  // itself.
  info.name = std::string(def.name, strnlen(def.name, sizeof def.name));
  if (def.param_type == PF_Param_FIX_SLIDER) info.slider = def.u.fd;
  if (def.param_type == PF_Param_LAYER) info.layer_default = def.u.ld.dephault;
  return info;
}

// ---- Pictures and worlds -------------------------------------------------------------------

int32_t ImagePixelBytes(Depth depth) {
  return depth == Depth::k16 ? 8 : 4;
}

// Whether a channel of [begin, end) exceeds 32768: a max reduction the compiler vectorises.
bool HasChannelAboveFull16(const uint8_t* bytes, size_t begin, size_t end) {
  // begin and end count channels, not bytes, hence the factor 2 below. The copy through memcpy
  // reads 16-bit values from a byte buffer without breaking the aliasing rules.
  uint16_t largest = 0;
  for (size_t i = begin; i < end; ++i) {
    uint16_t channel;
    std::memcpy(&channel, bytes + 2 * i, sizeof channel);
    largest = std::max(largest, channel);
  }
  return largest > detail::kFull16;
}

enum class ChannelScan { kEvery16BitChannel, kSkip };

// Throws HostError unless the image has pixels, its buffer holds exactly the bytes its size and
// depth need and, if the scan is asked for, no 16-bit channel is above 32768. The order matters:
// the scan relies on the buffer size already being right.
void CheckImage(const HostImage& image, const std::string& what, detail::ThreadPool& pool,
                int threads, ChannelScan channel_scan) {
  if (image.width < 1 || image.height < 1) {
    throw HostError(what + " has no pixels (" + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + ")");
  }
  // Computed in 64 bits because the product can pass the 32-bit limit tested next: 300,000,000
  // pixels of 8 bytes make 2,400,000,000, above 2,147,483,647. That test also comes before the
  // multiplication by height, which then fits in 64 bits.
  const int64_t row_bytes = int64_t{image.width} * ImagePixelBytes(image.depth);
  if (row_bytes > std::numeric_limits<int32_t>::max() ||
      uint64_t(row_bytes) * uint64_t(image.height) != image.pixels.size()) {
    throw HostError(what + " holds " + std::to_string(image.pixels.size()) + " bytes, not the " +
                    std::to_string(uint64_t(row_bytes) * uint64_t(image.height)) + " that " +
                    std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " pixels need");
  }
  if (image.depth == Depth::k16 && channel_scan == ChannelScan::kEvery16BitChannel) {
    const size_t channels = image.pixels.size() / 2;
    // A block is 524,288 channels, or 1 MiB, and is one item of the parallel loop. An image of a
    // single block is scanned on the calling thread, without waking workers.
    constexpr size_t kChannelsPerBlock = size_t{1} << 19;
    std::atomic<bool> above{false};
    const auto scan = [&](int64_t begin, int64_t end) {
      // The last block is usually partial. For 1,000,000 channels there are 2 blocks, and the
      // second would end at 1,048,576 without this limit, past the end of the buffer.
      const size_t last = std::min(channels, size_t(end) * kChannelsPerBlock);
      if (HasChannelAboveFull16(image.pixels.data(), size_t(begin) * kChannelsPerBlock, last)) {
        above.store(true, std::memory_order_relaxed);
      }
    };
    const auto blocks = int64_t((channels + kChannelsPerBlock - 1) / kChannelsPerBlock);
    // Resolved here rather than left to ParallelFor, so that a machine with one core takes the
    // direct path below.
    const int participants = threads <= 0 ? detail::ThreadPool::HardwareThreads() : threads;
    if (blocks > 1 && participants > 1) {
      pool.ParallelFor(blocks, 1, participants, scan);
    } else {
      scan(0, blocks);
    }
    // ParallelFor has returned, so the blocks are finished and their result can be read.
    if (!above.load()) return;
    // Runs only when some channel is too large. Searching again from the start reports the first
    // such value, so the message does not depend on which thread found one.
    for (size_t i = 0; i < channels; ++i) {
      uint16_t channel;
      std::memcpy(&channel, image.pixels.data() + 2 * i, sizeof channel);
      if (channel > detail::kFull16) {
        throw HostError(what + " has a 16-bit channel value of " + std::to_string(channel) +
                        ", above the largest, 32768");
      }
    }
  }
}

// Rescales channel values between 8 bits (0..255) and 16 bits (0..32768), rounding to nearest.
HostImage ConvertDepth(const HostImage& image, Depth depth) {
  HostImage converted = HostImage::Make(image.width, image.height, depth);
  const size_t channels = size_t(image.width) * size_t(image.height) * 4;
  for (size_t i = 0; i < channels; ++i) {
    if (depth == Depth::k16) {
      // Adding half the divisor rounds to nearest: 128 becomes (128 * 32768 + 127) / 255 = 16448,
      // and 255 becomes exactly 32768.
      const uint32_t v = image.pixels[i];
      const auto wide =
          static_cast<uint16_t>((v * detail::kFull16 + detail::kFull8 / 2) / detail::kFull8);
      std::memcpy(converted.pixels.data() + 2 * i, &wide, sizeof wide);
    } else {
      uint16_t v;
      std::memcpy(&v, image.pixels.data() + 2 * i, sizeof v);
      // The reverse step takes 16448 back to 128. It needs v to be at most 32768: a larger value
      // can give a result above 255, which the cast would wrap. That range comes from CheckImage's
      // scan, or from the job's channels_in_range when the scan is skipped.
      converted.pixels[i] = static_cast<uint8_t>(
          (uint32_t{v} * detail::kFull8 + detail::kFull16 / 2) / detail::kFull16);
    }
  }
  return converted;
}

// Gives a recycled picture the output's size and depth. A picture of another byte size is
// remade zero-filled, as a new one is; one of the right size keeps its memory and its old
// pixels, except where the host checks effects (fill_uncleared): there it is zeroed too, so that
// no render's result can depend on the render before.
void ShapeOutput(HostImage& output, int32_t width, int32_t height, Depth depth,
                 bool fill_uncleared) {
  const size_t bytes = size_t(width) * size_t(height) * size_t(ImagePixelBytes(depth));
  // Only the byte count decides, not the shape: a 100 x 50 picture of 16 bits and a 200 x 50
  // picture of 8 bits both take 40,000 bytes, so one can become the other without a new
  // allocation.
  const bool reused = output.pixels.size() == bytes;
  output.width = width;
  output.height = height;
  output.depth = depth;
  if (!reused) output.pixels.assign(bytes, 0);
  if (reused && fill_uncleared) std::memset(output.pixels.data(), 0, bytes);
}

// A layer's world: of the render's depth at the downsampled size of its image. Where the image
// already is that, the world shows the image's own pixels (read only, as layers are); otherwise
// the host makes one, filled by the resampling copy.
struct LayerWorld {
  // Describes the pixels but does not own them. They lie either in the source image, which must
  // then outlive the command, or in owned below.
  PF_EffectWorld world{};
  HostWorld owned;  // pixels when the image could not be shown as it is
};

// Describes the image's buffer without copying it, so the view goes stale once the image is
// destroyed or its pixels are reallocated. Render also takes this view of its own output picture,
// and there the effect writes through it.
PF_EffectWorld ViewOf(const HostImage& image) {
  PF_EffectWorld view{};
  view.world_flags = image.depth == Depth::k16 ? PF_WorldFlag_DEEP : 0;
  view.rowbytes = image.row_bytes();
  view.width = image.width;
  view.height = image.height;
  view.data = const_cast<uint8_t*>(image.pixels.data());  // read only
  return view;
}

LayerWorld WorldFromImage(const HostImage& image, const RenderSettings& settings,
                          detail::ThreadPool& pool, const std::string& what) {
  const int32_t width = DownsampledLength(image.width, settings.downsample_x);
  const int32_t height = DownsampledLength(image.height, settings.downsample_y);
  LayerWorld layer;
  // Depth and both lengths must match before the image is borrowed; a difference in any of them
  // needs pixels of the host's own.
  if (image.depth == settings.depth && width == image.width && height == image.height) {
    layer.world = ViewOf(image);
    return layer;
  }
  HostImage converted;
  const HostImage* source = &image;
  if (image.depth != settings.depth) {
    // The depth is changed first, at full size, so that the copy below has the same depth on both
    // sides. The intermediate picture is local and can go once the copy has filled the layer's own
    // world.
    converted = ConvertDepth(image, settings.depth);
    source = &converted;
  }
  layer.owned = detail::MakeHostWorld(width, height, settings.depth, /*clear=*/false);
  layer.world = layer.owned.world;
  const PF_Err err = detail::CopyWorld(ViewOf(*source), layer.world, &pool, settings.threads);
  if (err != PF_Err_NONE) throw HostError("cannot scale " + what + ": " + DescribeError(err));
  return layer;
}

}  // namespace

// ---- Commands
// ------------------------------------------------------------------------------------

namespace {

// Issues one command to the effect and checks what a command must leave behind: every world it
// made disposed, every checkout checked in. Throws HostError when it does not.
PF_Err RunCommand(Module::State& state, CommandContext& context, PF_Cmd command,
                  PF_OutData& out_data, PF_ParamDef** params, PF_EffectWorld* output) {
  context.command = command;
  context.counters = &state.counters;
  context.pool = &state.pool;
  context.memory = &state.memory;
  context.sampling_tables.UseMemory(&state.memory);
  context.command_thread = std::this_thread::get_id();
  PF_Err err = PF_Err_NONE;
  {
    // Makes the context the current one for the duration of the effect's call only. The scope ends
    // before the checks below, and also when the call throws.
    detail::CurrentCommandScope scope(&context);
    try {
      err = state.main_entry(command, &context.in_data, &out_data, params, output, nullptr);
    } catch (...) {
      // Worlds the effect left behind are released before the new exception leaves, because the
      // effect will not get another chance to dispose them in this command.
      context.ReleaseLeakedWorlds();
      throw HostError(std::string("the effect let an exception out of ") + CommandName(command));
    }
  }
  // Released before the throws below, so that no failure path skips it; the count is kept for the
  // message.
  const size_t leaked_worlds = context.ReleaseLeakedWorlds();
  const int64_t open_checkouts = context.open_checkouts.load();
  // An exception stored in the context comes first, as it says more than the leaks that may follow
  // from it. These checks also outrank the effect's own error code: err is returned only when
  // nothing was left open.
  if (context.hook_exception) std::rethrow_exception(context.hook_exception);
  if (leaked_worlds != 0) {
    throw HostError("the effect did not dispose " + std::to_string(leaked_worlds) +
                    " world(s) it made during " + CommandName(command));
  }
  if (open_checkouts != 0) {
    throw HostError("the effect left " + std::to_string(open_checkouts) +
                    " parameter checkout(s) open at the end of " + CommandName(command));
  }
  return err;
}

// The parameter array of a command that is not a render: the input layer alone, without pixels.
struct SetupParams {
  // The array points at the member beside it, so a copied SetupParams would still point into the
  // original. The commands create it as a local and pass array straight on.
  PF_ParamDef input{};
  PF_ParamDef* array[1] = {&input};
};

}  // namespace

Module::Module(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Reports unbalanced suite use on the error stream instead of throwing, since a destructor should
// not throw. A positive count means acquisitions without a release, a negative one releases
// without an acquisition.
Module::~Module() {
  const auto imbalance = state_->counters.Imbalance();
  for (const auto& [suite, count] : imbalance) {
    std::cerr << "lumivane host: " << state_->file.string() << ": suite \"" << suite.first
              << "\" version " << suite.second << ": "
              << (count > 0 ? std::to_string(count) + " acquisition(s) never released"
                            : std::to_string(-count) + " release(s) without an acquisition")
              << "\n";
  }
}

// Works in a fixed order: read and parse the PiPL, open the library, find both entry points,
// register, then Global Setup and Params Setup. The PiPL comes first because it names the entry
// point to look up. A failure throws HostError, and dropping the state then ends the pool and
// closes the library.
std::unique_ptr<Module> Module::Load(const std::filesystem::path& module_file) {
  auto state = std::make_unique<State>();
  state->file = module_file;
  // Puts the module's path in front of the reason. It returns the error, so each place that uses
  // it shows its own throw.
  const auto fail = [&](const std::string& why) {
    return HostError(module_file.string() + ": " + why);
  };

  // The file checked and the file loaded are one: both by the same absolute path, which the
  // loader takes as it is instead of searching the library path for a name without a folder.
  std::error_code path_error;
  const std::filesystem::path exact = std::filesystem::absolute(module_file, path_error);
  if (path_error) throw fail(path_error.message());
  const std::vector<uint8_t> pipl_bytes = ReadModulePipl(exact);
  try {
    state->pipl = ParsePipl(pipl_bytes);
  } catch (const HostError& error) {
    // The parser's message does not go through fail, so it is caught and thrown again with the
    // path in front. The later catch blocks in Load do the same for their steps.
    throw fail(error.what());
  }
  state->library = detail::DynamicLibrary::Open(exact);
  state->main_entry =
      AsFunction<PF_MainEntryFunc>(state->library->Find(state->pipl.entry_point_x64));
  if (state->main_entry == nullptr) {
    throw fail("the PiPL names the entry point " + Quoted(state->pipl.entry_point_x64) +
               ", which the module does not export");
  }
  const auto register_entry =
      AsFunction<PF_RegisterEntryFunc>(state->library->Find(PF_PLUGIN_DATA_ENTRY_NAME));
  if (register_entry == nullptr) {
    throw fail("the module does not export " PF_PLUGIN_DATA_ENTRY_NAME);
  }

  // Registration.
  {
    // Lives only for this block: the effect gets its address as the host pointer and must call
    // back before register_entry returns.
    RegistrationCapture capture;
    CommandContext context;
    context.counters = &state->counters;
    PF_Err err = PF_Err_NONE;
    {
      detail::CurrentCommandScope scope(&context);
      try {
        err = register_entry(reinterpret_cast<PF_HostPtr>(&capture), &RegisterCallback,
                             &context.basic_suite, kHostName, kHostVersion);
      } catch (...) {
        throw fail("the effect let an exception out of " PF_PLUGIN_DATA_ENTRY_NAME);
      }
    }
    // Tested before err, because an effect that passes on the callback's error code would
    // otherwise be reported with that code alone and not with the null text behind it.
    if (capture.missing_text) throw fail("registration passed a null text");
    if (err != PF_Err_NONE) throw fail("registration failed with " + DescribeError(err));
    // Zero means the effect reported success without registering anything; two or more means later
    // calls have overwritten the earlier registration in the capture.
    if (capture.calls != 1) {
      throw fail("registration called the host's callback " + std::to_string(capture.calls) +
                 " times instead of once");
    }
    try {
      CheckRegistrationAgrees(state->pipl, capture.registration);
    } catch (const HostError& error) {
      throw fail(error.what());
    }
    // Stored only after the comparison, so a loaded module's registration agrees with its PiPL.
    state->registration = capture.registration;
  }

  try {
    // Global Setup.
    {
      // Each command starts with a new context and zeroed out_data, so worlds, checkouts and
      // results of one command cannot be mistaken for those of the next.
      CommandContext context;
      PF_OutData out_data{};
      SetupParams params;
      const PF_Err err =
          RunCommand(*state, context, PF_Cmd_GLOBAL_SETUP, out_data, params.array, nullptr);
      if (err != PF_Err_NONE) throw HostError("Global Setup failed with " + DescribeError(err));
      state->version = out_data.my_version;
      state->out_flags = out_data.out_flags;
      state->out_flags2 = out_data.out_flags2;
      const PiplInfo& pipl = state->pipl;
      // The PiPL and the running code must state the same version and flags exactly.
      // deep_color_aware() and threaded() are decided from these flags later, so a mismatch stops
      // the load.
      if (state->version != pipl.effect_version || state->out_flags != pipl.out_flags ||
          state->out_flags2 != pipl.out_flags2) {
        throw HostError("Global Setup reports version " + Hex(state->version) + ", flags " +
                        Hex(state->out_flags) + " and " + Hex(state->out_flags2) +
                        ", but the PiPL says " + Hex(pipl.effect_version) + ", " +
                        Hex(pipl.out_flags) + " and " + Hex(pipl.out_flags2));
      }
    }
    // Params Setup.
    {
      CommandContext context;
      PF_OutData out_data{};
      SetupParams params;
      const PF_Err err =
          RunCommand(*state, context, PF_Cmd_PARAMS_SETUP, out_data, params.array, nullptr);
      if (err != PF_Err_NONE) throw HostError("Params Setup failed with " + DescribeError(err));
      const auto declared = static_cast<int64_t>(context.declared.size());
      // The effect's count includes the input layer, which it does not declare: with 3 declared
      // parameters num_params must be 4.
      if (out_data.num_params != declared + 1) {
        throw HostError("Params Setup declared " + std::to_string(declared) +
                        " parameters but reports num_params " +
                        std::to_string(out_data.num_params) + " (expected " +
                        std::to_string(declared + 1) + ", the input layer included)");
      }
      state->declared = context.declared;
      for (size_t i = 0; i < state->declared.size(); ++i) {
        state->params.push_back(DescribeParam(static_cast<int32_t>(i + 1), state->declared[i]));
      }
    }
  } catch (const HostError& error) {
    throw fail(error.what());
  }
  return std::unique_ptr<Module>(new Module(std::move(state)));
}

std::filesystem::path Module::DefaultModulePath() {
  return detail::ExecutableFolder() / detail::DefaultModuleFileName();
}

const std::filesystem::path& Module::file() const {
  return state_->file;
}
const PiplInfo& Module::pipl() const {
  return state_->pipl;
}
const Registration& Module::registration() const {
  return state_->registration;
}
uint32_t Module::version() const {
  return state_->version;
}
PF_OutFlags Module::out_flags() const {
  return state_->out_flags;
}
PF_OutFlags2 Module::out_flags2() const {
  return state_->out_flags2;
}
bool Module::deep_color_aware() const {
  return (state_->out_flags & PF_OutFlag_DEEP_COLOR_AWARE) != 0;
}
// Decides the locking in About and Render: without this flag both hold command_mutex while the
// effect runs, so one module handles one command at a time.
bool Module::threaded() const {
  return (state_->out_flags2 & PF_OutFlag2_SUPPORTS_THREADED_RENDERING) != 0;
}
const std::vector<ParamInfo>& Module::params() const {
  return state_->params;
}

// Keyed by suite name and version. A positive value counts acquisitions not yet released, so a
// suite that is in use by a running command can show up here too.
std::map<std::pair<std::string, int32_t>, int64_t> Module::OutstandingSuites() const {
  return state_->counters.Imbalance();
}

std::string Module::About() {
  std::unique_lock<std::mutex> lock(state_->command_mutex, std::defer_lock);
  // The lock is created unlocked and taken only for effects without threaded rendering; once
  // taken, it is held to the end of the function, also when RunCommand throws.
  if (!threaded()) lock.lock();
  CommandContext context;
  PF_OutData out_data{};
  SetupParams params;
  const PF_Err err = RunCommand(*state_, context, PF_Cmd_ABOUT, out_data, params.array, nullptr);
  if (err != PF_Err_NONE) throw HostError("About failed with " + DescribeError(err));
  // The message may fill its buffer to the last byte without a terminator, so the length is
  // bounded by the buffer size.
  const std::string raw(out_data.return_msg,
                        strnlen(out_data.return_msg, sizeof out_data.return_msg));
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Turns a carriage return, alone or followed by a line feed, into one line feed. The index
    // skips the second character of a pair, so it does not produce an empty line.
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// Checks the job, builds a world for each picture, fills the parameter array and then issues the
// command. Invalid jobs and broken command rules throw HostError, while an error code from the
// effect comes back in the outcome. The recycled picture is taken over by value and lost to the
// caller if the render throws.
RenderOutcome Module::Render(const RenderJob& job, HostImage recycled_output) {
  const RenderSettings& settings = job.settings;
  // ---- The job: checked in full before anything is made.
  if (job.input == nullptr) throw HostError("the render job has no input layer");
  if (settings.threads < 0) throw HostError("the thread count cannot be negative");
  const ChannelScan scan =
      job.channels_in_range ? ChannelScan::kSkip : ChannelScan::kEvery16BitChannel;
  CheckImage(*job.input, "the input layer", state_->pool, settings.threads, scan);
  if (settings.depth == Depth::k16 && !deep_color_aware()) {
    throw HostError("the effect is not deep-colour aware, so it cannot render 16 bits per channel");
  }
  if (settings.pixel_aspect_ratio.num <= 0 || settings.pixel_aspect_ratio.den == 0) {
    throw HostError("pixel aspect ratio " + std::to_string(settings.pixel_aspect_ratio.num) + "/" +
                    std::to_string(settings.pixel_aspect_ratio.den) + " is not positive");
  }
  // The output has the downsampled size of the input layer; the sizes of other layers do not
  // affect it.
  const int32_t out_width = DownsampledLength(job.input->width, settings.downsample_x);
  const int32_t out_height = DownsampledLength(job.input->height, settings.downsample_y);

  const std::vector<ParamInfo>& declared = state_->params;
  const auto find_param = [&](int32_t index) -> const ParamInfo& {
    // Parameters count from 1 while the vector counts from 0, so index 1 is declared[0]. The test
    // for index < 1 must come first, because a negative index cast to size_t would become a huge
    // number.
    if (index < 1 || size_t(index) > declared.size()) {
      throw HostError("the effect has no parameter with index " + std::to_string(index) +
                      (index == 0 ? " to set (index 0 is the input layer)" : ""));
    }
    return declared[size_t(index) - 1];
  };
  for (const auto& [index, value] : job.sliders) {
    const ParamInfo& param = find_param(index);
    if (param.type != PF_Param_FIX_SLIDER) {
      throw HostError("parameter " + Quoted(param.name) + " is not a slider");
    }
    // Both ends of the range are allowed. The comparison uses the raw fixed-point numbers;
    // FixedText only makes them readable in the message.
    if (value < param.slider.valid_min || value > param.slider.valid_max) {
      throw HostError("value " + FixedText(value) + " for " + Quoted(param.name) +
                      " is outside its valid range " + FixedText(param.slider.valid_min) + " to " +
                      FixedText(param.slider.valid_max));
    }
  }
  for (const auto& [index, source] : job.layers) {
    const ParamInfo& param = find_param(index);
    if (param.type != PF_Param_LAYER) {
      throw HostError("parameter " + Quoted(param.name) + " is not a layer");
    }
    // The other kinds carry no picture to check: they stand for the input layer or for no layer.
    if (source.kind == LayerSource::Kind::kImage) {
      if (source.image == nullptr) throw HostError("layer " + Quoted(param.name) + " has no image");
      CheckImage(*source.image, "layer " + Quoted(param.name), state_->pool, settings.threads,
                 scan);
    }
  }

  // ---- Worlds: every layer at the downsampled size of its image, in the render's depth.
  std::vector<LayerWorld> worlds;
  // Besides the input, a world is added at most once per entry of job.layers, so this capacity is
  // enough and the vector does not reallocate.
  worlds.reserve(job.layers.size() + 2);
  // Maps a picture's address to its place in worlds, so a picture used by several parameters is
  // converted and scaled once. Equal pictures at different addresses still get a world each.
  std::map<const HostImage*, size_t> world_of_image;
  worlds.push_back(WorldFromImage(*job.input, settings, state_->pool, "the input layer"));
  // A layer parameter that is given the input picture itself then finds this entry and shares
  // world 0.
  world_of_image[job.input] = 0;
  // The output world is the outcome's own picture, so nothing is copied after: the recycled
  // picture's memory when it has the size, else a new zero-filled one.
  detail::CheckWorldSize(out_width, out_height, settings.depth);
  RenderOutcome outcome;
  CommandContext context;
  context.fill_uncleared = detail::FillUnclearedWorlds();
  outcome.output = std::move(recycled_output);
  ShapeOutput(outcome.output, out_width, out_height, settings.depth, context.fill_uncleared);
  // Taken after ShapeOutput, which may replace the pixel buffer; an earlier view would point at
  // the old memory.
  PF_EffectWorld output = ViewOf(outcome.output);

  context.threads = settings.threads;
  context.progress = job.progress;
  // Slot 0 is the input layer and slot i holds declared[i - 1], so the vectors below are indexed
  // by parameter index directly.
  const size_t num_params = declared.size() + 1;
  context.param_values.resize(num_params);
  context.layer_worlds.resize(num_params);
  PF_ParamDef& input_def = context.param_values[0];
  input_def.param_type = PF_Param_LAYER;
  input_def.u.ld.dephault = PF_LayerDefault_MYSELF;
  input_def.u.ld.world = worlds[0].world;
  context.layer_worlds[0] = worlds[0].world;
  for (size_t i = 1; i < num_params; ++i) {
    // A copy, so the values of this job do not change the declaration that other renders start
    // from.
    PF_ParamDef def = state_->declared[i - 1];
    const auto index = static_cast<int32_t>(i);
    if (def.param_type == PF_Param_FIX_SLIDER) {
      const auto given = job.sliders.find(index);
      // A slider the job does not mention takes the effect's declared default.
      def.u.fd.value = given != job.sliders.end() ? given->second : def.u.fd.dephault;
    } else if (def.param_type == PF_Param_LAYER) {
      LayerSource source;
      // Without an entry in the job, the declared default chooses between no layer and the input
      // layer. An entry replaces that choice completely.
      source.kind = def.u.ld.dephault == PF_LayerDefault_NONE ? LayerSource::Kind::kNone
                                                              : LayerSource::Kind::kMyself;
      const auto given = job.layers.find(index);
      if (given != job.layers.end()) source = given->second;
      PF_EffectWorld chosen{};  // no layer: null data
      if (source.kind == LayerSource::Kind::kMyself) {
        chosen = worlds[0].world;
      } else if (source.kind == LayerSource::Kind::kImage) {
        // worlds.size() is the place the next push_back will fill. The first parameter with a new
        // picture gets, say, 1 and adds the world; a second one with the same picture finds 1 and
        // adds nothing.
        auto [slot, inserted] = world_of_image.try_emplace(source.image, worlds.size());
        if (inserted) {
          worlds.push_back(
              WorldFromImage(*source.image, settings, state_->pool, "layer " + Quoted(def.name)));
        }
        chosen = worlds[slot->second].world;
      }
      // The real world is kept in the context, while the definition given to the effect has an
      // empty one.
      context.layer_worlds[i] = chosen;
      def.u.ld.world = PF_EffectWorld{};  // pixels only through a checkout
    }
    context.param_values[i] = def;
  }
  // The array the effect receives is a copy, so nothing it writes there changes a checkout.
  std::vector<PF_ParamDef> param_array = context.param_values;
  std::vector<PF_ParamDef*> param_pointers;
  // The pointers are taken once the vector has its full size; growing it afterwards would leave
  // them dangling.
  for (PF_ParamDef& def : param_array) param_pointers.push_back(&def);

  PF_InData& in_data = context.in_data;
  in_data.quality = settings.high_quality ? PF_Quality_HI : PF_Quality_STANDARD;
  in_data.current_time = settings.current_time;
  in_data.time_step = settings.time_step;
  in_data.time_scale = settings.time_scale;
  in_data.downsample_x = settings.downsample_x;
  in_data.downsample_y = settings.downsample_y;
  in_data.pixel_aspect_ratio = settings.pixel_aspect_ratio;
  in_data.num_params = static_cast<int32_t>(num_params);

  // The effect may change the fields of this copy, but its data pointer is the same, so the pixels
  // written land in outcome.output.
  PF_EffectWorld output_world = output;  // the effect's copy of the world
  PF_OutData out_data{};
  {
    // Held around the command alone. Checking jobs and building worlds happen outside, so several
    // renders can prepare at the same time even when the effect must run them one by one.
    std::unique_lock<std::mutex> lock(state_->command_mutex, std::defer_lock);
    if (!threaded()) lock.lock();
    // Stored rather than thrown, unlike in About and Load: the caller must look at code before
    // using the picture.
    outcome.code =
        RunCommand(*state_, context, PF_Cmd_RENDER, out_data, param_pointers.data(), &output_world);
  }
  return outcome;
}

}  // namespace refhost
