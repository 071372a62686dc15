#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/<target>/ from the shapes of the
fixtures and test inputs (run again after changing it; the files are
committed)."""
import os
import struct
import sys

top = os.path.dirname(os.path.abspath(__file__))
SEP = b"\x01"


def fis(slots, end=True):
    out = b""
    for name, base, size, length in slots:
        slot = name.encode().ljust(16, b"\0")
        slot += struct.pack("<IIIII", base, 0, size, 0, length)
        slot = slot.ljust(248, b"\0") + struct.pack("<II", 0, 0)
        out += slot
    if end:
        out += b"\xff" * 256
    return out


LAYOUT = [("RedBoot", 0x000000, 0x040000, 0x030000), ("zImage", 0x040000, 0x200000, 0x1F0000),
          ("rd.gz", 0x240000, 0x400000, 0x300000), ("vendor", 0x640000, 0x010000, 0x000100),
          ("RedBoot Config", 0x650000, 0x010000, 0x1000), ("FIS directory", 0x660000, 0x010000, 0x1000)]

VERSION = b'majorversion="7"\nminorversion="2"\nbuildphase="GM"\nbuildnumber="64570"\n' \
          b'smallfixnumber="0"\nproductversion="7.2"\nunique="nxm_ns920+"\n'
VORLINFO = b'upnpmodelname="NS920+"\nsupport_emmc_boot="no"\n# comment=x\n;other=y\n' \
           b'support_dual_head = "yes" \nsupport_disk_compatibility=yes\n'
SECTIONS = b'[global]\nkey=1\n[ share one ]\nkey = "two"\n[broken\nkey=3'
STRINGS = b'[upgrade]\nver_too_old="The system version %s is too old; update to %s first."\n' \
          b'lun_space="Volume %s needs %s MB free."\npercent="100%% done %s %n %x"\n'

DB = (b'{"disk_compatbility_info":{"HDX4000":{"FW01":{"nxm_ver":["100","200"],'
      b'"compatibility_interval":[{"compatibility":"not_support"},{"compatibility":"support"},'
      b'{"compatibility":"unverified"}]},"default":{"nxm_ver":[],"compatibility_interval":'
      b'[{"compatibility":"support"}]}},"WD40EFRX*":{"default":{"nxm_ver":["64000.0"],'
      b'"compatibility_interval":[{"compatibility":"support"},{"compatibility":"not_support"}]}}}}')

# Tags that do not read as numbers, or cannot be fetched, amid readable ones.
DB_UNREADABLE_TAGS = (b'{"disk_compatbility_info":{"HDX4000":{"default":{"nxm_ver":["abc","100",null,'
                      b'150,"200",""],"compatibility_interval":[{"compatibility":"support"},'
                      b'{"compatibility":"unverified"},{"compatibility":"not_support"},{},'
                      b'{"compatibility":"support"},{"compatibility":"unverified"},'
                      b'{"compatibility":"not_support"}]}}}}')

MOUNTS = (b"/dev/md0 / ext4 rw,relatime,data=ordered 0 0\n"
          b"proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
          b"/dev/mapper/cachedev_0 /volume1 btrfs rw,relatime 0 0\n"
          b"/dev/sdq1 /volumeUSB1/usbshare vfat ro,relatime 0 0\n"
          b"none /volume2/@appstore aufs rw 0 0\n"
          b"/dev/md3 /volume3 ext4 rw 0 0\n"
          b"/dev/md4 /mnt/with\\040blank ext4 ro 0 0\n")
VOLTAB = (b"/dev/mapper/cachedev_0 /volume1 normal none loc-internal cnr-internal\n"
          b"/dev/md3 /volume3 crashed building loc-eunit cnr-eunit\n"
          b"/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb other\n"
          b"/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-cross\n"
          b"short row\n\n  \n/dev/x /volume9 normal none loc-moon other\n")

def cksum(data):
    crc = 0
    def add(b):
        nonlocal crc
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    for b in data:
        add(b)
    n = len(data)
    while n:
        add(n & 0xFF)
        n >>= 8
    return (~crc) & 0xFFFFFFFF


# The files fuzz_cksum_list.cpp puts in its patch directory.
CKSUM_FILES = {"hda1.tgz": b"\x1f\x8b\x08\x00payload", "VERSION": b'majorversion="7"\n',
               "name with blanks": b"", "-n": b"a file named like an option\n"}


def cksum_line(name, crc_delta=0, tab=False):
    data = CKSUM_FILES[name]
    sep = b"\t" if tab else b" "
    return b"%d" % (cksum(data) + crc_delta) + sep + b"%d" % len(data) + sep + name.encode() + b"\n"


PATCH_VERSION = VERSION + b'extractsize="1048576"\npackageextractsize="2048"\n' \
    b'indexdbextractsize="0"\nvorlhdpackimgextractsize="12"\n'
SYS_VERSION = b'majorversion="7"\nminorversion="1"\nbuildphase="3"\nbuildnumber="42962"\n' \
    b'productversion="7.1.1"\n'
SYS_INFO = b'unique="nxm_ns920+"\nos_name="NXM"\n'

seeds = {
    "fuzz_key_value": [
        b"buildnumber" + SEP + b"64571" + SEP + VERSION,
        b"support_dual_head" + SEP + b"no" + SEP + VORLINFO,
        b"key" + SEP + b"a b" + SEP + SECTIONS,
        b"missing" + SEP + b"v" + SEP + b"no final newline=1",
        b"#key" + SEP + b"x" + SEP + b"#key=x\nkey=\"\"\nkey=2\n",
    ],
    "fuzz_sz_list": [
        bytes(range(256)),
        b"alpha\\beta\\gamma\\" * 8 + bytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]) * 6,
        b"b\\a\\c\\a\\" * 10 + b"\x01\x00" * 20,
        b"WD40EFRX,ST4000NM0035, HDX4000\\,\\" * 4 + bytes([9, 7, 8, 5]) * 10 + b"\x02",
    ],
    "fuzz_str_match": [
        b"WD40EFRX*" + SEP + b"wd40efrx-68n32n0" + SEP + b"\x03",
        b"ST[0-9]*NM00?5" + SEP + b"ST4000NM0035" + SEP + b"\x03",
        b"[!a-c]x\\*[]]" + SEP + b"dx*]" + SEP + b"\x03",
        b"HDX4000" + SEP + b"hdx4000" + SEP + b"\x02",
        b"a*b*c*[" + SEP + b"aXbYc[" + SEP + b"\x01",
    ],
    "fuzz_volume_table": [
        b"\x00" + SEP + b"\x00\x00" + SEP + MOUNTS + SEP + VOLTAB,
        b"\x00\x01\x02" + SEP + b"\x01\x0f" + SEP + MOUNTS + SEP + VOLTAB,
        b"\x03" + SEP + b"\x03\x04" + SEP + MOUNTS + SEP + VOLTAB,
    ],
    "fuzz_proc_mounts": [
        b"/volume" + SEP + b"\x01" + SEP + MOUNTS,
        b"" + SEP + b"\x02" + SEP + MOUNTS,
        b"/volumeUSB" + SEP + b"\x00" + SEP + b"# comment\n\n" + MOUNTS,
    ],
    "fuzz_volume_path": [b"/volume1", b"/volume12/share", b"/volumeUSB1/usbshare", b"/volumeX3",
                         b"/volumeSATA2/x", b"/volumeGluster1", b"/volume", b"/volume1x", b"/mnt",
                         b"/volume99999999999/x", b"/volumeUSB-3"],
    "fuzz_servicecfg": [
        b'{"auto_start":"yes","type":"package"}' + SEP + b'{"stop_reasons":["nxm-upgrade"],"pause":"yes"}'
        + SEP + b'{"pause":"no"}' + SEP + b"\x07" + SEP + b"nxm-upgrade\nuser",
        b'{"auto_start":"no"}' + SEP + b"[1,2]" + SEP + b"not json" + SEP + b"\x06" + SEP + b"",
        b'{"auto_start":"pause","x":null}' + SEP + b"{}" + SEP + b"" + SEP + b"\x02" + SEP + b"a\nb\nc",
        b'{"auto_start":"yes"}' + SEP + b'{"stop_reasons":"x"}' + SEP + b"" + SEP + b"\x02" + SEP + b"r",
    ],
    "fuzz_popen_mode": [b"r", b"w", b"rB", b"rE", b"re", b"wp", b"rw", b"x", b"rBEep"],
    "fuzz_fis_plan": [
        b"\x01\x00" + b"\x01\x01\x00\x00\x10\x00\x00" * 5 + SEP + fis(LAYOUT),
        b"\x01\x01" + b"\x01\x01\x01\x00\x00\x40\x00\x00\x00\x00\x00" * 5 + SEP + fis(LAYOUT),
        b"\x00" * 8 + SEP + fis(LAYOUT[:3] + LAYOUT[5:]),
        b"\x01\x00" + SEP + fis(LAYOUT, end=False),
        b"\x01\x00" + SEP + fis([("RedBoot", 0, 0x40000, 0), ("zImage", 0x20000, 0x40000, 0)] + LAYOUT[5:]),
    ],
    "fuzz_disk_compat": [
        b"HDX4000  \n" + SEP + b"FW01\n" + SEP + b"\x00\x00\x00\x96\x00\x00\x00\x00\x01" + SEP + DB,
        b"WD40EFRX-68N32N0\n" + SEP + b"82.00A82\n" + SEP + b"\x01\x00\x00\x00\x00\xfa\x00\x00\x01"
        + SEP + DB,
        b"HDX4000\n" + SEP + b"FW09\n" + SEP + b"" + SEP + b'{"disk_compatbility_info":[]}',
        b"   \n" + SEP + b"\n" + SEP + b"" + SEP + b"{",
        b"HDX4000\n" + SEP + b"FW01\n" + SEP + b"\x00\x00\x00\x96\x00\x00\x00\x00\x01" + SEP
        + DB_UNREADABLE_TAGS,
    ],
    "fuzz_drive_db_diff": [
        b"HDX4000" + SEP + b"FW01" + SEP + b"150.0" + SEP + DB,
        b"WD40EFRX-68N32N0" + SEP + b"82.00A82" + SEP + b"64000.5" + SEP + DB,
        # the lenient forms of the reading: comments, quotes, literals, commas, data after the root
        b"HDX" + SEP + b"FW" + SEP + b"150.0" + SEP
        + b"/* head **/ */ // line\n{'disk_compatbility_info' : {\"HDX\":{'FW':{\"nxm_ver\":['100',\"2\\u0030\\u00300\",],"
        + b"'compatibility_interval':[{'compatibility':'support'},{'compatibility':\"not_support\"},"
        + b"{\"compatibility\":NULL,},],\"x\":[TRUE,False,NaN,-Infinity,infinity,1.,-.5,1e+,0012,1.-,-0]},}}}"
        + b" trailing /* no end",
        b"A" + SEP + b"B" + SEP + b"1.0" + SEP
        + b'{"disk_compatbility_info":{"A":{"B":1},"A\\u0000x":{"default":{"nxm_ver":[],'
        + b'"compatibility_interval":[{"compatibility":"\\ud800\\u0041support"}]}},"A":{"B":{"nxm_ver":["1"],'
        + b'"compatibility_interval":[{"compatibility":"support\\u0000x"},{"compatibility":"\\uD83D\\uDE00"}]}}}}'
        + b"\0garbage",
        b"M*" + SEP + b"F" + SEP + b"5.5" + SEP
        + b'{"disk_compatbility_info":{"M*":{"F":{"nxm_ver":["x","3"],"compatibility_interval":'
        + b'[{"compatibility":"support"},{},{"compatibility":"unverified"}]}}},"disk_compatbility_info":'
        + b'{"M*":{"default":[[[[[[[[[[[[]]]]]]]]]]]]}}}',
        b"M" + SEP + b"F" + SEP + b"1.0" + SEP + b'{"disk_compatbility_info":{"M":' + b"[" * 14 + b"]" * 14 + b"}}",
        b"M" + SEP + b"F" + SEP + b"1.0" + SEP + b'{"disk_compatbility_info":{"M":' + b"[" * 15 + b"]" * 15 + b"}}",
        b"MX" + SEP + b"F" + SEP + b"1.0" + SEP + b'{"disk_compatbility_info":{"M*":nULL,"*":{"F":1}}}',
        b"M" + SEP + b"F" + SEP + b"1.0" + SEP + b'[{"disk_compatbility_info":{"M":{"F":4}}}/*\0',
        b"M" + SEP + b"F" + SEP + b"1.0" + SEP + b'{"disk_compatbility_info":5}',
        b"M" + SEP + b"F" + SEP + b"1.0" + SEP + b'{"disk_compatbility_info":{}} /***/ //\n /',
    ],
    "fuzz_eligibility_text": [
        b"ver_too_old" + SEP + b"7.0\n7.2" + SEP + b"\x02\x80\x80" + SEP + STRINGS,
        b"percent" + SEP + b"%n%x\n%s" + SEP + b"\x01\x10\x80" + SEP + STRINGS,
        b"lun_space" + SEP + b"volume1\n" + SEP + b"\x04\x02\x01" + SEP + STRINGS,
        b"absent" + SEP + b"" + SEP + b"" + SEP + STRINGS,
    ],
    "fuzz_version": [
        PATCH_VERSION + SEP + SYS_VERSION + SEP + SYS_INFO + SEP + b"\x00",
        PATCH_VERSION + SEP + SYS_VERSION.replace(b"42962", b"7000") + SEP + SYS_INFO + SEP + b"\x00",
        PATCH_VERSION + SEP + SYS_VERSION.replace(b"42962", b"64570") + SEP + SYS_INFO + SEP + b"\x02",
        PATCH_VERSION.replace(b'"7"', b'"1"') + SEP + SYS_VERSION + SEP + SYS_INFO + SEP + b"\x01",
        PATCH_VERSION.replace(b"1048576", b"99999999999999999999999") + SEP + SYS_VERSION + SEP
        + b'unique=""\n' + SEP + b"",
    ],
    "fuzz_checksum_line": [
        b"zImage" + SEP + b"3123 1048576 zImage\n4321 2097152 rd.gz\r\n",
        b"rd.gz" + SEP + b"  3123\t1048576  zImage.old\n\t4321 2097152\trd.gz",
        b"vendor" + SEP + b"x 1 vendor\n1 x vendor\n1 2\n99999999999999999999999 5 vendor\n",
        b"zImage" + SEP + b"1 2 " + b"a" * 4100 + b" 9 9 zImage\n",
    ],
    "fuzz_cksum_list": [
        cksum_line("hda1.tgz") + cksum_line("VERSION") + cksum_line("name with blanks", tab=True),
        cksum_line("-n") + b"\r\n  \n" + cksum_line("hda1.tgz"),
        cksum_line("VERSION", crc_delta=1),
        b"1 2 ../etc/passwd\n",
        b"4294967295 0 sub\n",
        b"\n\n",
    ],
}

only = set(sys.argv[1:])
for target, items in seeds.items():
    if only and target not in only:
        continue
    d = os.path.join(top, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name in os.listdir(d):
        if name.startswith("seed-"):
            os.remove(os.path.join(d, name))
    for i, data in enumerate(items):
        with open(os.path.join(d, "seed-%02d" % i), "wb") as f:
            f.write(data)
