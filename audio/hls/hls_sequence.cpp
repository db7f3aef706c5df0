#include "hls/hls_sequence.h"

#include <algorithm>

namespace kw::hls {

uint64_t StartSequence(const MediaPlaylist& media) {
    if (media.segments.empty()) return 0;
    if (media.ended) return media.segments.front().sequence;
    double from_end = 0;
    for (auto it = media.segments.rbegin(); it != media.segments.rend(); ++it) {
        from_end += it->duration;
        if (from_end >= kLiveEdgeTargets * media.target_duration) return it->sequence;
    }
    return media.segments.front().sequence;
}

uint64_t EndSequence(const MediaPlaylist& media) {
    return media.segments.empty() ? 0 : media.segments.back().sequence + 1;
}

uint64_t NextSequenceAfterReload(const MediaPlaylist& reloaded, uint64_t next) {
    if (reloaded.segments.empty()) return next;
    if (EndSequence(reloaded) < next) next = StartSequence(reloaded);  // the numbering restarted
    return std::max(next, reloaded.segments.front().sequence);         // fell behind: what is gone is skipped
}

}  // namespace kw::hls
