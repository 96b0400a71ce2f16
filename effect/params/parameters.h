// The effect's parameters: their indices in the host's parameter array, and their declaration.
#ifndef LUMIVANE_PARAMS_PARAMETERS_H
#define LUMIVANE_PARAMS_PARAMETERS_H

#include <cstdint>

#include "host/host_api.h"

namespace lumivane {

// Indices into the parameter array; each declared parameter's uu.id equals its index.
inline constexpr int32_t PARAM_INPUT = 0;  // the effect's own layer, supplied by the host
inline constexpr int32_t PARAM_COMPLETION = 1;
inline constexpr int32_t PARAM_REVEAL_LAYER = 2;
inline constexpr int32_t PARAM_GRADIENT_LAYER = 3;
inline constexpr int32_t PARAM_SOFTNESS = 4;
inline constexpr int32_t PARAM_DISPLACEMENT = 5;
inline constexpr int32_t PARAM_COUNT = 6;  // the five declared ones and the input layer

// Answers Params Setup: declares the five parameters in index order through inter.add_param and
// then sets num_params. The first failing declaration ends it, and its code is returned with
// num_params untouched.
PF_Err SetupParameters(PF_InData* in_data, PF_OutData* out_data);

}  // namespace lumivane

#endif  // LUMIVANE_PARAMS_PARAMETERS_H
