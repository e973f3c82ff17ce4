#!/usr/bin/python3
"""Writes the image archive fixtures next to this script; run it again
after changing it. The archives are small and made byte for byte the same on
every run, so the files in git only change when this script does."""

import gzip
import io
import os
import struct
import subprocess
import tarfile
import tempfile

MTIME = 1700000000
# Large enough that the decompressed archive spans several of the pieces the
# reader hands on, so that damage near the end is met after files were
# written; zeros keep the compressed fixture small.
FILLER = bytes(3 * 1024 * 1024)


def member(name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mtime = MTIME
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.uname = info.gname = "root"
    info.linkname = link
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        return info, io.BytesIO(data)
    if kind in (tarfile.CHRTYPE, tarfile.BLKTYPE):
        info.devmajor, info.devminor = 1, 3
    return info, None


def tar_bytes(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for info, data in members:
            archive.addfile(info, data)
    return out.getvalue()


def gnu_sparse_tar():
    """A root image part with holes, archived as tar -S does: only the data
    is stored, with a map of where it lies. The file ends in a hole."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "root.img.001")
        with open(path, "wb") as image:
            image.truncate(3 * 1024 * 1024)
            image.seek(100)
            image.write(b"start")
            image.seek(2 * 1024 * 1024)
            image.write(b"middle")
        return subprocess.check_output(
            ["tar", "--format=gnu", "--sparse", "--mtime=@%d" % MTIME, "--owner=root:0", "--group=root:0",
             "-cf", "-", "-C", directory, "root.img.001"])


def negative_size_tar():
    """One regular file whose size field, in the base-256 form GNU tar uses
    for large numbers, is negative, followed by the end of the archive."""
    header = bytearray(tar_bytes([member("./root.img.001", data=b"")])[:512])
    header[124:136] = b"\xff" * 12
    header[148:156] = b" " * 8
    checksum = sum(header)
    header[148:156] = b"%06o\0 " % checksum
    return bytes(header) + bytes(1024)


def gz(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


def write(name, data):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "wb") as f:
        f.write(data)


def main():
    mixed = tar_bytes([
        member("./", tarfile.DIRTYPE),
        member("./root.img.001", data=b"root image, part 1\n"),
        member("./home.img.001", data=b"home image, part 1\n"),
        member("./firmware/", tarfile.DIRTYPE),
        member("./firmware/modem.bin", data=b"inside a directory\n"),
        member("./firmware/deep/root.img.002", data=b"deeper still\n"),
        member("./skipped.img", data=b"the caller does not want this one\n"),
        member("./vendor.img", data=b"other image\n"),
        member("kernel.img", data=b"no ./ in front\n"),
        member("./ROOT.IMG.001", data=b"names are case-sensitive\n"),
        member("./filler.img", data=FILLER),
    ])
    write("mixed-top-level.tar.gz", gz(mixed))

    write("links-and-devices.tar.gz", gz(tar_bytes([
        member("./keep.img", data=b"the only regular file\n"),
        member("./root.img.001", tarfile.SYMTYPE, link="/etc/passwd"),
        member("./home.img.001", tarfile.LNKTYPE, link="./keep.img"),
        member("./console", tarfile.CHRTYPE),
        member("./disk", tarfile.BLKTYPE),
        member("./pipe", tarfile.FIFOTYPE),
    ])))

    write("escaping-names.tar.gz", gz(tar_bytes([
        member("../escape.img", data=b"up one\n"),
        member("./../escape.img", data=b"up one, dotted\n"),
        member("../../escape.img", data=b"up two\n"),
        member("/escape.img", data=b"absolute\n"),
        member("root.img.001/../../escape.img", data=b"through a name\n"),
        member("..", data=b"dot dot\n"),
        member(".", data=b"dot\n"),
        member("./safe.img", data=b"stays inside\n"),
    ])))

    write("sparse-image.tar.gz", gz(gnu_sparse_tar()))

    # Two gzip members one after the other form one valid stream.
    half = len(mixed) // 2
    write("concatenated-members.tar.gz", gz(mixed[:half]) + gz(mixed[half:]))

    # The trailer ends in the CRC32 and then the length of the data, both
    # little-endian. Tar writers may pad the archive to a large record size
    # after its end marker; with 2 MiB of it the damaged trailer lies well
    # beyond what the tar reader asks for, so it only shows when the stream
    # is read to its end.
    padded = bytearray(gz(mixed + bytes(2 * 1024 * 1024)))
    crc, length = struct.unpack("<II", padded[-8:])
    write("crc-mismatch.tar.gz", padded[:-8] + struct.pack("<II", crc ^ 0x10, length))
    write("length-mismatch.tar.gz", padded[:-8] + struct.pack("<II", crc, length + 512))

    good = bytearray(gz(mixed))
    write("truncated-gzip.tar.gz", good[:len(good) * 2 // 3])
    write("cut-trailer.tar.gz", good[:-3])
    write("trailing-garbage.tar.gz", good + b"garbage after the trailer")
    # The tar stream itself stops in the middle of the last file's data,
    # yet is compressed faithfully: only the tar reader can tell.
    write("short-tar.tar.gz", gz(mixed[:-(len(FILLER) // 2)]))
    write("not-a-tar.tar.gz", gz(b"plain text, no tar headers\n" * 100))
    write("not-gzip.tar.gz", mixed[:4096])

    # Nothing in these is an image file the install could write.
    write("only-skipped-entries.tar.gz", gz(tar_bytes([
        member("./", tarfile.DIRTYPE),
        member("./firmware/", tarfile.DIRTYPE),
        member("./firmware/root.img.001", data=b"inside a directory\n"),
        member("./root.img.001", tarfile.SYMTYPE, link="/etc/passwd"),
        member("./home.img.001", tarfile.LNKTYPE, link="./firmware/root.img.001"),
        member("./console", tarfile.CHRTYPE),
    ])))
    write("negative-size-then-end.tar.gz", gz(negative_size_tar()))
    write("empty-tar.tar.gz", gz(bytes(1024)))
    # FLG bits 5 to 7 are reserved; gzip and GNU tar refuse a stream that
    # sets any of them. Here the second member sets one.
    reserved = bytearray(gz(mixed[half:]))
    reserved[3] |= 0x20
    write("reserved-gzip-flags.tar.gz", gz(mixed[:half]) + bytes(reserved))
    first = bytearray(gz(mixed))
    first[3] |= 0x80
    write("reserved-gzip-flags-first-member.tar.gz", bytes(first))


if __name__ == "__main__":
    main()
