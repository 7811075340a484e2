# The dialog templates, as tables: the build turns them into DLGTEMPLATE
# bytes (tools/respack/respack.py). Coordinates are dialog units.

WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x10000000, 0x00C00000, 0x00080000
WS_CHILD, WS_BORDER, WS_GROUP, WS_TABSTOP = 0x40000000, 0x00800000, 0x00020000, 0x00010000
DS_MODALFRAME, DS_SETFONT, DS_3DLOOK = 0x80, 0x40, 0x4
SS_LEFT, SS_CENTER, SS_NOPREFIX = 0x0, 0x1, 0x80
WS_VSCROLL = 0x00200000
ES_LEFT, ES_MULTILINE, ES_PASSWORD, ES_AUTOVSCROLL, ES_AUTOHSCROLL, ES_READONLY = 0x0, 0x4, 0x20, 0x40, 0x80, 0x800
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX = 0x0, 0x1, 0x3
BUTTON, EDIT, STATIC = 0x80, 0x81, 0x82

CHILD = WS_CHILD | WS_VISIBLE
DIALOG = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK

MAIN_DIALOG = {
    "style": DIALOG, "rect": (94, 23, 230, 118), "title": "",
    "font": (8, "MS Sans Serif"),
    "items": [
        # id   class     text                                   style                                                  x    y    cx   cy
        (101, STATIC, "",                                    CHILD | WS_GROUP | SS_LEFT | SS_NOPREFIX,              6,   6,   162, 24),
        (105, STATIC, "Unzip to &folder: ",                  CHILD | WS_GROUP | SS_LEFT,                            6,   32,  74,  8),
        (106, EDIT,   "",                                    CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 6, 40, 108, 12),
        (115, BUTTON, "&Browse...",                          CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    118, 39,  50,  14),
        (102, BUTTON, "&Overwrite files without prompting",  CHILD | WS_TABSTOP | BS_AUTOCHECKBOX,                  6,   56,  161, 10),
        (111, BUTTON, "",                                    CHILD | WS_TABSTOP | BS_AUTOCHECKBOX,                  6,   70,  166, 10),
        (1,   BUTTON, "&Unzip",                              CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON,                 174, 6,   50,  14),
        (113, BUTTON, "Run &Quobix",                         CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    174, 24,  50,  14),
        (2,   BUTTON, "&Close",                              CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    174, 42,  50,  14),
        (112, BUTTON, "&About",                              CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    174, 60,  50,  14),
        (104, BUTTON, "&Help",                               CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    174, 78,  50,  14),
        (103, STATIC, "",                                    CHILD | WS_GROUP | SS_LEFT | SS_NOPREFIX,              17,  82,  153, 8),
        # The status line names the current file during a run, in the
        # dialog's font and colours, above the bar of the meter.
        (109, STATIC, "",                                    CHILD | WS_GROUP | SS_CENTER | SS_NOPREFIX,            6,   94,  218, 8),
        (201, "meter", "",                                   CHILD | WS_BORDER,                                     6,   104, 218, 8),
    ],
}

PASSWORD_DIALOG = {
    "style": DIALOG, "rect": (71, 71, 186, 76), "title": "Quobix Self-Extractor - Password",
    "font": (8, "MS Sans Serif"),
    "items": [
        (401, STATIC, "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
                                                             CHILD | WS_GROUP | SS_LEFT,                            6,   6,   174, 24),
        (402, EDIT,   "",                                    CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | ES_PASSWORD, 6, 38, 174, 12),
        (1,   BUTTON, "OK",                                  CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON,                 35,  56,  50,  14),
        (2,   BUTTON, "Cancel",                              CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    101, 56,  50,  14),
    ],
}

# The licence page: the text read-only, Decline (IDCANCEL) the default button,
# so that Enter, Escape and the close box all decline.
LICENSE_DIALOG = {
    "style": DIALOG, "rect": (0, 0, 280, 188), "title": "",
    "font": (8, "MS Sans Serif"),
    "items": [
        (301, EDIT,   "",                                    CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                                                                                                                    6,   6,   268, 154),
        (302, BUTTON, "&Accept",                             CHILD | WS_TABSTOP | BS_PUSHBUTTON,                    168, 168, 50,  14),
        (2,   BUTTON, "&Decline",                            CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON,                 224, 168, 50,  14),
    ],
}
