// The finished file's manifest: the elevation it asks Windows for, and the
// name of its assembly.
#pragma once

#include <string>
#include <vector>

#include "rsrc_tree.h"

// Sets the level attribute of the requestedExecutionLevel element of the
// stub's manifest to requireAdministrator. Refuses (fail) a stub without
// such a manifest; stubPath names it.
void raiseExecutionLevel(std::vector<Resource>& resources, const char* stubPath);

// A valid assembly name for a product: its letters and digits, each run of
// other characters one dot ("Widgetron 2.5 Setup": "Widgetron.2.5.Setup");
// "Setup" when nothing is left.
std::string assemblyName(const std::string& product);

// Sets the name attribute of the manifest's assemblyIdentity element, when
// the stub has one.
void nameAssembly(std::vector<Resource>& resources, const std::string& name);
