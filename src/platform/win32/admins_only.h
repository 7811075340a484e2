// The security descriptor of the private folder of an elevated run, in
// self-relative form: no owner or group of its own (the creator's apply),
// and an access list that nothing above it reaches (protected) with two
// entries, each inherited by every file and folder inside:
//   SYSTEM (S-1-5-18)                 all access (FILE_ALL_ACCESS)
//   Administrators (S-1-5-32-544)     all access
// Unelevated programs of the same user may neither look inside nor plant a
// link there. Plain bytes, so that they need no call of Windows 2000 or
// later to build and the unit tests can read them on any host.
#pragma once

#include <stdint.h>

alignas(4) const uint8_t AdminsOnlyDescriptor[] = {
    // revision 1; SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_SELF_RELATIVE
    1, 0, 0x04, 0x90,
    // owner, group, system access list: none; access list at offset 20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
    // the access list: revision 2, 52 bytes, 2 entries
    2, 0, 52, 0, 2, 0, 0, 0,
    // allowed (type 0), OBJECT_INHERIT | CONTAINER_INHERIT, 20 bytes,
    // mask 0x001F01FF, then the identifier: revision 1, 1 part, authority 5, 18
    0, 3, 20, 0, 0xFF, 0x01, 0x1F, 0x00, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
    // the same, 24 bytes, for revision 1, 2 parts, authority 5, 32, 544
    0, 3, 24, 0, 0xFF, 0x01, 0x1F, 0x00, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,
};
