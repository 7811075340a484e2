// The current file's line and the archiver's command line.
#include "ui/shown_text.h"

#include "messages/catalog.h"
#include "messages/format.h"
#include "platform/platform.h"

namespace {

int lengthOf(const char* text) {
    int n = 0;
    while (text[n])
        n++;
    return n;
}

}  // namespace

void fitFileText(const char* name, int width, MeasureText measure, void* context,
                 char* text, size_t capacity) {
    formatText(text, capacity, getMessage(MsgUnzipping), name);
    if (measure(text, lengthOf(text), context) <= width)
        return;

    // The line without the name, then "..." and the shortest tail of the
    // name that still fits: found by halving over the name's character
    // starts (the width grows with the tail).
    const char Ellipsis[] = "...";
    uint16_t starts[520];
    int count = 0;
    for (const char* p = name; *p && count < 520; p = platformNextChar(p))
        starts[count++] = static_cast<uint16_t>(p - name);
    size_t head = formatText(text, capacity, getMessage(MsgUnzipping), "");
    int low = 0, high = count;        // high: the empty tail, which fits or nothing does
    while (low < high) {
        int middle = (low + high) / 2;
        text[head] = '\0';
        appendText(text, capacity, Ellipsis);
        appendText(text, capacity, name + starts[middle]);
        if (measure(text, lengthOf(text), context) <= width)
            high = middle;
        else
            low = middle + 1;
    }
    text[head] = '\0';
    appendText(text, capacity, Ellipsis);
    if (high < count)
        appendText(text, capacity, name + starts[high]);
}

bool composeArchiverCommand(const char* registered, const char* filePath, char* command,
                            size_t capacity) {
    const char* program = registered;
    while (*program == ' ')
        program++;
    const char* end;
    if (*program == '"') {
        end = program + 1;
        while (*end && *end != '"')
            end++;
        if (*end != '"' || end == program + 1)
            return false;               // no closing quote, or "" names nothing
        end++;
    } else {
        end = program;
        while (*end && *end != ' ')
            end++;
        if (end == program)
            return false;
    }
    size_t programLength = static_cast<size_t>(end - program);
    size_t pathLength = static_cast<size_t>(lengthOf(filePath));
    if (programLength + 4 + pathLength > capacity)   // blank, two quotes, terminator
        return false;
    size_t n = 0;
    for (const char* p = program; p < end; p++)
        command[n++] = *p;
    command[n] = '\0';
    formatText(command + n, capacity - n, " \"%s\"", filePath);
    return true;
}
