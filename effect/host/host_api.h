/*
 * host_api.h: the C effect interface between the Framewright compositing host and an effect
 * module. The effect module and our reference host both include this one header; it is the whole
 * contract between them.
 *
 * This header is our own. It declares exactly the types, callbacks, suites and constants that the
 * Lumivane effect uses, under the names the host gives them. Where the host's published
 * interface does not fix a detail (field order, a type's width, a value), the choice made here is
 * marked "Ours:" so a reader can tell the fixed from the chosen. Everything is plain C with fixed
 * width integers so that a module and a host built by different compilers agree on the layout on
 * both x86-64 ABIs (System V and Windows x64).
 *
 * Threading: a host may run several Render commands at once on different threads and call an
 * iterate pixel function on many threads at once. Every callback here is called only with objects
 * of the calling render.
 */
#ifndef LUMIVANE_HOST_API_H
#define LUMIVANE_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Basic types
 * ------------------------------------------------------------------------------------------- */

typedef int32_t PF_Err;       /* host error code; 0 is success */
typedef int32_t PF_Cmd;       /* command selector passed to the entry point */
typedef int32_t PF_Fixed;     /* signed 16.16 fixed point: 0x00010000 is 1.0 */
typedef uint8_t PF_Boolean;   /* Ours: one byte, 0 is false, anything else true */
typedef uint32_t PF_PixelFormat;
typedef uint32_t PF_OutFlags;  /* Ours: flag words are unsigned 32-bit */
typedef uint32_t PF_OutFlags2;
typedef int32_t SPErr;        /* result of the basic suite's calls; 0 is success */

typedef struct PF_InData PF_InData;

/* Opaque handle that identifies one command's effect instance to the host. Ours: a pointer to a
 * host-private record; the effect only passes it back. */
typedef struct PF_EffectRefOpaque* PF_EffectRef;

/* Opaque host pointer handed to the registration entry point and passed back to its callback. */
typedef struct PF_HostOpaque* PF_HostPtr;

/* A rational number. The denominator is unsigned: a denominator of 2^31 or more is positive. */
typedef struct PF_RationalScale {
  int32_t num;
  uint32_t den;
} PF_RationalScale;

/* Ours: integer rectangle, right and bottom exclusive. The effect only ever passes null. */
typedef struct PF_Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} PF_Rect;

/* ---------------------------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------------------------- */

enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  /* Ours: codes only the host produces. The effect passes them through unchanged. */
  PF_Err_USER_STOPPED = 5, /* progress: the user asked the render to stop */
  PF_Err_BAD_INDEX = 517,  /* a parameter index out of range */
  PF_Err_BAD_WORLD = 518,  /* a world that is not usable for the requested operation */
  PF_Err_NO_SUITE = 519,   /* AcquireSuite: no suite of that name and version */
  PF_Err_HOST_FAILED = 520 /* the host failed in a way it cannot describe further */
};

/* ---------------------------------------------------------------------------------------------
 * Commands, qualities, flags and format codes
 * ------------------------------------------------------------------------------------------- */

enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_RENDER = 11
};

enum {
  PF_Quality_STANDARD = 0, /* Ours: the name and value of standard quality */
  PF_Quality_HI = 1
};

/* PF_OutData.out_flags / out_flags2 bits. */
#define PF_OutFlag_DEEP_COLOR_AWARE 0x02000000u
#define PF_OutFlag2_SUPPORTS_THREADED_RENDERING 0x08000000u

/* PF_EffectWorld.world_flags bits. */
#define PF_WorldFlag_DEEP 0x00000001 /* 16 bits per channel; clear means 8 bits per channel */

/* Pixel-format codes, passed to and from the world suite unchanged. */
#define FORMAT_CODE_UNSET 0x66646162u
#define FORMAT_CODE_8BIT 0x62677261u
#define FORMAT_CODE_16BIT 0x36316561u

/* A cast in the macros below that C++ code compiles without old-style-cast warnings. */
#ifdef __cplusplus
#define PF_CAST_(type, value) (static_cast<type>(value))
#else
#define PF_CAST_(type, value) ((type)(value))
#endif

/* The version word: build in bits 0-8, stage in bits 9-10, fix level in 11-14, subversion in
 * 15-18, version in 19-21. */
#define PF_Stage_RELEASE 3
#define PF_VERSION(vers, subvers, fix, stage, build)                                            \
  PF_CAST_(uint32_t, ((PF_CAST_(uint32_t, vers) & 0x7u) << 19) |                                \
                         ((PF_CAST_(uint32_t, subvers) & 0xFu) << 15) |                          \
                         ((PF_CAST_(uint32_t, fix) & 0xFu) << 11) |                              \
                         ((PF_CAST_(uint32_t, stage) & 0x3u) << 9) |                             \
                         (PF_CAST_(uint32_t, build) & 0x1FFu))

