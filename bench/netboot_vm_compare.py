#!/usr/bin/env python3
"""The real netboot in QEMU against the floor the machine sets (by hand, as
root; never in CI).

One round boots two virtual machines the same way (iPXE over the same
network namespace, same kernel, same QEMU settings, TCG unless ACCEL=kvm):

  boot image   scripts/boot-image's initramfs; zorvmain runs the demo
               product (partition, restore the depot's image, "installed",
               log upload) and asks for the reboot
  floor        a busybox-only initramfs with the same kernel modules whose
               /init takes a DHCP address, fetches one file over HTTP and
               powers off

Timed from QEMU's start: to the first request the service received (for the
floor: the file fetched) and to the shutdown request (for the floor: the
power-off). The sides alternate round by round. Also prints the sizes of
both images and the peak RSS of zorvmain in the guest (VmHWM, read by the
image's shutdown command while zorvmain waits for it).

  bench/netboot_vm_compare.py [--build-dir build] [--rounds 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "vm"))
import vmrun  # noqa: E402

FLOOR_INIT = """#!/bin/sh
PATH=/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
echo "zorv-boot: init started"
while read -r m; do modprobe "$m" 2>/dev/null; done </etc/modules
ip link set lo up
for i in $(seq 1 50); do [ -e /sys/class/net/eth0 ] && break; sleep 0.1; done
ip link set eth0 up
udhcpc -i eth0 -t 10 -T 2 -A 2 -n -q -s /etc/udhcpc/default.script >/dev/null 2>&1
wget -q -O /tmp/fetched http://192.0.2.1/site.cpio && echo "zorv-boot: fetched $(wc -c </tmp/fetched) bytes"
echo "zorv-boot: shutdown -h now"
poweroff -f
"""


def floor_initrd(image_dir, work):
    """The boot image's busybox, modules and DHCP script, nothing else."""
    full = f"{work}/full"
    root = f"{work}/floor"
    os.makedirs(full)
    with open(f"{image_dir}/initrd.gz", "rb") as f:
        subprocess.run("gzip -dc | cpio -id --quiet", shell=True, stdin=f, cwd=full, check=True)
    for d in ("usr/bin", "usr/lib", "etc/udhcpc", "proc", "sys", "dev", "tmp"):
        os.makedirs(f"{root}/{d}", exist_ok=True)
    for d in ("bin", "sbin", "lib"):
        os.symlink(f"usr/{d.replace('sbin', 'bin')}", f"{root}/{d}")
    shutil.copy(f"{full}/usr/bin/busybox", f"{root}/usr/bin/busybox")
    for name in subprocess.run([f"{root}/usr/bin/busybox", "--list"], capture_output=True,
                               text=True, check=True).stdout.split():
        if name != "busybox":
            os.symlink("busybox", f"{root}/usr/bin/{name}")
    shutil.copytree(f"{full}/usr/lib/modules", f"{root}/usr/lib/modules", symlinks=True)
    shutil.copy(f"{full}/etc/modules", f"{root}/etc/modules")
    shutil.copy(f"{full}/etc/udhcpc/default.script", f"{root}/etc/udhcpc/default.script")
    with open(f"{root}/init", "w") as f:
        f.write(FLOOR_INIT)
    os.chmod(f"{root}/init", 0o755)
    shutil.rmtree(full)
    out = f"{work}/floor.gz"
    subprocess.run(f"find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -6 > {out}",
                   shell=True, cwd=root, check=True)
    shutil.rmtree(root)
    return out


def unpacked_size(initrd):
    out = subprocess.run(f"gzip -dc {initrd} | wc -c", shell=True, capture_output=True, text=True, check=True)
    return int(out.stdout)


def stats(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return (f"min {min(values):6.1f} s  median {statistics.median(values):6.1f} s  "
            f"max {max(values):6.1f} s  (n={len(values)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--firmware", choices=["bios", "uefi"], default="bios")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    image_dir = f"{build}/boot-image"
    if not os.path.exists(f"{image_dir}/initrd.gz"):
        sys.exit("no boot image: run scripts/boot-image first")
    os.makedirs(f"{build}/vm-runs", exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-", dir=f"{build}/vm-runs")
    try:
        floor = floor_initrd(image_dir, work)
        results = {"image": {"first": [], "shutdown": [], "rss": []}, "floor": {"first": [], "shutdown": []}}
        for n in range(args.rounds):
            for side in ("image", "floor"):
                vm = vmrun.VmRun(build, firmware=args.firmware,
                                 initrd=None if side == "image" else floor)
                try:
                    vm.run()
                    r = results[side]
                    if side == "image":
                        ok = vm.restored_fs_check() is None
                        r["first"].append(vm.first_call_time())
                        r["shutdown"].append(vm.marker("zorv-boot: shutdown -r now"))
                        hwm = next((line.split()[-2] for _, line in vm.serial if "VmHWM" in line), None)
                        r["rss"].append(int(hwm) if hwm else None)
                    else:
                        ok = vm.marker("zorv-boot: fetched") is not None
                        r["first"].append(vm.marker("zorv-boot: fetched"))
                        r["shutdown"].append(vm.marker("zorv-boot: shutdown -h now"))
                    print(f"round {n + 1} {side:5}: first request {r['first'][-1]}, "
                          f"shutdown {r['shutdown'][-1]}, {'ok' if ok else 'FAILED'}", flush=True)
                finally:
                    vm.cleanup()
        print()
        print(f"boot image: initrd.gz {os.path.getsize(f'{image_dir}/initrd.gz') / 1e6:.1f} MB "
              f"(unpacked {unpacked_size(f'{image_dir}/initrd.gz') / 1e6:.1f} MB), "
              f"vmlinuz {os.path.getsize(f'{image_dir}/vmlinuz') / 1e6:.1f} MB")
        print(f"floor:      initrd {os.path.getsize(floor) / 1e6:.1f} MB "
              f"(unpacked {unpacked_size(floor) / 1e6:.1f} MB)")
        print(f"QEMU start -> first service call   boot image: {stats(results['image']['first'])}")
        print(f"QEMU start -> file fetched         floor:      {stats(results['floor']['first'])}")
        print(f"QEMU start -> shutdown request     boot image: {stats(results['image']['shutdown'])}")
        print(f"QEMU start -> power-off            floor:      {stats(results['floor']['shutdown'])}")
        rss = [v for v in results["image"]["rss"] if v]
        if rss:
            print(f"zorvmain peak RSS (VmHWM) in the guest: min {min(rss)} kB, median "
                  f"{statistics.median(rss):.0f} kB, max {max(rss)} kB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
