// A small effect module for the host tests. It is built several times with different compile
// definitions (see tests/host/CMakeLists.txt) to give a good module and broken ones. Its render
// does one of several things chosen by the "Mode" slider, so that a test can make it use, misuse
// or leak each host service.
//
// Definitions: TEST_EFFECT_PIPL_ENTRY (the entry name the PiPL gives), TEST_EFFECT_REG_CATEGORY
// (the category it registers), TEST_EFFECT_OUT_FLAGS / TEST_EFFECT_OUT_FLAGS2, and
// TEST_EFFECT_NO_PIPL (the PiPL bytes outside any .pipl section).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "host/host_api.h"

#ifndef TEST_EFFECT_PIPL_ENTRY
// Builds a loadable effect that describes itself twice: as a block of PiPL bytes computed at
// compile time, and through the callback passed to PluginDataEntryFunction2. Both descriptions
// draw on the same constants, so they agree unless a build definition changes the category for one
// of them. Commands then arrive at TestEffectMain, where global setup reports version and flags,
// params setup declares four parameters, and render picks a branch from the Mode slider. Outcomes
// come back as return codes, as words written into the output pixels or, in one mode, as an
// exception. No mutable state is kept between calls.
#define TEST_EFFECT_PIPL_ENTRY "TestEffectMain"
#endif
#define TEST_EFFECT_CATEGORY "Test Effects"
#ifndef TEST_EFFECT_REG_CATEGORY
// This value goes to the registration callback, while the PiPL keeps TEST_EFFECT_CATEGORY.
// Overriding it therefore makes the two descriptions disagree about the category.
#define TEST_EFFECT_REG_CATEGORY TEST_EFFECT_CATEGORY
#endif
#ifndef TEST_EFFECT_OUT_FLAGS
#define TEST_EFFECT_OUT_FLAGS PF_OutFlag_DEEP_COLOR_AWARE
#endif
#ifndef TEST_EFFECT_OUT_FLAGS2
#define TEST_EFFECT_OUT_FLAGS2 PF_OutFlag2_SUPPORTS_THREADED_RENDERING
#endif

namespace {

constexpr char kName[] = "Host Test Effect";
constexpr char kMatchName[] = "HostTestEffect";
constexpr char kUrl[] = "https://lumivane.example/test";
constexpr uint32_t kVersion = PF_VERSION(2, 3, 0, PF_Stage_RELEASE, 4);

// ---- The PiPL, built at compile time --------------------------------------------------------

class PiplWriter {
 public:
  // A null pointer selects counting mode: the same calls advance size_ but store nothing. With a
  // real pointer the caller must supply a buffer as large as the counted size, because no bound is
  // checked.
  constexpr explicit PiplWriter(uint8_t* out) : out_(out) {}
  constexpr void U8(uint32_t v) {
    if (out_ != nullptr) out_[size_] = static_cast<uint8_t>(v & 0xFFu);
    ++size_;
  }
  // Low byte first. U8 masks its argument, so higher bits of v are dropped rather than carried
  // into the next byte.
  constexpr void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  constexpr void U32(uint32_t v) {
    U16(v & 0xFFFFu);
    U16(v >> 16);
  }
  // Sixteen bytes in front of each property's data. The length covers the data alone, not these
  // four words.
  constexpr void Head(uint32_t key, uint32_t length) {
    U32(PF_PIPL_VENDOR);
    U32(key);
    U32(0);
    U32(length);
  }
  constexpr void Pad(uint32_t length) {
    // Starts at the length already written and runs to the next multiple of four: a length of 2
    // adds two zero bytes, a length of 4 adds none.
    for (uint32_t i = length; i % 4 != 0; ++i) U8(0);
  }
  constexpr void Word(uint32_t key, uint32_t value) {
    Head(key, 4);
    U32(value);
  }
  template <size_t N>
  constexpr void Pascal(uint32_t key, const char (&text)[N]) {
    // N counts the literal's terminator, and here the length byte takes that place, so the data is
    // N bytes before rounding. "HostTestEffect" has 14 characters, so N is 15 and the length 16:
    // one count byte, 14 characters and one zero. The count is a single byte, which limits the
    // text to 255 characters.
    const uint32_t length = (static_cast<uint32_t>(N) + 3u) & ~3u;  // N - 1 characters + 1
    Head(key, length);
    U8(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) U8(static_cast<uint8_t>(text[i]));
    for (uint32_t i = static_cast<uint32_t>(N); i < length; ++i) U8(0);
  }
  template <size_t N>
  constexpr void Terminated(uint32_t key, const char (&text)[N]) {
    // The terminator is part of the data here, so N is again the unrounded size. "TestEffectMain"
    // gives N = 15 and a length of 16, with one zero after the terminator.
    const uint32_t length = (static_cast<uint32_t>(N) + 3u) & ~3u;
    Head(key, length);
    for (size_t i = 0; i < N; ++i) U8(static_cast<uint8_t>(text[i]));
    for (uint32_t i = static_cast<uint32_t>(N); i < length; ++i) U8(0);
  }
  constexpr size_t size() const { return size_; }

