// What start-up asks of the user interface (what a run asks of it is in
// extract/progress.h). The Win32 stub implements
// these with its dialogs (ui/*.cpp); the Linux front end with the terminal.
#pragma once

#include <stdint.h>

// Start-up: the dialog font for double-byte code pages, cursors, the meter
// class, and the main dialog run modally (returns when it has ended).
void prepareInterface();
void registerMeterClass();
void runMainDialog();
// The licence page (LicenseText): true when the user accepted it.
bool acceptLicense();
void releaseInterface();
// The password of an encrypted archive when no main dialog is shown; false
// when the user cancelled.
bool askPasswordWithoutDialog();
