// The rules for the names of the files and folders that an archive's
// entries make on Windows, in one place: the stub checks every entry with
// them before it makes anything, and mksfx refuses an archive that breaks
// them when it builds the file, so that the publisher learns of it and not
// the user. Plain functions of the text alone.
//
// A part of a path is the text between two separators (/ or \), given as
// [start, end). utf8 says whether the name is UTF-8 or in an ANSI code page.
#pragma once

// Whether the part is made only of dots and blanks: ".", "..", "...",
// ". .", ".. ", " ". Windows drops the dots and blanks at the end of a
// name, so such a part names the folder it is in or, with two dots or more,
// the one above it. An empty part ("a//b") is not one.
bool isDotsAndBlanksOnly(const char* start, const char* end);

// Whether the part names a device rather than a file: CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, COM and LPT with a superscript 1, 2 or 3,
// CONIN$ or CONOUT$, in any case, also with an extension and with blanks
// before the dot ("nul.txt", "con .txt", "Com1.log"). A superscript digit is
// C2 B9, C2 B2 or C2 B3 in UTF-8, and in a name that is not UTF-8 the byte
// B9, B2 or B3, where code page 1252 has them (in some other code pages
// these bytes are letters, and such a name is refused all the same).
bool isReservedDeviceName(const char* start, const char* end, bool utf8);

// Whether the part holds a character that no Windows name holds: < > : " |
// ? * or a control character (1 to 31). In a name that is not UTF-8, the
// byte after one of 0x81 to 0xFE is not looked at: in the double-byte code
// pages it is the second half of a character (the full-width hyphen of code
// page 932 is 81 7C, and 7C is the code of "|").
bool hasForbiddenCharacter(const char* start, const char* end, bool utf8);

// What is wrong with an entry's name, the first fault from the front.
enum NameFault {
    NameSafe,
    NameEmpty,                // ""
    NameColon,                // a drive letter or a stream, anywhere: "C:x", "a.txt:s"
    NameRooted,               // absolute or UNC with its one leading slash dropped: "//s/x", "/\x"
    NameForbiddenCharacter,   // hasForbiddenCharacter, in a part
    NameDotsAndBlanks,        // isDotsAndBlanksOnly, a part
    NameDevice,               // isReservedDeviceName, a part
};

// Checks a zero-terminated entry name. One leading slash is allowed (it is
// dropped when the name is put under the destination). For a fault in a
// part, [*partStart, *partEnd) is that part; for the others the whole name.
NameFault entryNameFault(const char* name, bool utf8, const char** partStart,
                         const char** partEnd);
