/*
 * Gathers repeated change reports into one idle callback, which reads the state and passes it to
 * the listeners if it is the first or differs from the last.
 */
#include "ustate.h"

TStateNotifier::~TStateNotifier() {
    if (IdleSource) g_source_remove(IdleSource);
}

void TStateNotifier::Changed() {
    if (IdleSource) return;
    IdleSource = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer self) -> gboolean {
            auto* notifier = static_cast<TStateNotifier*>(self);
            // Cleared first, so a Changed() from a listener schedules a new pass.
            notifier->IdleSource = 0;
            notifier->Announce();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void TStateNotifier::Announce() {
    const TPlayerState state = Read();
    if (Announced && state == LastState) return;
    Announced = true;
    LastState = state;
    // A copy: a listener may add another.
    const std::vector<TListener> listeners = Listeners;
    for (const TListener& listener : listeners) listener(LastState);
}
