// Program entry: the application title, GTK, the main window, the event loop.
#include <gtk/gtk.h>

#include <memory>

#include "ucore.h"
#include "umain.h"

int main(int argc, char** argv) {
    InitAppFolder();
    g_set_application_name("Klangwerft Player");
    gtk_init(&argc, &argv);
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    gtk_widget_show(form->Window);
    // Runs until the window is closed; its destroy handler ends the loop.
    gtk_main();
    form.reset();
    return 0;
}
