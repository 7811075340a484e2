#include "manifest.h"

#include <string>

static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Sets the level attribute of the manifest's requestedExecutionLevel
// element to requireAdministrator; false when there is none.
static bool requireAdministrator(Bytes& manifest) {
    std::string text(manifest.begin(), manifest.end());
    size_t element = text.find("<requestedExecutionLevel");
    if (element == std::string::npos)
        return false;
    size_t end = text.find('>', element);
    for (size_t at = text.find("level", element); at < end; at = text.find("level", at + 1)) {
        if (!isSpace(text[at - 1]))
            continue;
        size_t i = at + 5;
        while (i < end && isSpace(text[i]))
            i++;
        if (i >= end || text[i] != '=')
            continue;
        i++;
        while (i < end && isSpace(text[i]))
            i++;
        if (i >= end || (text[i] != '"' && text[i] != '\''))
            return false;
        size_t close = text.find(text[i], i + 1);
        if (close >= end)
            return false;
        text.replace(i + 1, close - i - 1, "requireAdministrator");
        manifest.assign(text.begin(), text.end());
        return true;
    }
    return false;
}

void raiseExecutionLevel(std::vector<Resource>& resources, const char* stubPath) {
    bool raised = false;
    for (Resource& r : resources)
        if (isOfType(r, RtManifest))
            raised = requireAdministrator(r.data) || raised;
    if (!raised)
        fail("--require-admin: %s: the stub has no manifest with a requestedExecutionLevel",
             stubPath);
}
