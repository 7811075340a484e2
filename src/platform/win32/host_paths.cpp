// New files by their host path, under Wine.
//
// Wine finds a Windows name on a case-sensitive file system by reading the
// whole folder for a name that differs only in case. For a name that does
// not exist yet (every file a run makes) it reads the folder every time, and
// the run slows as the folder fills. Names in Wine's "\\?\unix" namespace are
// looked up exactly, without that search.
//
// A file may be made there only where no name that differs from it only in
// case can exist: in a folder this run made (it was empty then), while every
// name made in it is remembered. Such a folder is "clean". A name made in it
// that the host may spell or fold otherwise than Windows (not printable
// ASCII, a short-name look-alike with '~', a trailing dot or blank that
// Windows drops, a device name) makes it "mixed": everything in it goes by
// its Windows name again.
//
// Paths are remembered by a 64-bit hash of their upper-cased UTF-16 form.
// A path that is not plainly "X:\folder\...\name" (relative, UNC, with "."
// or ".." or an empty part) could be a remembered one spelt otherwise: once
// such a path is made, the host path is not used again in the run. Nor is it
// once the table is three quarters full, or once a host-path creation failed.
#include "platform/win32/host_paths.h"
#include "platform/win32/win32_platform.h"

#include <stdint.h>
#include <string.h>

namespace {
typedef char*(CDECL* UnixNameFunction)(LPCWSTR);

// Wine's kernel32 translates a Windows name into its host path. Windows has
// no such export, and then nothing here is used. Enabled holds for the run:
// what ends the use of host paths ends it until the next.
UnixNameFunction UnixName;
bool Probed;
bool Enabled;

enum Kind : uint64_t { KindNone = 0, KindFile = 1, KindCleanFolder = 2, KindMixedFolder = 3 };
const uint32_t Slots = 1u << 14;
uint64_t Known[Slots];           // hash with the kind in its two low bits; 0 is empty
uint32_t KnownCount;

const int WideNameSize = 520;
const int HostPathSize = 1024;

// The host path of the last folder a file was made in, "\\?\unix" first.
WCHAR HostFolderName[WideNameSize];
WCHAR HostFolder[HostPathSize];
int HostFolderLength;

bool enabled() {
    if (!Probed) {
        Probed = true;
        UnixName = reinterpret_cast<UnixNameFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        Enabled = UnixName != nullptr;
    }
    return Enabled;
}

bool isSeparator(WCHAR c) { return c == '\\' || c == '/'; }

// A part of a path the host spells exactly as Windows does: without the
// characters Windows refuses and without '~', not ending in a dot or a blank,
// not "." or "..", not a device (CON, NUL, COM1 ...); printable ASCII when
// ascii is set (a name whose case folding no other name can share).
bool plainPart(const WCHAR* part, int length, bool ascii) {
    if (length == 0 || part[length - 1] == '.' || part[length - 1] == ' ')
        return false;
    int stem = length;
    for (int i = 0; i < length; i++) {
        WCHAR c = part[i];
        if (c < 0x20 || c == 0x7F || (ascii && c > 0x7E))
            return false;
        for (const char* bad = ":*?\"<>|~"; *bad; bad++)
            if (c == static_cast<WCHAR>(*bad))
                return false;
        if (c == '.' && stem == length)
            stem = i;
    }
    while (stem > 0 && part[stem - 1] == ' ')
        stem--;
    // The devices, the part being upper-case already: COM# stands for COM1
    // to COM9, LPT# likewise.
    if (stem > 7)
        return true;
    char probe[10] = " ";
    for (int i = 0; i < stem; i++)
        probe[i + 1] = static_cast<char>(part[i]);
    if (stem == 4 && probe[4] >= '1' && probe[4] <= '9')
        probe[4] = '#';
    probe[stem + 1] = ' ';
    probe[stem + 2] = '\0';
    return strstr(" CON PRN AUX NUL COM# LPT# CONIN$ CONOUT$ ", probe) == nullptr;
}

// A path as this run remembers it: upper-cased UTF-16 with backslashes;
// and as written, in UTF-16.
struct FoldedPath {
    WCHAR written[WideNameSize];
    WCHAR text[WideNameSize];
    int length;
    int lastPart;               // where the name after the last separator starts
    bool canonical;             // "X:\" and plain parts only
    bool plainLast;             // the last part is plain
};

bool fold(const char* path, UINT codePage, FoldedPath* folded) {
    int n = MultiByteToWideChar(codePage, 0, path, -1, folded->written, WideNameSize);
    if (n <= 1)
        return false;
    folded->length = n - 1;
    memcpy(folded->text, folded->written, n * sizeof(WCHAR));
    CharUpperBuffW(folded->text, static_cast<DWORD>(folded->length));
    const WCHAR* t = folded->text;
    folded->canonical = folded->length > 3 && t[0] >= 'A' && t[0] <= 'Z' && t[1] == ':' && isSeparator(t[2]);
    folded->plainLast = false;
    int start = 3;
    for (int i = 3; i <= folded->length; i++) {
        if (i < folded->length && !isSeparator(t[i]))
            continue;
        if (i < folded->length)
            folded->text[i] = '\\';
        if (i == folded->length) {
            folded->plainLast = plainPart(t + start, i - start, true);
            folded->lastPart = start;
        } else if (!plainPart(t + start, i - start, false)) {
            folded->canonical = false;
        }
        start = i + 1;
    }
    return true;
}

uint64_t hashOf(const WCHAR* text, int length) {
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < length; i++)
        hash = (hash ^ text[i]) * 1099511628211ull;
    hash &= ~3ull;
    return hash != 0 ? hash : 4;
}

