// The strings block that follows the stub: five zero-terminated strings
// (the folder, the program of --run, the introduction, the caption and the
// information text), and the licence of --license after them, written in
// the code page of --codepage. Without --info the information text says in
// words what the file holds and does.
#pragma once

#include "bytes.h"
#include "options.h"
#include "zip.h"

// The block for these options; refuses (fail, naming the option) text the
// code page cannot hold and strings that do not fit.
Bytes stringsBlock(const Options& o, const ZipArchive& archive);
