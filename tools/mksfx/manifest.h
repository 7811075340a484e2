// The elevation the finished file's manifest asks Windows for.
#pragma once

#include <vector>

#include "rsrc_tree.h"

// Sets the level attribute of the requestedExecutionLevel element of the
// stub's manifest to requireAdministrator. Refuses (fail) a stub without
// such a manifest; stubPath names it.
void raiseExecutionLevel(std::vector<Resource>& resources, const char* stubPath);