// The slot holding hash, or the empty slot where it would go.
uint64_t* slotOf(uint64_t hash) {
    uint32_t i = static_cast<uint32_t>(hash >> 20) & (Slots - 1);
    while (Known[i] != 0 && (Known[i] & ~3ull) != hash)
        i = (i + 1) & (Slots - 1);
    return &Known[i];
}

Kind kindOf(uint64_t hash) { return static_cast<Kind>(*slotOf(hash) & 3); }

void remember(uint64_t hash, Kind kind) {
    uint64_t* slot = slotOf(hash);
    if (*slot == 0 && ++KnownCount > Slots / 4 * 3) {
        Enabled = false;                // full: what comes next could not be told apart
        return;
    }
    *slot = hash | kind;
}

// Records what this run made at path: a file, or a new (empty) folder.
void noteMade(const char* path, UINT codePage, bool folder) {
    if (!enabled())
        return;
    FoldedPath folded;
    if (!fold(path, codePage, &folded) || !folded.canonical) {
        Enabled = false;
        return;
    }
    uint64_t parent = hashOf(folded.text, folded.lastPart - 1);
    if (kindOf(parent) == KindCleanFolder && !folded.plainLast)
        remember(parent, KindMixedFolder);
    remember(hashOf(folded.text, folded.length), folder ? KindCleanFolder : KindFile);
}

// The folder's host path into HostFolder, kept for the next file.
bool findHostFolder(const WCHAR* folder, int length) {
    if (HostFolderLength > 0 && memcmp(HostFolderName, folder, length * sizeof(WCHAR)) == 0 &&
        HostFolderName[length] == '\0')
        return true;
    HostFolderLength = 0;
    memcpy(HostFolderName, folder, length * sizeof(WCHAR));
    HostFolderName[length] = '\0';
    char* host = UnixName(HostFolderName);
    if (!host)
        return false;
    static const WCHAR prefix[] = L"\\\\?\\unix";
    const int prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    memcpy(HostFolder, prefix, sizeof prefix);
    int n = MultiByteToWideChar(CP_UTF8, 0, host, -1, HostFolder + prefixLength, HostPathSize - prefixLength);
    HeapFree(GetProcessHeap(), 0, host);
    if (n <= 1)
        return false;
    HostFolderLength = prefixLength + n - 1;
    return true;
}
}  // namespace

bool underWine() {
    enabled();
    return UnixName != nullptr;
}

void hostPathsNoteFile(const char* path, UINT codePage) { noteMade(path, codePage, false); }
void hostPathsNoteFolder(const char* path, UINT codePage) { noteMade(path, codePage, true); }

void hostPathsForget() {
    memset(Known, 0, sizeof Known);
    KnownCount = 0;
    HostFolderLength = 0;
    Enabled = UnixName != nullptr;
}

HANDLE hostPathsCreateNew(const char* path, UINT codePage, bool* used) {
    *used = false;
    FoldedPath folded;
    if (!enabled() || !fold(path, codePage, &folded) || !folded.canonical || !folded.plainLast)
        return INVALID_HANDLE_VALUE;
    uint64_t self = hashOf(folded.text, folded.length);
    if (kindOf(hashOf(folded.text, folded.lastPart - 1)) != KindCleanFolder || kindOf(self) != KindNone)
        return INVALID_HANDLE_VALUE;

    // The folder as written (the host keeps the case it was made with), then
    // the name as written: plain ASCII, the same in both namespaces.
    const WCHAR* written = folded.written;
    if (!findHostFolder(written, folded.lastPart - 1)) {
        Enabled = false;
        return INVALID_HANDLE_VALUE;
    }
    int partLength = folded.length - folded.lastPart;
    if (HostFolderLength + 1 + partLength >= HostPathSize)
        return INVALID_HANDLE_VALUE;
    static WCHAR full[HostPathSize];    // static: the stack stays under a page
    memcpy(full, HostFolder, HostFolderLength * sizeof(WCHAR));
    full[HostFolderLength] = '/';
    memcpy(full + HostFolderLength + 1, written + folded.lastPart, (partLength + 1) * sizeof(WCHAR));

    HANDLE created = createFileNamed(full, CREATE_NEW);
    DWORD error = GetLastError();
    if (created != INVALID_HANDLE_VALUE) {
        *used = true;
        remember(self, KindFile);
    } else if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        *used = true;                   // taken: the caller asks about it
    } else {
        // The folder may be gone, or this Wine may not take host paths: the
        // Windows name tells, for this file and the rest of the run.
        Enabled = false;
    }
    return created;
}
