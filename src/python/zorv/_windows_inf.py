# The enumerations and helpers of the INF reader (zorv.inf).
# Run by src/python/bind_windows_inf.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import collections.abc
import datetime
import enum


class Architecture(str, enum.Enum):
    X86 = "x86"
    X64 = "x64"
    IA64 = "ia64"
    ARM = "arm"
    ARM64 = "arm64"

    @property
    def inf_value(self):
        return "amd64" if self is Architecture.X64 else self.value

    @classmethod
    def from_string(cls, text):
        return cls(_architecture_value(text))

    def __str__(self):
        return self.value


class INFSectionType(str, enum.Enum):
    STRINGS = "strings"
    VERSION = "version"
    MANUFACTURER = "manufacturer"
    DD_INSTALL = "DDInstall"
    DD_INSTALL_HW = "DDInstall.HW"
    SERVICE_INSTALL = "service-install-section"
    EVENT_LOG_INSTALL = "event-log-install"
    ADD_REGISTRY_SECTION = "add-registry-section"
    ADD_INTERFACE_SECTION = "add-interface-section"


class DeviceType(str, enum.Enum):
    ROOT = "ROOT"
    PCI = "PCI"
    USB = "USB"
    HDAUDIO = "HDAUDIO"
    INTELAUDIO = "INTELAUDIO"
    ACPI = "ACPI"
    MONITOR = "Monitor"
    MULTI = "*"


def _utc_date(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
