// The finished file's icon: the images of an .ico file as an icon group.
#pragma once

#include <string>
#include <vector>

#include "rsrc_tree.h"

// Replaces the stub's icon group and icon images with every image of the
// .ico file at path. The group keeps the name and language of the stub's
// first group, if it had one. Refuses (fail) a file that is not an icon
// file, holds no images, is cut short or has an image outside the file or
// that is neither a PNG nor a bitmap.
void replaceIcon(std::vector<Resource>& resources, const std::string& path);