/* Four-character codes as 32-bit integers, first character in the most significant byte. */
#define PF_FOURCC(a, b, c, d)                                                                   \
  PF_CAST_(uint32_t, (PF_CAST_(uint32_t, PF_CAST_(uint8_t, a)) << 24) |                         \
                         (PF_CAST_(uint32_t, PF_CAST_(uint8_t, b)) << 16) |                      \
                         (PF_CAST_(uint32_t, PF_CAST_(uint8_t, c)) << 8) |                       \
                         PF_CAST_(uint32_t, PF_CAST_(uint8_t, d)))
#define PF_Kind_EFFECT PF_FOURCC('e', 'F', 'K', 'T') /* 0x65464B54 */

/* ---------------------------------------------------------------------------------------------
 * Pixels and worlds
 * ------------------------------------------------------------------------------------------- */

/* 8 bits per channel; full is 255. Channel order alpha, red, green, blue. */
typedef struct PF_Pixel {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
} PF_Pixel;

/* 16 bits per channel in the same order; full is 32768, so values run from 0 to 32768. */
typedef struct PF_Pixel16 {
  uint16_t alpha;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
} PF_Pixel16;

/* A block of pixels. Row y starts at (char*)data + y * rowbytes; pixels within a row are packed.
 * Ours: the host keeps rowbytes * height within INT32_MAX so every signed 32-bit row offset is
 * defined, and rowbytes is a positive multiple of the pixel size. A world whose data is null has
 * no pixels. host_ref belongs to the host; the effect never reads or writes it. */
typedef struct PF_EffectWorld {
  int32_t world_flags;
  int32_t rowbytes;
  int32_t width;
  int32_t height;
  void* data;
  void* host_ref;
} PF_EffectWorld;

/* ---------------------------------------------------------------------------------------------
 * Parameters
 * ------------------------------------------------------------------------------------------- */

enum {
  PF_Param_LAYER = 0,
  PF_Param_FIX_SLIDER = 2
};

enum {
  PF_LayerDefault_MYSELF = -1, /* the effect's own layer */
  PF_LayerDefault_NONE = 0     /* no layer */
};

enum {
  PF_ValueDisplayFlag_PERCENT = 1 /* show the value as a percentage */
};

#define PF_PARAM_NAME_SIZE 32  /* a parameter name keeps at most 31 characters and a terminator */
#define PF_SLIDER_TEXT_SIZE 32 /* Ours: size of a slider's value texts */
#define PF_RETURN_MSG_SIZE 256 /* return_msg holds 255 characters and a terminator */

/* A layer parameter. Ours: the layer's world is held as a member; a checkout fills it with the
 * layer at the requested time, with null data when the layer has no pixels. */
typedef struct PF_LayerDef {
  PF_EffectWorld world;
  int32_t dephault; /* PF_LayerDefault_MYSELF or PF_LayerDefault_NONE */
} PF_LayerDef;

/* A fixed-point slider. Ours: the field order. */
typedef struct PF_FixedSliderDef {
  PF_Fixed value;
  char value_str[PF_SLIDER_TEXT_SIZE];
  char value_desc[PF_SLIDER_TEXT_SIZE];
  PF_Fixed valid_min;
  PF_Fixed valid_max;
  PF_Fixed slider_min;
  PF_Fixed slider_max;
  PF_Fixed dephault;
  int16_t precision;     /* decimal places shown */
  int16_t display_flags; /* PF_ValueDisplayFlag_* */
} PF_FixedSliderDef;

typedef union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_FixedSliderDef fd;
} PF_ParamDefUnion;

typedef union PF_ParamDefUU {
  int32_t id; /* the parameter's stable identifier */
} PF_ParamDefUU;

/* One parameter's definition and, after a checkout, its value. Ours: the field order. */
typedef struct PF_ParamDef {
  PF_ParamDefUnion u;
  int32_t param_type; /* PF_Param_* */
  char name[PF_PARAM_NAME_SIZE];
  int32_t ui_flags;
  int16_t ui_width;
  int16_t ui_height;
  int32_t flags;
  PF_ParamDefUU uu;
} PF_ParamDef;

/* ---------------------------------------------------------------------------------------------
 * Sampling
 * ------------------------------------------------------------------------------------------- */

/* Parameters of one area sample. Positions and radii are PF_Fixed world pixels of src. The
 * sample averages the box of half-widths x_radius and y_radius around the position; area is that
 * box's area (2 x_radius by 2 y_radius) in PF_Fixed. With zero radii the sample is a bilinear
 * interpolation at the position. Ours: reserved must be zero; positions outside src are clamped
 * to its edge pixels. */
