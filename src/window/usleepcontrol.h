// The window's side of the sleep timer: the moon button beside the transport
// buttons with its menu (15 … 90 Minuten, "Ende des Titels", "Aus"), the same
// choices for the tray menu, the remaining time on the button, and the ticks
// that fade and stop the player core's playback. A recording keeps running.
// Thread: GUI only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "usleeptimer.h"

class TPlayerCore;
class TKlangButton;
class TTimer;

class TSleepControl {
public:
    // The button goes onto `fixed` at the given unscaled place.
    TSleepControl(TPlayerCore& core, GtkWidget* fixed, int left, int top, int size);
    ~TSleepControl();
    TSleepControl(const TSleepControl&) = delete;
    TSleepControl& operator=(const TSleepControl&) = delete;

    // Appends the choices to `menu` (the button's, the tray's).
    void AddChoices(GtkWidget* menu);
    void PopupMenu(guint button, guint32 time);  // the button and the key open it
    void Choose(int minutes);  // > 0: minutes; 0: "Ende des Titels"; < 0: "Aus"
    // "Schlummer 29:41" and the like; empty while off.
    std::string Text() const { return Timer.Describe(); }
    bool SilencedForRecording() const { return Timer.Silenced(); }

private:
    void Tick();
    void ShowRemaining();

    TPlayerCore& Core;
    TSleepTimer Timer;
    std::unique_ptr<TKlangButton> Button;
    std::unique_ptr<TTimer> Ticker;  // runs while the timer does: a smooth fade
    std::string Shown;
};