 private:
  uint8_t* out_;
  size_t size_ = 0;
};

// Runs twice, first with null to find the size and then to fill the array, so it must emit the
// same sequence both times.
constexpr size_t WritePipl(uint8_t* out) {
  PiplWriter w(out);
  w.U16(1);
  w.U32(0);
  // Equals the number of properties written below; adding or removing one means changing this
  // number too.
  w.U32(13);
  w.Word(PF_PIPL_KEY_KIND, PF_Kind_EFFECT);
  w.Pascal(PF_PIPL_KEY_NAME, kName);
  w.Pascal(PF_PIPL_KEY_CATEGORY, TEST_EFFECT_CATEGORY);
  w.Terminated(PF_PIPL_KEY_ENTRY_X64, TEST_EFFECT_PIPL_ENTRY);
  w.Word(PF_PIPL_KEY_PROP_VERSION, 2);
  // Low half 13, high half 28, stored as the bytes 0D 00 1C 00. The registration call passes the
  // same pair as separate arguments.
  w.Word(PF_PIPL_KEY_API_VERSION, 13u | (28u << 16));
  w.Word(PF_PIPL_KEY_EFFECT_VERSION, kVersion);
  // Here the stated length is the unpadded 2, unlike the strings, whose lengths include their
  // padding. The separate Pad call keeps the next property on its four-byte step.
  w.Head(PF_PIPL_KEY_INFO_FLAGS, 2);
  w.U16(0);
  w.Pad(2);
  w.Word(PF_PIPL_KEY_OUT_FLAGS, TEST_EFFECT_OUT_FLAGS);
  w.Word(PF_PIPL_KEY_OUT_FLAGS2, TEST_EFFECT_OUT_FLAGS2);
  w.Pascal(PF_PIPL_KEY_MATCH_NAME, kMatchName);
  w.Word(PF_PIPL_KEY_RESERVED_INFO, 0);
  w.Pascal(PF_PIPL_KEY_SUPPORT_URL, kUrl);
  return w.size();
}

// Evaluated as a constant because it is the array's size, so a change to any string or property
// resizes the block by itself.
constexpr size_t kPiplSize = WritePipl(nullptr);
using PiplBytes = std::array<uint8_t, kPiplSize>;
constexpr PiplBytes MakePipl() {
  PiplBytes bytes{};
  WritePipl(bytes.data());
  return bytes;
}

// Without a .pipl section the bytes are still in the file, in an ordinary read-only section.
#ifdef TEST_EFFECT_NO_PIPL
#define TEST_EFFECT_PIPL_SECTION
#else
#define TEST_EFFECT_PIPL_SECTION __attribute__((section(".pipl")))
#endif
// Nothing in the code refers to this array, so the used attribute is what keeps it from being
// dropped as unreferenced.
TEST_EFFECT_PIPL_SECTION __attribute__((used)) const PiplBytes kPiplSection = MakePipl();

// ---- Parameters and modes -------------------------------------------------------------------

enum {
  // Numbering starts at 1 because index 0 is the effect's input layer, which Render reads as
  // params[0]. PARAM_COUNT includes that layer: four declared parameters plus one.
  PARAM_MODE = 1,    // what the render does
  PARAM_SOURCE = 2,  // a layer, default the effect's own
  PARAM_EXTRA = 3,   // a layer, default none
  PARAM_AMOUNT = 4,  // a slider from -10 to 10, default 1
  PARAM_COUNT = 5
};

enum Mode {
  kCopySource = 0,     // copy the Source layer to the output
  kLeakSuite = 1,      // acquire the world suite and never release it
  kLeakCheckout = 2,   // check Source out and never check it in
  kLeakWorld = 3,      // make a world and never dispose it
  kProgressLoop = 4,   // report progress until the host says stop
  kIterateSource = 5,  // iterate over the output with Source as src: out = in, red = x, green = y
  kReport = 6,         // write what the render received into the first output row
  kThrow = 7,          // let an exception out of the entry point
  kWorldSuite = 8,     // exercise the world suite; the code says which step failed
};

PF_Err DeclareSlider(PF_InData* in_data, int32_t id, const char* name, PF_Fixed min, PF_Fixed max,
                     PF_Fixed dflt) {
  PF_ParamDef def{};
  def.param_type = PF_Param_FIX_SLIDER;
  // Copies at most one character less than the field holds. The definition was zeroed above, so a
  // name that fills the space still ends in a zero.
  std::strncpy(def.name, name, sizeof def.name - 1);
  def.uu.id = id;
  def.u.fd.valid_min = def.u.fd.slider_min = min;
  def.u.fd.valid_max = def.u.fd.slider_max = max;
  def.u.fd.dephault = def.u.fd.value = dflt;
  // Index -1 appends, so the order of these calls decides each parameter's index and has to follow
  // the PARAM_ values.
  return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

PF_Err DeclareLayer(PF_InData* in_data, int32_t id, const char* name, int32_t dflt) {
  PF_ParamDef def{};
  def.param_type = PF_Param_LAYER;
  std::strncpy(def.name, name, sizeof def.name - 1);
  def.uu.id = id;
  def.u.ld.dephault = dflt;
  return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  // Fixed-point values carry 16 fraction bits, so 20 << 16 is 20.0. The range reaches past the
  // last Mode, which lets a test select a value Render does not know.
  PF_Err err = DeclareSlider(in_data, PARAM_MODE, "Mode", 0, 20 << 16, 0);
  if (err == PF_Err_NONE)
    err = DeclareLayer(in_data, PARAM_SOURCE, "Source", PF_LayerDefault_MYSELF);
  if (err == PF_Err_NONE) err = DeclareLayer(in_data, PARAM_EXTRA, "Extra", PF_LayerDefault_NONE);
  if (err == PF_Err_NONE)
    err = DeclareSlider(in_data, PARAM_AMOUNT, "Amount", -(10 << 16), 10 << 16, 1 << 16);
  // Set after all four declarations succeed; the first failure skips the remaining ones and leaves
  // num_params alone.
  if (err == PF_Err_NONE) out_data->num_params = PARAM_COUNT;
  return err;
}

template <typename Pixel>
PF_Err IteratePixel(void* /*refcon*/, int32_t x, int32_t y, Pixel* in, Pixel* out) {
  *out = *in;
  // The low eight bits of the position replace red, so x = 300 stores 44. Alpha and blue keep the
  // source values, which shows both which input pixel was passed and which coordinates came with
  // it.
  out->red = static_cast<decltype(out->red)>(x & 0xFF);
  out->green = static_cast<decltype(out->green)>(y & 0xFF);
  return PF_Err_NONE;
}

PF_Err Checkout(PF_InData* in_data, int32_t index, PF_ParamDef* def) {
  return in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                       in_data->time_step, in_data->time_scale, def);
}

void PutWord(PF_EffectWorld* output, int slot, int32_t value) {
  // The offset counts four-byte words, not pixels: a slot is one 8-bit pixel or half of a 16-bit
  // one. The report uses slots 0 to 11, so the first row needs 48 bytes. memcpy avoids any
  // alignment demand on the pixel data.
  std::memcpy(static_cast<char*>(output->data) + 4 * slot, &value, sizeof value);
}

PF_Err WorldSuiteSteps(PF_InData* in_data) {
  const void* table = nullptr;
  if (in_data->pica_basicP->AcquireSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION, &table) !=
      0) {
    return 1001;
  }
  const auto* suite = static_cast<const PF_WorldSuiteV2*>(table);
  // Holds the code of the first failing step. Later steps test it for zero, so they neither run
  // nor replace that code.
  PF_Err result = PF_Err_NONE;
  PF_EffectWorld world{};
  PF_PixelFormat format = 0;
  // Three 16-bit pixels of 8 bytes make 24 bytes a row, the minimum accepted for rowbytes below
  // and the span scanned for zeros. The step between rows still uses rowbytes, since a row may be
  // longer.
  if (suite->PF_NewWorld(in_data->effect_ref, 3, 2, 1, FORMAT_CODE_16BIT, &world) != 0) {
    result = 1002;
  } else if (suite->PF_GetPixelFormat(&world, &format) != 0 || format != FORMAT_CODE_16BIT ||
             (world.world_flags & PF_WorldFlag_DEEP) == 0 || world.rowbytes < 24) {
    result = 1003;
  } else {
    for (int32_t y = 0; y < world.height && result == 0; ++y) {
      const auto* row = static_cast<const uint8_t*>(world.data) + y * world.rowbytes;
      for (int i = 0; i < 24; ++i) {
        if (row[i] != 0) result = 1004;  // asked to be cleared
      }
    }
  }
  if (result == 0 && suite->PF_DisposeWorld(in_data->effect_ref, &world) != 0) result = 1005;
  // Disposing the same world again has to be refused, so a zero return is the failure here.
  if (result == 0 && suite->PF_DisposeWorld(in_data->effect_ref, &world) == 0) result = 1006;
  PF_EffectWorld unknown{};
  // The unset format must be rejected; a world created from it yields 1007.
  if (result == 0 &&
      suite->PF_NewWorld(in_data->effect_ref, 2, 2, 1, FORMAT_CODE_UNSET, &unknown) == 0) {
    result = 1007;
  }
  // Reached on each path after a successful acquire, whatever the result, so the suite count
  // balances.
  in_data->pica_basicP->ReleaseSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION);
  return result;
}

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output) {
  // The shift drops the fraction, so a slider at 5.75 still selects mode 5.
  const int mode = params[PARAM_MODE]->u.fd.value >> 16;
  const bool deep = (output->world_flags & PF_WorldFlag_DEEP) != 0;
  PF_ParamDef source{};
  switch (mode) {
    case kCopySource: {
      PF_Err err = Checkout(in_data, PARAM_SOURCE, &source);
      if (err != PF_Err_NONE) return err;
      // No pixels means no layer to copy; the output is left as it was and the parameter is still
      // checked in.
      if (source.u.ld.world.data != nullptr) {
        err =
            in_data->utils->copy(in_data->effect_ref, &source.u.ld.world, output, nullptr, nullptr);
      }
      const PF_Err checkin = in_data->inter.checkin_param(in_data->effect_ref, &source);
      // The copy's error wins over one from the check-in, which has run by now in either case.
      return err != PF_Err_NONE ? err : checkin;
    }
    case kLeakSuite: {
      const void* table = nullptr;
      // Returns the acquire's own code, so the render reports success while the suite is still
      // held.
      return in_data->pica_basicP->AcquireSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION,
                                                &table);
    }
    case kLeakCheckout:
      return Checkout(in_data, PARAM_SOURCE, &source);
    case kLeakWorld: {
      const void* table = nullptr;
      PF_Err err =
          in_data->pica_basicP->AcquireSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION, &table);
      if (err != PF_Err_NONE) return err;
      PF_EffectWorld world{};
      err = static_cast<const PF_WorldSuiteV2*>(table)->PF_NewWorld(in_data->effect_ref, 4, 4, 0,
                                                                    FORMAT_CODE_8BIT, &world);
      // Giving the suite back leaves the world as the one thing outstanding.
      in_data->pica_basicP->ReleaseSuite(PF_WORLD_SUITE_NAME, PF_WORLD_SUITE_VERSION);
      return err;
    }
    case kProgressLoop:
      // Up to 101 reports, from 0 to 100 inclusive. The first nonzero answer ends the loop and
      // becomes the render's result.
      for (int32_t done = 0; done <= 100; ++done) {
        const PF_Err err = in_data->inter.progress(in_data->effect_ref, done, 100);
        if (err != PF_Err_NONE) return err;
      }
      return PF_Err_NONE;
    case kIterateSource: {
      PF_Err err = Checkout(in_data, PARAM_SOURCE, &source);
      if (err != PF_Err_NONE) return err;
      // The suite must match the output's depth, because it determines the pixel type the callback
      // receives. The same name is used for the release.
      const char* name = deep ? PF_ITERATE16_SUITE_NAME : PF_ITERATE8_SUITE_NAME;
      const void* table = nullptr;
      err = in_data->pica_basicP->AcquireSuite(name, 1, &table);
      if (err == PF_Err_NONE) {
        if (deep) {
          err = static_cast<const PF_Iterate16SuiteV1*>(table)->iterate(
              in_data, 0, output->height, &source.u.ld.world, nullptr, nullptr,
              &IteratePixel<PF_Pixel16>, output);
        } else {
          err = static_cast<const PF_Iterate8SuiteV1*>(table)->iterate(
              in_data, 0, output->height, &source.u.ld.world, nullptr, nullptr,
              &IteratePixel<PF_Pixel>, output);
        }
        in_data->pica_basicP->ReleaseSuite(name, 1);
      }
      // Runs even if the suite could not be acquired. Its return value is dropped, so the result
      // is that of the acquire or the iteration.
      in_data->inter.checkin_param(in_data->effect_ref, &source);
      return err;
    }
    case kReport: {
      PF_ParamDef extra{};
      PF_Err err = Checkout(in_data, PARAM_SOURCE, &source);
      if (err == PF_Err_NONE) err = Checkout(in_data, PARAM_EXTRA, &extra);
      if (err != PF_Err_NONE) return err;
      // The raw fixed-point value is stored, so the default amount of 1 appears as 65536.
      PutWord(output, 0, params[PARAM_AMOUNT]->u.fd.value);
      PutWord(output, 1, source.u.ld.world.width);
      PutWord(output, 2, source.u.ld.world.height);
      // A flag rather than a size: 1 says the Extra layer arrived without pixels.
      PutWord(output, 3, extra.u.ld.world.data == nullptr ? 1 : 0);
      PutWord(output, 4, in_data->quality);
      PutWord(output, 5, in_data->downsample_x.num);
      PutWord(output, 6, static_cast<int32_t>(in_data->downsample_x.den));
      PutWord(output, 7, in_data->pixel_aspect_ratio.num);
      PutWord(output, 8, static_cast<int32_t>(in_data->pixel_aspect_ratio.den));
      PutWord(output, 9, params[0]->u.ld.world.width);
      PutWord(output, 10, params[0]->u.ld.world.height);
      PutWord(output, 11, extra.u.ld.world.width);
      in_data->inter.checkin_param(in_data->effect_ref, &extra);
      return in_data->inter.checkin_param(in_data->effect_ref, &source);
    }
    case kThrow:
      // Nothing in this module catches it, so it leaves through TestEffectMain into the caller.
      throw std::runtime_error("test effect failure");
    case kWorldSuite:
      return WorldSuiteSteps(in_data);
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

}  // namespace

