#!/bin/sh
# initramfs-tools hook of the PE32 test guest: with MODULES=list the initrd
# holds only what qemu's virtio disk and the ext4 root need, which makes it
# minutes faster to build than the default (MODULES=most).
PREREQ=""
prereqs() { echo "$PREREQ"; }
case "$1" in
prereqs)
    prereqs
    exit 0
    ;;
esac
. /usr/share/initramfs-tools/hook-functions
manual_add_modules virtio_pci virtio_blk ext4
force_load virtio_pci
force_load virtio_blk
force_load ext4
