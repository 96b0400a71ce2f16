#include "entry/commands.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "entry/effect_identity.h"
#include "host/render_context.h"
#include "lumivane_build_texts.h"
#include "params/parameters.h"
#include "render/render_driver.h"

namespace lumivane {
namespace {

constexpr std::string_view NOTICE_LINE = LUMIVANE_NOTICE_LINE;
constexpr char ABOUT_FORMAT[] = "%s\r%s, v%d.%d  (%s)\r%s%s";
constexpr std::size_t ABOUT_LIMIT = PF_RETURN_MSG_SIZE - 1;  // characters kept in return_msg
constexpr std::size_t EARLIER_MESSAGE_LIMIT = 255;
constexpr std::size_t INT_TEXT_SIZE = 11;  // "-2147483648"

// The sixth About argument as one terminated text: the notice line, an empty line, the
// description.
template <std::size_t N>
struct AboutBody {
  std::array<char, N + 1> chars{};
};

constexpr auto MakeAboutBody() {
  constexpr std::string_view separator = "\r\r";
  AboutBody<NOTICE_LINE.size() + separator.size() + EFFECT_DESCRIPTION.size()> body;
  std::size_t at = 0;
  for (const std::string_view part : {NOTICE_LINE, separator, EFFECT_DESCRIPTION}) {
    for (const char c : part) body.chars[at++] = c;
  }
  return body;
}

constexpr auto ABOUT_BODY = MakeAboutBody();

// Holds the whole composed text whatever the build-time notice line is: the format's own
// characters, every argument at its longest, and the terminator.
constexpr std::size_t ABOUT_BUFFER_SIZE =
    sizeof ABOUT_FORMAT + PRODUCT_LINE.size() + EFFECT_NAME.size() + 2 * INT_TEXT_SIZE +
    PLATFORM_TAG.size() + ABOUT_BODY.chars.size() + EARLIER_MESSAGE_LIMIT;
static_assert(ABOUT_BUFFER_SIZE > ABOUT_LIMIT);

bool HasRenderBlocks(const PF_InData* in_data, PF_ParamDef* const* params,
                     const PF_EffectWorld* output) {
  if (in_data == nullptr || in_data->utils == nullptr || params == nullptr || output == nullptr) {
    return false;
  }
  for (int32_t i = 0; i < PARAM_COUNT; ++i) {
    if (params[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

PF_Err AboutCommand(PF_InData* in_data, PF_OutData* out_data) {
  // The earlier message is read through a bounded copy: the host's buffer need not hold a
  // terminator within its 256 characters.
  std::array<char, EARLIER_MESSAGE_LIMIT + 1> earlier{};
  for (std::size_t i = 0; i < EARLIER_MESSAGE_LIMIT && out_data->return_msg[i] != '\0'; ++i) {
    earlier[i] = out_data->return_msg[i];
  }

  // The views of the identity come from literals, so their data is terminated. The buffer starts
  // zero-filled, so a formatter that writes nothing leaves an empty text.
  std::array<char, ABOUT_BUFFER_SIZE> text{};
  const auto format = in_data->utils->ansi.sprintf;
  format(text.data(), ABOUT_FORMAT, PRODUCT_LINE.data(), EFFECT_NAME.data(), EFFECT_VERSION_MAJOR,
         EFFECT_VERSION_MINOR, PLATFORM_TAG.data(), ABOUT_BODY.chars.data(), earlier.data());
  text[ABOUT_LIMIT] = '\0';
  format(out_data->return_msg, "%s", text.data());
  return PF_Err_NONE;
}

PF_Err GlobalSetupCommand(PF_OutData* out_data) {
  out_data->my_version = EFFECT_VERSION_WORD;
  out_data->out_flags2 |= EFFECT_OUT_FLAGS2;
  out_data->out_flags |= EFFECT_OUT_FLAGS;
  return PF_Err_NONE;
}

PF_Err RenderCommand(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                     PF_EffectWorld* output) {
  // The suite cache comes first: a null basic suite raises before any resource is taken. When
  // the render raises, the context ends, releasing its suites, before MainEntry maps the code.
  RenderContext context{in_data,
                        out_data,
                        params,
                        output,
                        SuiteCache(in_data->pica_basicP),
                        FORMAT_CODE_UNSET,
                        in_data->quality == PF_Quality_HI};
  return RenderTransition(&context);
}

PF_Err DispatchCommand(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                       PF_EffectWorld* output) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      if (in_data == nullptr || in_data->utils == nullptr || out_data == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
      }
      return AboutCommand(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      if (out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
      return GlobalSetupCommand(out_data);
    case PF_Cmd_PARAMS_SETUP:
      if (in_data == nullptr || out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
      return SetupParameters(in_data, out_data);
    case PF_Cmd_RENDER:
      if (!HasRenderBlocks(in_data, params, output)) return PF_Err_BAD_CALLBACK_PARAM;
      return RenderCommand(in_data, out_data, params, output);
    default:
      return PF_Err_NONE;
  }
}

}  // namespace lumivane
