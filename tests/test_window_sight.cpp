// The window draws only what can be seen: iconified, hidden (as to the tray)
// or fully covered by another window, its spectrum timer stops, the audio is
// not analysed and neither ticker nor spectrum is painted; shown again, all of
// it starts at once. Under a private X server with a window manager, which
// is what iconifies a window.
#include <gtest/gtest.h>

#include "form_fixture.h"
#include "private_x.h"
#include "ubass.h"
#include "ucontrols.h"
#include "uplayer_test_access.h"

namespace {

// Counts the expose events of two widgets; emission hooks see them before
// any handler can stop the emission.
class TPaintCounter {
public:
    TPaintCounter(GtkWidget* ticker, GtkWidget* spectrum) : Ticker(ticker), Spectrum(spectrum) {
        Signal = g_signal_lookup("expose-event", GTK_TYPE_WIDGET);
        Hook = g_signal_add_emission_hook(Signal, 0, &TPaintCounter::OnExpose, this, nullptr);
    }
    ~TPaintCounter() { g_signal_remove_emission_hook(Signal, Hook); }
    TPaintCounter(const TPaintCounter&) = delete;
    TPaintCounter& operator=(const TPaintCounter&) = delete;

    int TickerPaints = 0, SpectrumPaints = 0;

private:
    static gboolean OnExpose(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
        auto* counter = static_cast<TPaintCounter*>(self);
        GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
        if (widget == G_OBJECT(counter->Ticker)) ++counter->TickerPaints;
        if (widget == G_OBJECT(counter->Spectrum)) ++counter->SpectrumPaints;
        return TRUE;
    }
    GtkWidget *Ticker, *Spectrum;
    guint Signal = 0;
    gulong Hook = 0;
};

class SightTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (!Form) return;
        // Only the spectrum timer runs: nothing else changes the ticker meanwhile.
        Form->MainTimer->SetEnabled(false);
        Form->Core.TickFrom(nullptr);  // the core ticks by hand
        Form->StartupTimer->SetEnabled(false);
    }
};

struct TSightCase {
    const char* Name;
    std::function<void(TMainForm&, GtkWidget*& cover)> Hide, Show;
};

TEST_F(SightTest, DISABLED_NothingIsDrawnOrAnalysedWhileTheWindowCannotBeSeen) {
    // A playing channel and a title that scrolls: spectrum and ticker animate.
    const kw_handle h = Bass.StreamCreateURL("http://127.0.0.1:1/s", 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    FakeBass::Instance().SetActive(h, KW_ACTIVE_PLAYING);
    TPlayerCoreTestAccess(Form->Core).SetLiveChannel(h);
    Form->SetTickerText("Ein sehr langer Titel, der nicht in das Laufband passt – Künstler feat. Gäste – Remix");
    Form->TickerPause = 0;
    TPaintCounter paints(Form->TickerBox, Form->SpectrumBox);
    auto reads = [&] { return FakeBass::Instance().Get(h).DataReads; };
    // Everything moves again: three more analyses, ticker and spectrum paints than `since`.
    auto animates = [&](std::array<int, 3> since) {
        return PumpUntil([&] { return reads() > since[0] + 3 && paints.TickerPaints > since[1] + 3 &&
                                      paints.SpectrumPaints > since[2] + 3; },
                         10000);
    };
    auto counts = [&] { return std::array<int, 3>{reads(), paints.TickerPaints, paints.SpectrumPaints}; };
    ASSERT_TRUE(animates(counts())) << "the shown window animates";

    GtkWindow* window = GTK_WINDOW(Form->Window);
    const TSightCase cases[] = {
        {"iconified", [&](TMainForm&, GtkWidget*&) { gtk_window_iconify(window); },
         [&](TMainForm&, GtkWidget*&) { gtk_window_deiconify(window); }},
        {"hidden to the tray", [&](TMainForm& f, GtkWidget*&) { gtk_widget_hide(f.Window); },
         [&](TMainForm& f, GtkWidget*&) { f.TrayIconClick(); }},
        {"fully covered",
         [&](TMainForm&, GtkWidget*& cover) {
             cover = gtk_window_new(GTK_WINDOW_POPUP);
             gtk_window_move(GTK_WINDOW(cover), 0, 0);
             gtk_window_resize(GTK_WINDOW(cover), gdk_screen_width(), gdk_screen_height());
             gtk_widget_show(cover);
         },
         [&](TMainForm&, GtkWidget*& cover) {
             gtk_widget_destroy(cover);
             cover = nullptr;
         }},
    };
    for (const TSightCase& c : cases) {
        SCOPED_TRACE(c.Name);
        GtkWidget* cover = nullptr;
        c.Hide(*Form, cover);
        ASSERT_TRUE(PumpUntil([&] { return !Form->SpectrumTimer->Running(); }, 10000)) << "the timer stops";
        EXPECT_TRUE(Form->SpectrumTimer->Enabled()) << "held, not switched off";
        Pump();
        const auto hidden = counts();
        // Ten timer periods pass: any tick would analyse, any scroll step would paint.
        PumpUntil([] { return false; }, 600);
        EXPECT_EQ(counts(), hidden) << "analyses, ticker paints, spectrum paints";
        c.Show(*Form, cover);
        EXPECT_TRUE(animates(hidden)) << "everything moves again";
        EXPECT_TRUE(Form->SpectrumTimer->Running());
    }
    TPlayerCoreTestAccess(Form->Core).SetLiveChannel(0);
}

TEST(Sight, WithAWindowManager) {
    std::string output;
    EXPECT_TRUE(RunUnderPrivateX(TPrivateX{96, "1280x1024", true},
                                 "SightTest.DISABLED_NothingIsDrawnOrAnalysedWhileTheWindowCannotBeSeen", output, 120))
        << output;
}

}  // namespace
