// The custom button and slider, driven through real GDK events on the test
// X server; Scale96 and the slider's arithmetic under private servers at
// several resolutions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pixels.h"
#include "private_x.h"
#include "ucontrols.h"

namespace {

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/with-test-env.sh";
        static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
        ASSERT_TRUE(ready);
        Window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        Fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(Window), Fixed);
    }
    void TearDown() override {
        if (Window) gtk_widget_destroy(Window);
    }
    void ShowAndWait(GtkWidget* w) {
        gtk_widget_show_all(Window);
        gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!gtk_widget_get_mapped(w) && g_get_monotonic_time() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        ASSERT_TRUE(gtk_widget_get_mapped(w));
    }
    // Sends a button event through GTK's own dispatch.
    static void SendButton(GtkWidget* w, GdkEventType type, int button, int x, int y) {
        GdkEvent* ev = gdk_event_new(type);
        ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
        ev->button.button = guint(button);
        ev->button.x = x;
        ev->button.y = y;
        ev->button.time = GDK_CURRENT_TIME;
        ev->button.device = gdk_device_get_core_pointer();
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
    static void SendMotion(GtkWidget* w, int x, int y) {
        GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
        ev->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
        ev->motion.x = x;
        ev->motion.y = y;
        ev->motion.state = GDK_BUTTON1_MASK;
        ev->motion.device = gdk_device_get_core_pointer();
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
    static void SendCrossing(GtkWidget* w, GdkEventType type) {
        GdkEvent* ev = gdk_event_new(type);
        ev->crossing.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
        ev->crossing.mode = GDK_CROSSING_NORMAL;
        ev->crossing.detail = GDK_NOTIFY_ANCESTOR;
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    }
    // Renders a control off screen and returns the pixel at (x, y) as 0xRRGGBB.
    static TColor PixelOf(TKlangControl& c, int x, int y) {
        return kwtest::PixelAfter(c.Width(), c.Height(), x, y, [&c](cairo_t* cr) { c.Paint(cr); });
    }
    GtkWidget* Window = nullptr;
    GtkWidget* Fixed = nullptr;
};

// Sizes scale with the screen's resolution, rounded half up: run under
// private servers at 96, 120 and 144 dpi by ControlsAtResolutions below.
TEST_F(ControlsTest, DISABLED_ScaleAndSliderUnderPrivateServer) {
    const int dpi = PrivateXDpi();
    ASSERT_NE(dpi, 0);
    EXPECT_EQ(ScreenPPI(), dpi);
    struct Scaled {
        int Dpi, Design, Pixels;
    };
    const Scaled scaled[] = {
        {96, 0, 0},    {96, 1, 1},    {96, 3, 3},    {96, 8, 8},     {96, 48, 48},   {96, 800, 800},
        {120, 1, 1},   {120, 3, 4},   {120, 8, 10},  {120, 14, 18},  {120, 48, 60},  {120, 800, 1000},
        {144, 1, 2},   {144, 3, 5},   {144, 8, 12},  {144, 14, 21},  {144, 48, 72},  {144, 800, 1200},
    };
    int checked = 0;
    for (const Scaled& c : scaled) {
        if (c.Dpi != dpi) continue;
        EXPECT_EQ(Scale96(c.Design), c.Pixels) << c.Design << " at " << dpi << " dpi";
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no sizes for " << dpi << " dpi";

    // The slider's position from x: the margins (8 px at 96 dpi) are the ends,
    // the usable width between them maps onto 0..100, ties to even.
    struct Slid {
        int Dpi, Width, X, Position;
    };
    const Slid slid[] = {
        {96, 200, 8, 0},    {96, 200, 192, 100}, {96, 200, 100, 50}, {96, 200, 0, 0},   {96, 200, 500, 100},
        {96, 200, 9, 1},    {96, 16, 8, 0},      {96, 16, 9, 100},   {96, 200, 54, 25},  // 4600/184 = 25
        {96, 200, 55, 26},  // 4700/184 = 25.54
        {96, 200, 31, 12},  // 2300/184 = 12.5
        {120, 200, 10, 0},  {120, 200, 190, 100}, {120, 200, 100, 50}, {120, 200, 28, 10},  // 1800/180
        {120, 200, 19, 5},  // 900/180 = 5
        {120, 20, 10, 0},   {120, 20, 11, 100},
        {144, 200, 12, 0},  {144, 200, 188, 100}, {144, 200, 100, 50}, {144, 200, 13, 1},   // 100/176 = 0.57
        {144, 200, 56, 25},  // 4400/176 = 25
        {144, 200, 57, 26},  // 4500/176 = 25.57
        {144, 200, 34, 12},  // 2200/176 = 12.5
        {144, 24, 12, 0},   {144, 24, 13, 100},
    };
    for (const Slid& c : slid) {
        if (c.Dpi != dpi) continue;
        TKlangSlider s;
        s.SetBounds(c.Width, 24);
        s.SetPosition(c.Position == 50 ? 0 : 50);
        s.PositionFromX(c.X);
        EXPECT_EQ(s.Position(), c.Position) << "width " << c.Width << " x " << c.X << " at " << dpi << " dpi";
    }
}

TEST(ControlsAtResolutions, ScaleAndSlider) {
    for (int dpi : {96, 120, 144}) {
        std::string output;
        EXPECT_TRUE(RunUnderPrivateX(dpi, "ControlsTest.DISABLED_ScaleAndSliderUnderPrivateServer", output))
            << "at " << dpi << " dpi:\n"
            << output;
    }
}

TEST_F(ControlsTest, ButtonClicksOnlyOnLeftReleaseOverTheButton) {
    TKlangButton button;
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };
    button.Place(Fixed, 10, 10, 48, 48);
    ShowAndWait(button.Widget());
    GtkWidget* w = button.Widget();

    SendCrossing(w, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(button.Hover());
    SendButton(w, GDK_BUTTON_PRESS, 1, 20, 20);
    EXPECT_TRUE(button.Pressed());
    EXPECT_EQ(clicks, 0) << "no click on press";
    SendButton(w, GDK_BUTTON_RELEASE, 1, 20, 20);
    EXPECT_FALSE(button.Pressed());
    EXPECT_EQ(clicks, 1);

    // Released outside: no click.
    SendButton(w, GDK_BUTTON_PRESS, 1, 20, 20);
    SendButton(w, GDK_BUTTON_RELEASE, 1, 60, 20);
    EXPECT_EQ(clicks, 1);

    // Right button: drawn pressed, no click.
    SendButton(w, GDK_BUTTON_PRESS, 3, 20, 20);
    EXPECT_TRUE(button.Pressed());
    SendButton(w, GDK_BUTTON_RELEASE, 3, 20, 20);
    EXPECT_FALSE(button.Pressed());
    EXPECT_EQ(clicks, 1);

    // Leaving with the button held clears Pressed and Hover.
    SendButton(w, GDK_BUTTON_PRESS, 1, 20, 20);
    SendCrossing(w, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(button.Pressed());
    EXPECT_FALSE(button.Hover());
}

TEST_F(ControlsTest, ButtonStateColours) {
    struct Case {
        bool accent, active, hover, pressed;
        TButtonGlyph glyph;
        TColor face, border, glyphColour;
    } cases[] = {
        {false, false, false, false, bgPlay, ColButton, ColButtonDown, ColText},
        {false, false, true, false, bgPlay, ColButtonHover, ColButtonDown, ColText},
        {false, false, true, true, bgPlay, ColButtonDown, ColButtonDown, ColText},
        {false, true, false, false, bgStar, ColButton, ColAccent, ColAccentLight},
        {true, false, false, true, bgPlay, ColAccent, ColAccent, ColWindow},  // no pressed look
        {true, false, true, false, bgText, ColAccentLight, ColAccentLight, ColWindow},
        {false, true, true, true, bgRecord, ColRedDark, ColRed, ColAccentLight},
        {false, false, false, false, bgRecord, ColButton, ColButtonDown, ColText},
    };
    for (const Case& c : cases) {
        TKlangButton b;
        b.Accent = c.accent;
        b.SetActive(c.active);
        b.SetGlyph(c.glyph);
        if (c.hover) b.MouseEnter();
        if (c.pressed) b.MouseDown(1, 1, 1);
        TColor face, border, glyph;
        b.StateColours(face, border, glyph);
        EXPECT_EQ(face, c.face) << c.accent << c.active << c.hover << c.pressed << c.glyph;
        EXPECT_EQ(border, c.border);
        EXPECT_EQ(glyph, c.glyphColour);
    }
}

TEST_F(ControlsTest, RecordButtonPaintsRedDiscOnDarkRedFaceWhenActive) {
    TKlangButton b;
    b.SetBounds(48, 48);
    b.SetGlyph(bgRecord);
    EXPECT_EQ(PixelOf(b, 24, 24), ColRed);
    EXPECT_EQ(PixelOf(b, 6, 24), ColButton);
    b.SetActive(true);
    EXPECT_EQ(PixelOf(b, 24, 24), ColRed);
    EXPECT_EQ(PixelOf(b, 6, 24), ColRedDark);
}

TEST_F(ControlsTest, SliderClampsAndFiresOnChangeOnlyOnRealChange) {
    TKlangSlider s;
    int changes = 0;
    s.OnChange = [&] { ++changes; };
    EXPECT_EQ(s.Position(), 80);
    s.SetPosition(-5);
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(250);
    EXPECT_EQ(s.Position(), 100);
    s.SetPosition(100);
    EXPECT_EQ(changes, 2);
}

TEST_F(ControlsTest, SliderDragFiresChangesThenOneRelease) {
    TKlangSlider s;
    s.Place(Fixed, 0, 0, Scale96(200), Scale96(24));
    ShowAndWait(s.Widget());
    std::vector<std::string> log;
    s.OnChange = [&] { log.push_back("change " + std::to_string(s.Position())); };
    s.OnRelease = [&] { log.push_back("release"); };
    GtkWidget* w = s.Widget();
    const int m = Scale96(8), usable = Scale96(200) - 2 * m;

    SendButton(w, GDK_BUTTON_PRESS, 3, m, 5);  // right button: nothing
    EXPECT_FALSE(s.Dragging());
    SendButton(w, GDK_BUTTON_PRESS, 1, m, 5);
    EXPECT_TRUE(s.Dragging());
    SendMotion(w, m + usable / 2, 5);
    SendMotion(w, m + usable * 3, 5);  // beyond the end: clamps
    SendButton(w, GDK_BUTTON_RELEASE, 1, m + usable * 3, 5);
    EXPECT_FALSE(s.Dragging());
    SendMotion(w, m, 5);  // not dragging any more
    EXPECT_EQ(log, (std::vector<std::string>{"change 0", "change 50", "change 100", "release"}));
}

TEST_F(ControlsTest, TimerTicksUntilDisabledFromItsOwnHandler) {
    int ticks = 0;
    TTimer* self = nullptr;
    TTimer timer(5, [&] {
        if (++ticks == 3) self->SetEnabled(false);
    }, true);
    self = &timer;
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (timer.Enabled() && g_get_monotonic_time() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(ticks, 3);
}

}  // namespace
