#include "manifest.h"

#include <string>

static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Sets an attribute's value in the manifest's first element of that name;
// false when there is no such element or attribute.
static bool setAttribute(Bytes& manifest, const char* element, const char* attribute,
                         const std::string& value) {
    std::string text(manifest.begin(), manifest.end());
    size_t start = text.find(std::string("<") + element);
    if (start == std::string::npos)
        return false;
    size_t end = text.find('>', start);
    size_t length = std::string(attribute).size();
    for (size_t at = text.find(attribute, start); at < end; at = text.find(attribute, at + 1)) {
        if (!isSpace(text[at - 1]))
            continue;
        size_t i = at + length;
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
        text.replace(i + 1, close - i - 1, value);
        manifest.assign(text.begin(), text.end());
        return true;
    }
    return false;
}

// Sets the attribute in every manifest of the stub that has it; false when
// none has.
static bool setInManifests(std::vector<Resource>& resources, const char* element,
                           const char* attribute, const std::string& value) {
    bool set = false;
    for (Resource& r : resources)
        if (isOfType(r, RtManifest))
            set = setAttribute(r.data, element, attribute, value) || set;
    return set;
}

void raiseExecutionLevel(std::vector<Resource>& resources, const char* stubPath) {
    if (!setInManifests(resources, "requestedExecutionLevel", "level", "requireAdministrator"))
        fail("--require-admin: %s: the stub has no manifest with a requestedExecutionLevel",
             stubPath);
}

std::string assemblyName(const std::string& product) {
    std::string name;
    for (char c : product) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += c;
        else if (!name.empty() && name.back() != '.')
            name += '.';
    }
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name.empty() ? "Setup" : name;
}

// A stub without a manifest has no identity to carry the wrong name.
void nameAssembly(std::vector<Resource>& resources, const std::string& name) {
    setInManifests(resources, "assemblyIdentity", "name", name);
}
