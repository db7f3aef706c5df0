// Program entry and composition root: the command line, the folders, one
// player per folder of the user's files, the settings, the player core, the
// application title, GTK, the main window over the core, the event loop.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "diag_log.h"
#include "ucommandline.h"
#include "ucore_folder.h"
#include "ucore_settings.h"
#include "ucore_stations.h"
#include "ufavourites_io.h"
#include "ufolders.h"
#include "uinstance.h"
#include "umain.h"
#include "uplayer_core.h"
#include "uthreads.h"

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitListFile = 4;

// --import / --export: works on the favourites file and ends; a running
// player reads the new favourites when its list is loaded again.
int RunFavouritesCommand(const TCommandLine& command) {
    const TFolders folders = RunningFolders();
    if (!CreateUserFolders(folders)) {
        std::fprintf(stderr, "klangwerft-player: Der Ordner %s kann nicht angelegt werden.\n",
                     kwlog::ForTerminal(folders.User).c_str());
        return ExitListFile;
    }
    if (command.Kind == ckImport) {
        const TImportReport report = ImportFavourites(folders.User, command.File);
        // Line by line: a name in the report cannot start a line of its own.
        const std::string text = report.Text();
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            std::fprintf(report.Ok ? stdout : stderr, "%s%s\n", report.Ok ? "" : "klangwerft-player: ",
                         kwlog::ForTerminal(text.substr(start, end - start)).c_str());
            start = end + 1;
        }
        return report.Ok ? 0 : ExitListFile;
    }
    std::string error;
    size_t count = 0;
    if (!ExportFavourites(folders.User, command.File, error, count)) {
        std::fprintf(stderr, "klangwerft-player: %s\n", kwlog::ForTerminal(error).c_str());
        return ExitListFile;
    }
    std::printf("%zu Sender nach %s geschrieben.\n", count, kwlog::ForTerminal(command.File).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const TCommandLine command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.Kind) {
        case ckHelp: std::fputs(UsageText().c_str(), stdout); return 0;
        case ckVersion: std::fputs(VersionText().c_str(), stdout); return 0;
        case ckError:
            // The error quotes the argument: its secrets and control characters stay out of the terminal.
            std::fprintf(stderr, "klangwerft-player: %s\n„klangwerft-player --help“ zeigt den Aufruf.\n",
                         kwlog::ForTerminal(command.Error).c_str());
            return ExitUsage;
        case ckImport:
        case ckExport: return RunFavouritesCommand(command);
        case ckRun: break;
    }

    const TFolders folders = RunningFolders();
    if (!CreateUserFolders(folders))
        std::fprintf(stderr, "klangwerft-player: Der Ordner %s kann nicht angelegt werden.\n",
                     kwlog::ForTerminal(folders.User).c_str());
    TSingleInstance instance(folders.User);
    switch (instance.Claim(command.Station)) {
        case irHandedOver: return 0;
        case irUnreachable:
            std::fputs("klangwerft-player: Ein anderer Klangwerft Player aus diesem Ordner läuft, antwortet aber "
                       "nicht.\n", stderr);
            return 1;
        case irRefused:
            std::fprintf(stderr, "klangwerft-player: %s\n", kwlog::ForTerminal(instance.RefusalText()).c_str());
            return 1;
        case irFirst: break;
    }

    g_set_application_name("Klangwerft Player");
    gtk_init(&argc, &argv);
    const TSettings settings = LoadSettings(folders.User);
    // The workers outlive the core, the core outlives the window, which is a view over it.
    TWorkers workers;
    TPlayerCore core(workers, folders, settings);
    core.TickFrom(MainLoopTicks());
    core.OpenAudio();
    // The last station connects during the start-up wait; the wait's end starts its sound.
    if (settings.AutoStart && command.Station.Url.empty()) core.PrepareStation(core.Connection().CurrentStation());
    auto form = std::make_unique<TMainForm>(core, settings);
    // Requests come through the main loop, which runs only while the window lives.
    instance.Serve([window = form.get()](const TStation& station) { window->OpenRequested(station); });
    gtk_widget_show(form->Window);
    if (!command.Station.Url.empty()) form->OpenRequested(command.Station);
    // Runs until the window is closed; its destroy handler ends the loop.
    gtk_main();
    form.reset();
    return 0;
}
