/*
 * Rebuilds the stub's resources only when an option asks for it. The stub's tree is read into one
 * list, each option given edits that list in turn, and the list is then laid out as a new last
 * section.
 */
#include "resources.h"

#include "icons.h"
#include "manifest.h"
#include "rsrc_section.h"
#include "rsrc_tree.h"

bool hasResources(const ResourceOptions& resources) {
    return !resources.icon.empty() || hasVersion(resources.versionStrings) ||
           resources.requireAdmin || !resources.assemblyName.empty();
}

Bytes rewriteResources(const Bytes& stub, const PeImage& image, const ResourceOptions& resources,
                       const std::string& stubPath) {
    const char* path = stubPath.c_str();
    std::vector<Resource> tree = readStubResources(stub, image, path);
    if (!resources.icon.empty())
        replaceIcon(tree, resources.icon);
    if (hasVersion(resources.versionStrings))
        replaceVersion(tree, resources.versionStrings);
    if (resources.requireAdmin)
        raiseExecutionLevel(tree, path);
    if (!resources.assemblyName.empty())
        nameAssembly(tree, resources.assemblyName);
    return placeResources(stub, image, tree, path);
}
