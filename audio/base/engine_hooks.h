/* Engine hooks for libbassenc.so.
 *
 * libbassenc.so links against libbass.so and reaches these through
 * BASS_ChannelGetTags(0, KW_TAG_ENGINE_HOOKS), which returns a
 * `const kw_engine_hooks*` cast to `const char*`. No extra symbols are
 * exported from libbass.so for this. `version` comes first and is checked
 * before anything else is used: a libbassenc.so beside a libbass.so of
 * another layout refuses to start rather than call through the wrong slots.
 */
#ifndef KW_ENGINE_HOOKS_H
#define KW_ENGINE_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the engine thread that decodes the channel, with every block of
 * its decoded audio: 44100 Hz, 2 channels, float32 interleaved, BEFORE the
 * channel's volume attribute, mute and the global volume. `first_frame` is
 * the channel's index of the block's first frame (KW_POS_BYTE / 8), counted
 * from the stream's start. Must not block. */
typedef void kw_pcm_tap(const float* frames, uint32_t frame_count, uint64_t first_frame, void* user);

#define KW_ENGINE_HOOKS_VERSION 2u

typedef struct kw_engine_hooks {
    uint32_t version; /* KW_ENGINE_HOOKS_VERSION of the libbass.so that made it */
    /* Registers a tap; returns its id, or 0 for an unknown channel. */
    uint64_t (*add_tap)(uint32_t channel, kw_pcm_tap* tap, void* user);
    /* Unregisters a tap; returns only when the tap will never be called again.
     * Unknown ids (e.g. of a channel already freed) are ignored. */
    void (*remove_tap)(uint64_t tap_id);
    /* Sets the calling thread's error code returned by BASS_ErrorGetCode. */
    void (*set_error)(int code);
} kw_engine_hooks;

#ifdef __cplusplus
}
#endif

#endif
