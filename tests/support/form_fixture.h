// Test fixture for everything that needs the main window: a fresh program
// folder, the fake audio table, recorded message boxes, a settable clock,
// GTK on the test X server and a constructed TMainForm over its player core.
//
//   class MyTest : public FormFixture {};
//   TEST_F(MyTest, Something) { Form->UpdateButtons(); ... }
//
// To prepare files before the window exists, derive a fixture that sets
// AutoCreateForm = false in its constructor; the test then writes the files
// (WriteProgramFile / CopyProgramFile) and calls CreateForm().
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_bass.h"
#include "temp_folder.h"
#include "ucore_clock.h"
#include "umain.h"
#include "uplayer_core.h"
#include "uthreads.h"

// Destroys the window, then the core it was built over, as the program's
// entry does: a test's Form.reset() ends both.
struct FormAndCoreDelete {
    std::unique_ptr<TPlayerCore> Core;
    void operator()(TMainForm* form) {
        delete form;
        Core.reset();
    }
};
using FormPtr = std::unique_ptr<TMainForm, FormAndCoreDelete>;

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Constructs the window, shows it and waits until mapped.
    void CreateForm();
    // Runs FormClose, then destroys the window.
    void CloseForm();

    // Iterates the main loop until cond() holds or the time is up; returns cond().
    bool PumpUntil(const std::function<bool()>& cond, int timeout_ms);
    // Handles all pending events and paints pending updates.
    void Pump();

    // A widget's tooltip ("" for none).
    static std::string Tooltip(GtkWidget* widget) {
        gchar* text = gtk_widget_get_tooltip_text(widget);
        std::string result = text ? text : "";
        g_free(text);
        return result;
    }

    // Files in the temporary program folder.
    std::string ProgramFile(const std::string& name) const { return Folder + name; }
    void WriteProgramFile(const std::string& name, const std::string& content);
    // Copies a built file (build/bin: libbass.so, stations.xml, player.ico, ...).
    void CopyProgramFile(const std::string& name);

    bool AutoCreateForm = true;      // SetUp constructs the window
    bool CloseOnTearDown = false;    // TearDown runs FormClose before destroying
    TWorkers Workers;  // the window's and the core's workers; outlives both
    FormPtr Form;      // with its core
    std::string Folder;              // the program folder, with trailing "/"
    std::unique_ptr<kwtest::TempFolder> Temp;  // removes Folder, even when TearDown is never reached

    // Message boxes: texts shown, questions asked and the answer to give.
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    bool AnswerYes = true;

    // The clock Now() returns; tests move it.
    TDateTime Clock = 0;
};
