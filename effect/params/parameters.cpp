/*
 * Declares the effect's five controls to the host, one record at a time. The constant slider
 * tables supply the numbers, the Set helpers write them into a single PF_ParamDef on the stack,
 * and AddParam hands that record over before it is refilled for the next control. Declarations are
 * appended, so the order of calls in SetupParameters decides each control's index and has to agree
 * with the PARAM_ constants. The first error from the host stops the sequence.
 */
#include "params/parameters.h"

#include <cstddef>
#include <cstring>

namespace lumivane {
namespace {

// PF_Fixed carries 16 fraction bits, so 25 becomes 25 × 65536 = 1638400. Whole values from -32768
// to 32767 fit; 32768 would overflow, which the compiler rejects in these constexpr tables.
constexpr PF_Fixed FixedFromInt(int32_t value) {
  return value * 0x10000;
}

struct SliderDeclaration {
  int32_t id;
  const char* name;
  PF_Fixed valid_min;
  PF_Fixed valid_max;
  PF_Fixed slider_min;
  PF_Fixed slider_max;
  PF_Fixed dephault;
  int16_t precision;
  int16_t display_flags;
};

// The three sliders' columns: every value in user units, as PF_Fixed.
constexpr SliderDeclaration COMPLETION_SLIDER = {.id = PARAM_COMPLETION,
                                          .name = "Completion",
                                          .valid_min = FixedFromInt(0),
                                          .valid_max = FixedFromInt(100),
                                          .slider_min = FixedFromInt(0),
                                          .slider_max = FixedFromInt(100),
                                          .dephault = FixedFromInt(0),
                                          .precision = 1,
                                          .display_flags = PF_ValueDisplayFlag_PERCENT};
// Valid values reach 100 while the slider itself spans only 5 to 20. Both ranges start at 5, so
// neither offers a softness of zero.
constexpr SliderDeclaration SOFTNESS_SLIDER = {.id = PARAM_SOFTNESS,
                                        .name = "Softness",
                                        .valid_min = FixedFromInt(5),
                                        .valid_max = FixedFromInt(100),
                                        .slider_min = FixedFromInt(5),
                                        .slider_max = FixedFromInt(20),
                                        .dephault = FixedFromInt(10),
                                        .precision = 2,
                                        .display_flags = 0};
constexpr SliderDeclaration DISPLACEMENT_SLIDER = {.id = PARAM_DISPLACEMENT,
                                            .name = "Displacement Amount",
                                            .valid_min = FixedFromInt(0),
                                            .valid_max = FixedFromInt(500),
                                            .slider_min = FixedFromInt(0),
                                            .slider_max = FixedFromInt(50),
                                            .dephault = FixedFromInt(25),
                                            .precision = 1,
                                            .display_flags = 0};

// A bounded copy that writes all 32 characters of the field, zeros after the name, and then
// keeps the last one for the terminator.
void SetName(PF_ParamDef& def, const char* name) {
  std::size_t i = 0;
  // The bound is tested before name[i] is read. A 40-character name fills all 32 places here, and
  // the last line then cuts it to 31 characters and a terminator.
  for (; i < PF_PARAM_NAME_SIZE && name[i] != '\0'; ++i) def.name[i] = name[i];
  for (; i < PF_PARAM_NAME_SIZE; ++i) def.name[i] = '\0';
  def.name[PF_PARAM_NAME_SIZE - 1] = '\0';
}

void ClearText(char (&text)[PF_SLIDER_TEXT_SIZE]) {
  for (char& c : text) c = '\0';
}

// Writes every field of a slider's declaration. The record is reused without clearing, so the
// whole value texts are cleared too: the union still holds the previous declaration's bytes.
void SetSlider(PF_ParamDef& def, const SliderDeclaration& slider) {
  def.param_type = PF_Param_FIX_SLIDER;
  SetName(def, slider.name);
  PF_FixedSliderDef& fd = def.u.fd;
  fd.valid_min = slider.valid_min;
  fd.valid_max = slider.valid_max;
  fd.slider_min = slider.slider_min;
  fd.slider_max = slider.slider_max;
  fd.dephault = slider.dephault;
  fd.value = slider.dephault;
  fd.precision = slider.precision;
  fd.display_flags = slider.display_flags;
  ClearText(fd.value_str);
  ClearText(fd.value_desc);
  def.uu.id = slider.id;
}

// Inside the union only the layer default is written, so the record must be freshly cleared or
// still hold a layer declaration.
void SetLayer(PF_ParamDef& def, int32_t id, const char* name) {
  def.param_type = PF_Param_LAYER;
  SetName(def, name);
  def.u.ld.dephault = PF_LayerDefault_MYSELF;
  def.uu.id = id;
}

PF_Err AddParam(PF_InData* in_data, PF_ParamDef& def) {
  // An index of -1 appends the parameter at the end of the list.
  return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

// Clears the whole record, padding included, as the host receives it byte for byte.
void Clear(PF_ParamDef& def) {
  std::memset(&def, 0, sizeof def);
}

}  // namespace

PF_Err SetupParameters(PF_InData* in_data, PF_OutData* out_data) {
  PF_ParamDef def;
  Clear(def);

  SetSlider(def, COMPLETION_SLIDER);
  if (const PF_Err err = AddParam(in_data, def); err != PF_Err_NONE) return err;

  // The union still holds Completion's slider bytes, which SetLayer would leave in place around
  // the layer default.
  Clear(def);
  SetLayer(def, PARAM_REVEAL_LAYER, "Layer to Reveal");
  if (const PF_Err err = AddParam(in_data, def); err != PF_Err_NONE) return err;

  // No Clear is needed between the two layers: SetLayer rewrites each field that the previous
  // SetLayer wrote.
  SetLayer(def, PARAM_GRADIENT_LAYER, "Gradient Layer");
  if (const PF_Err err = AddParam(in_data, def); err != PF_Err_NONE) return err;

  SetSlider(def, SOFTNESS_SLIDER);
  if (const PF_Err err = AddParam(in_data, def); err != PF_Err_NONE) return err;

  SetSlider(def, DISPLACEMENT_SLIDER);
  if (const PF_Err err = AddParam(in_data, def); err != PF_Err_NONE) return err;

  out_data->num_params = PARAM_COUNT;
  return PF_Err_NONE;
}

}  // namespace lumivane
