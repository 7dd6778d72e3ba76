"""EFI variable-store figures as scripts see them."""
import os

import pytest

import zorv


def test_record_derives_sizes_and_text():
    stats = zorv.EFINVRAMStats(1024, 64, 16, 8)
    assert (stats.size_total, stats.size_free, stats.size_available, stats.size_used) == (
        65536, 16384, 8192, 49152)
    assert stats.blocks_used == 48
    assert stats.usage == 0.75
    assert str(stats) == repr(stats) == (
        "EFINVRAMStats(block_size=1024, blocks_total=64, blocks_free=16, blocks_available=8)")
    assert zorv.EFINVRAMStats(4096, 0, 0, 0).usage == 0
    assert zorv.EFINVRAMStats(block_size=1, blocks_total=2, blocks_free=1,
                              blocks_available=1) == zorv.EFINVRAMStats(1, 2, 1, 1)
    assert zorv.zorv_system_version == "4.3.6.0"


@pytest.mark.skipif(os.path.isdir("/sys/firmware/efi/efivars"), reason="machine has efivarfs")
def test_missing_store_is_a_runtime_error():
    with pytest.raises(RuntimeError, match="^EFI variables filesystem not found at "
                                           "/sys/firmware/efi/efivars$"):
        zorv.get_efi_nvram_stats()
