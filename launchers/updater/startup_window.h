// The updater's start-up window: a "SelvatClass" window that asks the user to wait, drawn
// once; no message loop runs for it, except while the updater waits for a deploy on the
// server (take_messages), so that Windows does not take it for a program that hangs.
#pragma once

#include <windows.h>

namespace selvat::launchers {

extern const char kStartupCaption[];  // "Обновление программы"
extern const char kWaitText[];        // "Подождите..."
constexpr int kStartupWidth = 350;
constexpr int kStartupHeight = 100;
constexpr int kWaitTextX = 5;
constexpr int kWaitTextY = 5;

// Top-left corner for a screen whose full-screen client area is cx by cy.
POINT startup_origin(int cx, int cy);

// The font of the text for a device context of logpixels_y dots per inch vertically.
LOGFONTA wait_font(int logpixels_y);

// The show state the program was started with: STARTUPINFO's when it carries one, else
// SW_SHOWDEFAULT.
int startup_show_state();

// Creates the window (the class must be registered); null when it cannot be made.
HWND create_startup_window(HINSTANCE instance);

// Shows it with show, draws the text once, updates it.
void show_startup_window(HWND window, int show);

// Draws the text (the window's font, at kWaitTextX, kWaitTextY).
void draw_wait_text(HWND window);

// Takes the thread's messages for milliseconds, the window's text drawn again after each
// paint of it.
void take_messages(HWND window, unsigned milliseconds);

}  // namespace selvat::launchers
