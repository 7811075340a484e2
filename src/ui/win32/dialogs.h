// The Win32 dialogs' shared state and entry points.
#pragma once

#include <windows.h>

// The shell's folder browser, resolved at run time; each is null when missing.
// Declared with plain pointers so this header needs no shell headers.
typedef void*(WINAPI* BrowseForFolderFn)(void* browseInfo);
typedef HRESULT(WINAPI* GetMallocFn)(void** allocator);
typedef BOOL(WINAPI* GetPathFromIdListFn)(const void* idList, char* path);

extern HFONT DbcsDialogFont;
extern BrowseForFolderFn pSHBrowseForFolder;
extern GetMallocFn pSHGetMalloc;
extern GetPathFromIdListFn pSHGetPathFromIDList;
