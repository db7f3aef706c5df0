#include "ustate.h"

void TStateNotifier::Announce(const TPlayerState& state) {
    if (Announced && state == LastState) return;
    Announced = true;
    LastState = state;
    // A copy: a listener may add another.
    const std::vector<TListener> listeners = Listeners;
    for (const TListener& listener : listeners) listener(LastState);
}