typedef struct PF_SampPB {
  PF_Fixed x_radius;
  PF_Fixed y_radius;
  PF_Fixed area;
  int32_t reserved;
  PF_EffectWorld* src;
} PF_SampPB;

/* ---------------------------------------------------------------------------------------------
 * Callbacks held in PF_InData
 * ------------------------------------------------------------------------------------------- */

typedef struct PF_InterTable {
  /* Appends the parameter when index is -1. */
  PF_Err (*add_param)(PF_EffectRef effect_ref, int32_t index, PF_ParamDef* def);
  /* Fills def with the parameter's value at the given time; for a layer, u.ld.world holds the
   * layer's world (null data when there are no pixels). Every successful checkout is owed one
   * check-in of the same def. */
  PF_Err (*checkout_param)(PF_EffectRef effect_ref, int32_t index, int32_t what_time,
                           int32_t time_step, uint32_t time_scale, PF_ParamDef* def);
  PF_Err (*checkin_param)(PF_EffectRef effect_ref, PF_ParamDef* def);
  /* Reports done out of total; a non-zero result means the render must stop. */
  PF_Err (*progress)(PF_EffectRef effect_ref, int32_t done, int32_t total);
} PF_InterTable;

/* The C library's functions: sqrt correctly rounded, pow within a unit in the last place. */
typedef struct PF_AnsiTable {
  double (*sqrt)(double x);
  double (*pow)(double x, double y);
  int (*sprintf)(char* buffer, const char* format, ...);
} PF_AnsiTable;

typedef struct PF_UtilTable {
  /* Fills all of dst from all of src (resampling when the sizes differ) when both rectangles
   * are null. Ours: non-null rectangles are not supported and give PF_Err_BAD_CALLBACK_PARAM. */
  PF_Err (*copy)(PF_EffectRef effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                 const PF_Rect* src_rect, const PF_Rect* dst_rect);
  PF_Err (*area_sample)(PF_EffectRef effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                        PF_Pixel* dst_pixel);
  PF_Err (*area_sample16)(PF_EffectRef effect_ref, PF_Fixed x, PF_Fixed y,
                          const PF_SampPB* params, PF_Pixel16* dst_pixel);
  PF_AnsiTable ansi;
} PF_UtilTable;

/* ---------------------------------------------------------------------------------------------
 * Suites, reached through the basic suite
 * ------------------------------------------------------------------------------------------- */

/* Ours: only the two operations the effect uses. Every acquisition is released once, by the same
 * name and version. An unknown name or version gives a non-zero result and leaves *suite null. */
typedef struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

#define PF_WORLD_SUITE_NAME "PF World Suite"
#define PF_WORLD_SUITE_VERSION 2
#define PF_ITERATE8_SUITE_NAME "PF Iterate8 Suite"
#define PF_ITERATE8_SUITE_VERSION 1
#define PF_ITERATE16_SUITE_NAME "PF iterate16 Suite" /* the host spells it with a small i */
#define PF_ITERATE16_SUITE_VERSION 1

typedef struct PF_WorldSuiteV2 {
  /* Makes a world of the given size and pixel-format code, zero-filled when clear_pix is set. */
  PF_Err (*PF_NewWorld)(PF_EffectRef effect_ref, int32_t width, int32_t height,
                        PF_Boolean clear_pix, PF_PixelFormat pixel_format,
                        PF_EffectWorld* world);
  PF_Err (*PF_DisposeWorld)(PF_EffectRef effect_ref, PF_EffectWorld* world);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
} PF_WorldSuiteV2;

typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, int32_t x, int32_t y, PF_Pixel* in,
                                       PF_Pixel* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, int32_t x, int32_t y, PF_Pixel16* in,
                                        PF_Pixel16* out);

/* iterate calls pix_fn once for every pixel of dst (area null: all of it), possibly on several
 * threads at once, with in the src pixel at the same position and out the dst pixel. Progress
 * runs from progress_base to progress_final. Ours: where dst is larger than src, in points to a
 * zero pixel for the positions outside src. The first non-zero result of pix_fn, or a stop asked
 * through progress, ends the pass and is its result. */
typedef struct PF_Iterate8SuiteV1 {
  PF_Err (*iterate)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
} PF_Iterate8SuiteV1;

