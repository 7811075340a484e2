// The password step of the Unzip command. Until the password dialog is in
// place every run goes on; an encrypted entry then stops the run with
// "No password specified".
#include "ui/win32/dialogs.h"

int askPassword(HWND) {
    return 1;
}
