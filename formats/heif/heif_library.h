// The functions of libheif the HEIF and AVIF glue calls, from the library
// opened on first use.
#pragma once

#include <libheif/heif.h>

namespace sw::heifio {

// A single list of names drives both the table of function pointers and its loading. The struct
// below expands it into one member per name, and the constructor in heif_io.cpp expands it again
// to look up each symbol by that same spelling, so a pointer cannot be declared without being
// loaded. Code then calls through the reference Heif() returns. An entry must match its
// declaration in heif.h exactly, and adding one that the installed library lacks makes the
// constructor throw, which stops all reading and writing here, not just the feature that needed
// it.
#define SW_HEIF_FUNCTIONS(X)                            \
    X(heif_context_add_exif_metadata)                   \
    X(heif_context_alloc)                               \
    X(heif_context_encode_image)                        \
    X(heif_context_free)                                \
    X(heif_context_get_encoder_for_format)              \
    X(heif_context_get_primary_image_handle)            \
    X(heif_context_read_from_memory_without_copy)       \
    X(heif_context_set_maximum_image_size_limit)        \
    X(heif_context_write)                               \
    X(heif_decode_image)                                \
    X(heif_decoding_options_alloc)                      \
    X(heif_decoding_options_free)                       \
    X(heif_encoder_release)                             \
    X(heif_encoder_set_lossy_quality)                   \
    X(heif_have_encoder_for_format)                     \
    X(heif_image_add_plane)                             \
    X(heif_image_create)                                \
    X(heif_image_get_bits_per_pixel_range)              \
    X(heif_image_get_height)                            \
    X(heif_image_get_plane)                             \
    X(heif_image_get_plane_readonly)                    \
    X(heif_image_get_width)                             \
    X(heif_image_handle_get_color_profile_type)         \
    X(heif_image_handle_get_height)                     \
    X(heif_image_handle_get_ispe_height)                \
    X(heif_image_handle_get_ispe_width)                 \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_luma_bits_per_pixel)        \
    X(heif_image_handle_get_metadata)                   \
    X(heif_image_handle_get_metadata_size)              \
    X(heif_image_handle_get_nclx_color_profile)         \
    X(heif_image_handle_get_raw_color_profile)          \
    X(heif_image_handle_get_raw_color_profile_size)     \
    X(heif_image_handle_get_width)                      \
    X(heif_image_handle_has_alpha_channel)              \
    X(heif_image_handle_is_premultiplied_alpha)         \
    X(heif_image_handle_release)                        \
    X(heif_image_release)                               \
    X(heif_image_set_nclx_color_profile)                \
    X(heif_image_set_raw_color_profile)                 \
    X(heif_nclx_color_profile_alloc)                    \
    X(heif_nclx_color_profile_free)                     \
    X(heif_register_decoder_plugin)

// The constructor either sets every pointer or throws, leaving no object, so callers holding the
// reference from Heif() need no null checks.
struct THeifLibrary {
// The `::` picks libheif's global declaration over the member of the same name. Since decltype
// does not evaluate its operand, this takes only the type and creates no link dependency:
// heif_image_release becomes `decltype(&::heif_image_release) heif_image_release = nullptr;`.
#define SW_DECLARE(name) decltype(&::name) name = nullptr;
    // The list macro stays defined after this, because the constructor's source file expands it
    // too.
    SW_HEIF_FUNCTIONS(SW_DECLARE)
#undef SW_DECLARE

    // Throws EHeifError when libheif or one of its functions is missing.
    THeifLibrary();
};

// The library, opened on the first call.
const THeifLibrary& Heif();

}  // namespace sw::heifio
