// The main window as the window benchmarks use it: shown and mapped, its
// timers off so only the measured work runs.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "bench_support.h"
#include "ucontrols.h"
#include "umain.h"

inline std::unique_ptr<TMainForm> ShownForm(const std::string& appFolder) {
    auto form = std::make_unique<TMainForm>(appFolder);
    form->SpectrumTimer->SetEnabled(false);
    form->MainTimer->SetEnabled(false);
    form->StartupTimer->SetEnabled(false);
    gtk_widget_show(form->Window);
    while (!gtk_widget_get_mapped(form->Window)) g_main_context_iteration(nullptr, TRUE);
    Flush();
    return form;
}
