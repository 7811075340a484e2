#include "icons.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

struct IconImage {
    uint8_t width, height, colors;
    uint16_t planes, bitCount;
    Bytes data;
};

// An .ico file (and an icon group) starts with a reserved 0, its type and
// the number of images; a cursor file looks the same with another type.
const uint16_t IconType = 1;
const uint16_t CursorType = 2;
const size_t IconHeaderSize = 6;
const size_t IconEntrySize = 16;
const size_t MaxIconFileSize = 16 * 1024 * 1024;
static const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

static Bytes readIconFile(const std::string& path) {
    const char* name = path.c_str();
    FILE* f = fopen(name, "rb");
    if (!f)
        fail("--icon: cannot open %s: %s", name, strerror(errno));
    Bytes data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && data.size() <= MaxIconFileSize)
        appendBytes(data, buffer, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        fail("--icon: cannot read %s", name);
    if (data.size() > MaxIconFileSize)
        fail("--icon: %s: too big for an icon file (more than %zu bytes)", name, MaxIconFileSize);
    return data;
}

// The images of an .ico file, each checked to lie inside the file and to be
// a PNG or a device-independent bitmap.
static std::vector<IconImage> readIcon(const std::string& path) {
    const char* name = path.c_str();
    Bytes file = readIconFile(path);
    if (file.size() < IconHeaderSize)
        fail("--icon: %s is not an icon file (only %zu bytes)", name, file.size());
    uint16_t reserved = get16(&file[0]), type = get16(&file[2]), count = get16(&file[4]);
    if (reserved == 0 && type == CursorType)
        fail("--icon: %s is a cursor file, not an icon file", name);
    if (reserved != 0 || type != IconType)
        fail("--icon: %s is not an icon file (no icon header)", name);
    if (count == 0)
        fail("--icon: %s holds no images", name);
    size_t directoryEnd = IconHeaderSize + IconEntrySize * count;
    if (directoryEnd > file.size())
        fail("--icon: %s is cut short: its directory of %u images needs %zu bytes, the file has "
             "%zu", name, count, directoryEnd, file.size());

    std::vector<IconImage> images;
    for (unsigned i = 0; i < count; i++) {
        const uint8_t* e = &file[IconHeaderSize + IconEntrySize * i];
        uint32_t length = get32(e + 8), offset = get32(e + 12);
        if (length == 0)
            fail("--icon: %s: image %u is empty", name, i + 1);
        if (offset < directoryEnd || uint64_t(offset) + length > file.size())
            fail("--icon: %s: image %u (%u bytes at offset %u) lies outside the file's image data "
                 "(offsets %zu to %zu)", name, i + 1, length, offset, directoryEnd, file.size());
        IconImage image = {e[0], e[1], e[2], get16(e + 4), get16(e + 6), Bytes()};
        image.data.assign(file.begin() + long(offset), file.begin() + long(offset + length));
        const uint8_t* d = image.data.data();
        bool png = length >= sizeof PngSignature && memcmp(d, PngSignature, sizeof PngSignature) == 0;
        // A bitmap starts with the size of its header: BITMAPINFOHEADER,
        // BITMAPV4HEADER or BITMAPV5HEADER, then one plane.
        uint32_t dibHeader = length >= 16 ? get32(d) : 0;
        bool bitmap = (dibHeader == 40 || dibHeader == 108 || dibHeader == 124) &&
                      dibHeader <= length && get16(d + 12) == 1;
        if (!png && !bitmap)
            fail("--icon: %s: image %u is neither a PNG nor a bitmap", name, i + 1);
        // Windows picks an icon's image by its colour depth: fill in what
        // some icon files leave as zero.
        if (image.planes == 0)
            image.planes = 1;
        if (image.bitCount == 0)
            image.bitCount = png ? 32 : get16(d + 14);
        images.push_back(image);
    }
    return images;
}

// The icon group and its images replace those of the stub. The group keeps
// the name and language of the stub's first group, if it had one.
void replaceIcon(std::vector<Resource>& resources, const std::string& path) {
    std::vector<IconImage> images = readIcon(path);
    ResourceId groupName = numbered(1);
    ResourceId language = numbered(LanguageUsEnglish);
    sortResources(resources);
    for (const Resource& r : resources)
        if (isOfType(r, RtGroupIcon)) {
            groupName = r.name;
            language = r.language;
            break;
        }
    removeResources(resources, RtIcon);
    removeResources(resources, RtGroupIcon);

    Bytes group;
    append16(group, 0);
    append16(group, IconType);
    append16(group, uint16_t(images.size()));
    for (size_t i = 0; i < images.size(); i++) {
        const IconImage& image = images[i];
        uint16_t id = uint16_t(i + 1);
        group.push_back(image.width);
        group.push_back(image.height);
        group.push_back(image.colors);
        group.push_back(0);
        append16(group, image.planes);
        append16(group, image.bitCount);
        append32(group, uint32_t(image.data.size()));
        append16(group, id);
        resources.push_back(Resource{numbered(RtIcon), numbered(id), language, 0, image.data});
    }
    resources.push_back(Resource{numbered(RtGroupIcon), groupName, language, 0, group});
}
