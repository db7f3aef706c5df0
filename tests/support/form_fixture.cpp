/*
 * Runs a real main window over its player core inside a scratch folder, with message boxes, clock
 * and audio table replaced by hooks tied to the fixture. SetUp puts the replacements in place
 * before CreateForm, so construction already sees them; TearDown destroys the window, waits for
 * the workers and then takes the replacements away. Waiting means iterating the default main
 * context on the calling thread, so callbacks run inside PumpUntil and Pump.
 */
#include "form_fixture.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "udialogs.h"
#include "uthreads.h"

namespace {

bool GtkReady() {
    // The static keeps the first answer, so GTK is initialised at most once per process, however
    // many tests ask.
    static const bool ready = [] {
        if (!std::getenv("DISPLAY")) return false;
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

}  // namespace

void FormFixture::SetUp() {
    ASSERT_TRUE(GtkReady()) << "no X display: run the tests through scripts/with-test-env.sh";
    Temp = std::make_unique<kwtest::TempFolder>("kwform");
    Folder = Temp->Folder();
    FakeBass::Instance().Install();
    SetMessageBoxHooks({[this](const std::string& text) { Messages.push_back(text); },
                        [this](const std::string& text) {
                            Questions.push_back(text);
                            return AnswerYes;
                        }});
    Clock = EncodeDateTime(2024, 5, 6, 12, 0, 0);
    SetNowProvider([this] { return Clock; });
    if (AutoCreateForm) CreateForm();
}

void FormFixture::TearDown() {
    // Form is null here when SetUp stopped early or the test never made a window.
    if (Form && CloseOnTearDown) Form->FormClose();
    Form.reset();
    Pump();
    // A worker still inside an audio call (a connect the test left running)
    // must return before the library and its table go away under it.
    EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 30000)) << "a worker thread did not end";
    SetMessageBoxHooks({});
    SetNowProvider({});
    RemoveFakeBass();
    Temp.reset();
}

void FormFixture::CreateForm() {
    Form.reset();
    // Built as the program's entry builds them.
    const TSettings settings = LoadSettings(Folder);
    auto core = std::make_unique<TPlayerCore>(Workers, Folder, settings);
    core->TickFrom(MainLoopTicks());
    core->OpenAudio();
    auto form = std::make_unique<TMainForm>(*core, settings);
    // The window keeps using the core by reference; moving the unique_ptr into the deleter leaves
    // the core at the same address.
    Form = FormPtr(form.release(), FormAndCoreDelete{std::move(core)});
    gtk_widget_show(Form->Window);
    ASSERT_TRUE(PumpUntil([this] { return gtk_widget_get_mapped(Form->Window) != FALSE; }, 10000))
        << "the main window was not mapped";
    Pump();
}

void FormFixture::CloseForm() {
    if (!Form) return;
    Form->FormClose();
    Form.reset();
    Pump();
}

bool FormFixture::PumpUntil(const std::function<bool()>& cond, int timeout_ms) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!cond()) {
        // Asked once more at the deadline, so a condition met during the last iteration still
        // counts.
        if (g_get_monotonic_time() >= deadline) return cond();
        // The iteration never blocks, so the deadline is checked even when no event arrives; the
        // sleep avoids a busy loop.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void FormFixture::Pump() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gdk_window_process_all_updates();
    gdk_flush();
}

void FormFixture::WriteProgramFile(const std::string& name, const std::string& content) {
    std::ofstream out(Folder + name, std::ios::binary);
    out << content;
    // Flushing here brings out buffered write errors, and a failed open, before the destructor
    // would swallow them.
    if (!out.flush()) ADD_FAILURE() << "could not write " << Folder + name;
}

void FormFixture::CopyProgramFile(const std::string& name) {
    std::filesystem::copy_file(std::string(KW_BIN_DIR) + "/" + name, Folder + name,
                               std::filesystem::copy_options::overwrite_existing);
}