typedef struct PF_Iterate16SuiteV1 {
  PF_Err (*iterate)(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                    PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
} PF_Iterate16SuiteV1;

/* ---------------------------------------------------------------------------------------------
 * Command blocks
 * ------------------------------------------------------------------------------------------- */

/* What the host passes with every command. Ours: the field order, and utils as a pointer to a
 * table the host may share between commands. */
struct PF_InData {
  PF_InterTable inter;
  PF_UtilTable* utils;
  PF_EffectRef effect_ref;
  int32_t quality; /* PF_Quality_* */
  int32_t current_time;
  int32_t time_step;
  uint32_t time_scale;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  SPBasicSuite* pica_basicP;
  int32_t num_params;
};

/* What the effect writes back. Ours: the field order. */
typedef struct PF_OutData {
  uint32_t my_version;
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
  int32_t num_params;
  char return_msg[PF_RETURN_MSG_SIZE];
} PF_OutData;

/* ---------------------------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------------------------- */

/* The command entry. params is indexed by parameter index; index 0 is the effect's own layer.
 * extra is command specific. */
typedef PF_Err (*PF_MainEntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                   PF_ParamDef* params[], PF_EffectWorld* output, void* extra);

/* The registration callback, called once by the registration entry point. */
typedef PF_Err (*PF_RegisterCallback)(PF_HostPtr host_ptr, const char* name,
                                   const char* match_name, const char* category,
                                   const char* entry_point_name, int32_t kind,
                                   int32_t api_version_major, int32_t api_version_minor,
                                   int32_t reserved_info, const char* support_url);

/* The registration entry point. Ours: the host also passes its basic suite, its name and its
 * version; an effect need not read them. */
typedef PF_Err (*PF_RegisterEntryFunc)(PF_HostPtr host_ptr,
                                          PF_RegisterCallback callback, SPBasicSuite* basic_suite,
                                          const char* host_name, const char* host_version);

#define PF_MAIN_ENTRY_NAME "MainEntry"
#define PF_PLUGIN_DATA_ENTRY_NAME "PluginDataEntryFunction2"

/* ---------------------------------------------------------------------------------------------
 * Registration data in the module file
 *
 * The PiPL (plug-in property list) tells a host what a module is before any of its code runs.
 * All integers are little-endian. Header: 16-bit reserved (1), 32-bit list version (0), 32-bit
 * property count. Each property: vendor code, key, 32-bit index (0), 32-bit length, then the value
 * padded with zero bytes to a multiple of 4. Four-character codes are stored as 32-bit integers,
 * so their characters appear reversed in the file.
 *
 * Where the bytes live:
 *  - Windows: a resource of type "PIPL", id 16000, language 1033.
 *  - ELF (Linux): ours. The exact PiPL bytes, and nothing else, form the contents of a section
 *    named ".pipl" (allocated, read-only). A host reads the section from the file's section
 *    headers without loading or running the module.
 * ------------------------------------------------------------------------------------------- */

#define PF_PIPL_RESOURCE_TYPE "PIPL"
#define PF_PIPL_RESOURCE_ID 16000
#define PF_PIPL_RESOURCE_LANGUAGE 1033
#define PF_PIPL_ELF_SECTION ".pipl"

#define PF_PIPL_VENDOR PF_FOURCC('8', 'B', 'I', 'M')
#define PF_PIPL_KEY_KIND PF_FOURCC('k', 'i', 'n', 'd')
#define PF_PIPL_KEY_NAME PF_FOURCC('n', 'a', 'm', 'e')
#define PF_PIPL_KEY_CATEGORY PF_FOURCC('c', 'a', 't', 'g')
#define PF_PIPL_KEY_ENTRY_X64 PF_FOURCC('8', '6', '6', '4')
#define PF_PIPL_KEY_PROP_VERSION PF_FOURCC('e', 'P', 'V', 'R')
#define PF_PIPL_KEY_API_VERSION PF_FOURCC('e', 'S', 'V', 'R')
#define PF_PIPL_KEY_EFFECT_VERSION PF_FOURCC('e', 'V', 'E', 'R')
#define PF_PIPL_KEY_INFO_FLAGS PF_FOURCC('e', 'I', 'N', 'F')
#define PF_PIPL_KEY_OUT_FLAGS PF_FOURCC('e', 'G', 'L', 'O')
#define PF_PIPL_KEY_OUT_FLAGS2 PF_FOURCC('e', 'G', 'L', '2')
#define PF_PIPL_KEY_MATCH_NAME PF_FOURCC('e', 'M', 'N', 'A')
#define PF_PIPL_KEY_RESERVED_INFO PF_FOURCC('e', 'R', 'S', 'V') /* Ours: the reserved-information key */
#define PF_PIPL_KEY_SUPPORT_URL PF_FOURCC('e', 'U', 'R', 'L')

/* Export decoration for the two entry points of a module. */
#if defined(_WIN32)
#define PF_MODULE_EXPORT __declspec(dllexport)
#else
#define PF_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMIVANE_HOST_API_H */