extern "C" PF_MODULE_EXPORT PF_Err TestEffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                  PF_OutData* out_data, PF_ParamDef* params[],
                                                  PF_EffectWorld* output, void* /*extra*/) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      // Formatted by the host's own sprintf, giving "Host Test Effect\rline two, v2\r\rend", with
      // carriage returns separating the lines.
      in_data->utils->ansi.sprintf(out_data->return_msg, "%s\r%s, v%d\r\r%s", kName, "line two", 2,
                                   "end");
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETUP:
      out_data->my_version = kVersion;
      // Or-ed in, so bits already present survive. The same macros feed the PiPL, which keeps the
      // two sets of flags equal.
      out_data->out_flags |= TEST_EFFECT_OUT_FLAGS;
      out_data->out_flags2 |= TEST_EFFECT_OUT_FLAGS2;
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data);
    case PF_Cmd_RENDER:
      return Render(in_data, params, output);
    default:
      return PF_Err_NONE;
  }
}

extern "C" PF_MODULE_EXPORT PF_Err PluginDataEntryFunction2(PF_HostPtr host_ptr,
                                                            PF_RegisterCallback callback,
                                                            SPBasicSuite* /*basic_suite*/,
                                                            const char* /*host_name*/,
                                                            const char* /*host_version*/) {
  // The callback's return value is passed straight back, so a refusal by the host is what the
  // caller sees.
  return callback(host_ptr, kName, kMatchName, TEST_EFFECT_REG_CATEGORY, TEST_EFFECT_PIPL_ENTRY,
                  static_cast<int32_t>(PF_Kind_EFFECT), 13, 28, 8, kUrl);
}
