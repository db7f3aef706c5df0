// The main window as the window benchmarks use it: shown and mapped, its
// timers off so only the measured work runs.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "bench_support.h"
#include "ucontrols.h"
#include "umain.h"
#include "uplayer_core.h"
#include "uthreads.h"

// Destroys the window, then its core and their workers, as the program's
// entry does.
struct PlayerFormDelete {
    std::unique_ptr<TWorkers> Workers;
    std::unique_ptr<TPlayerCore> Core;
    void operator()(TMainForm* form) {
        delete form;
        Core.reset();
        Workers.reset();
    }
};
using PlayerForm = std::unique_ptr<TMainForm, PlayerFormDelete>;

// The window over its core, built as the program's entry builds them.
inline PlayerForm MakePlayerForm(const std::string& appFolder) {
    const TSettings settings = LoadSettings(appFolder);
    auto workers = std::make_unique<TWorkers>();
    auto core = std::make_unique<TPlayerCore>(*workers, appFolder, settings);
    core->TickFrom(MainLoopTicks());
    core->OpenAudio();
    auto form = std::make_unique<TMainForm>(*core, settings);
    return PlayerForm(form.release(), PlayerFormDelete{std::move(workers), std::move(core)});
}

inline PlayerForm ShownForm(const std::string& appFolder) {
    auto form = MakePlayerForm(appFolder);
    form->SpectrumTimer->SetEnabled(false);
    form->MainTimer->SetEnabled(false);
    form->Core.TickFrom(nullptr);  // the core ticks by hand
    form->StartupTimer->SetEnabled(false);
    gtk_widget_show(form->Window);
    while (!gtk_widget_get_mapped(form->Window)) g_main_context_iteration(nullptr, TRUE);
    Flush();
    return form;
}
