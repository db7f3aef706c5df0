#pragma once
// Which segment of a live HLS playlist comes next: playback starts a few
// target durations from the live edge, goes on by media sequence number so
// that nothing is played twice across reloads, skips what a reload no longer
// lists, and starts over when the server restarts its numbering.

#include <cstdint>

#include "hls/hls_playlist.h"

namespace kw::hls {

// Live playback starts no closer to the live edge than this many target durations.
constexpr int kLiveEdgeTargets = 3;

// The sequence number live playback of `media` starts at (its first one when it has ended).
uint64_t StartSequence(const MediaPlaylist& media);
// One past the last listed sequence number; 0 for an empty playlist.
uint64_t EndSequence(const MediaPlaylist& media);
// The next sequence number to play after `reloaded` replaced the playlist,
// when `next` was the next one before.
uint64_t NextSequenceAfterReload(const MediaPlaylist& reloaded, uint64_t next);
// `segment` is still to be played when `next` is the next sequence number.
inline bool SegmentDue(const Segment& segment, uint64_t next) { return segment.sequence >= next; }

}  // namespace kw::hls
