"""Pieces of the netboot flow's namespace that are plain Python.

The flow's C++ code builds the namespace (one dict shared with setup
scripts); this module supplies the objects in it that are best written in
Python. It runs once inside the program's own interpreter.
"""

import importlib as _importlib
import os as _os
import pathlib as _pathlib
import sys as _sys
import warnings as _warnings

import zorv as _zorv

_absent = object()


class FlowLogger:
    """The flow's logger, with the two shims that older setup scripts call."""

    def __init__(self, logger):
        object.__setattr__(self, "_logger", logger)

    def __getattr__(self, name):
        return getattr(self._logger, name)

    def __setattr__(self, name, value):
        setattr(self._logger, name, value)

    def __repr__(self):
        return repr(self._logger)

    def setFileLevel(self, logLevel, object=None):
        _warnings.warn("setFileLevel is deprecated, use logging_config", DeprecationWarning,
                       stacklevel=2)
        _zorv.logging_config(file_level=_zorv.ZORV_LEVEL_TO_LEVEL[logLevel])

    def logException(self, error, logLevel=3):
        _warnings.warn("logException is deprecated, use logger.error with exc_info",
                       DeprecationWarning, stacklevel=2)
        self._logger.log(_zorv.ZORV_LEVEL_TO_LEVEL[logLevel], error, exc_info=error)


class Context:
    """An attribute bag for the data setup scripts pass among themselves, with
    four attributes computed from the flow's state whenever they are read."""

    def __init__(self, namespace):
        object.__setattr__(self, "_namespace", namespace)
        object.__setattr__(self, "_values", {})

    @property
    def script_path(self):
        return _os.path.join(self._namespace["DEPOT_MOUNT"], self._namespace["SCRIPT_PATH"] or "")

    @property
    def depot_script_path(self):
        return "/" + (self._namespace["SCRIPT_PATH"] or "")

    @property
    def pelkin_in(self):
        return self._namespace["PELKIN_IN"]

    @property
    def boot_mode(self):
        return "uefi" if self._namespace["isUEFI"]() else "bios"

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self._values[name] = value

    def __getattr__(self, name):
        # Only reached for names that are no computed attribute.
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._values[name]
        except KeyError:
            raise AttributeError(f"No such attribute in Context: {name!r}") from None


class ScriptMessageObserver(_zorv.MessageObserver):
    """Shows what a setup script sets on `scriptMessageSubject` as lines of the
    UI's current message box."""

    def __init__(self, namespace):
        super().__init__()
        self._namespace = namespace

    def messageChanged(self, subject, message):
        ui = self._namespace.get("ui")
        if ui is not None:
            ui.getMessageBox().addText(f"{message}\n")


def _driver_overrides(ns):
    """The two functions bound under the legacy driver-integration names when
    the feature flag "new_driver_integration" is set: scripts written for the
    legacy integration then use the new one unchanged."""

    def integrateWindowsHardwareDriversOverride(driverSourceDirectory, driverDestinationDirectory,
                                                auditHardwares, messageSubject=None,
                                                srcRepository=None):
        depot = ns.get("depot")
        client = None
        if isinstance(depot, _zorv.FileRepository):
            # The mounted share is the driver source; no depot client needed.
            source = ns["DEPOT_MOUNT"]
        else:
            url = depot._url if depot is not None else ""
            scheme, sep, rest = url.partition("://")
            if not sep or not scheme.lower().startswith("webdav"):
                raise ValueError(f"Invalid depot url '{url}'")
            host, slash, path = rest.partition("/")
            client = _zorv.ServiceClient(
                scheme.lower().replace("webdav", "http") + "://" + host,
                username=ns["clientId"], password=ns["pckey"],
                user_agent="zorv-linux-bootimage/" + _zorv.__version__,
                connect_timeout=30.0, jsonrpc_create_objects=False, jsonrpc_create_methods=False,
                verify=["accept_all"] if _zorv._boot_accepts_any_certificate else None)
            source = "/" + path if slash else "/"
        integrate = ns.get("integrate_windows_drivers") or getattr(_zorv, "integrate_windows_drivers")
        integrate(service=ns["backend"], source=source,
                  destination=_pathlib.Path(driverDestinationDirectory),
                  product_id=ns["productId"], client_id=ns["clientId"],
                  architecture=_zorv.Architecture.X64 if hasattr(_zorv, "Architecture") else "x64",
                  os_version=None, depot=client)
        return None

    def integrateAdditionalWindowsDriversOverride(driverSourceDirectory, driverDestinationDirectory,
                                                  additionalDrivers, messageSubject=None,
                                                  srcRepository=None, auditHardwareOnHosts=None):
        # The new integration has handled additional drivers already.
        return None

    return integrateWindowsHardwareDriversOverride, integrateAdditionalWindowsDriversOverride


# The library names a setup script sees, by group, spelled as scripts already
# use them (typos included: they are part of the interface).
LIBRARY_NAMES = {
    "system layer": """addSystemHook auditHardware configureInterface copy countFiles daemonize
        Distribution execute getActiveConsoleSessionId getActiveSessionId getActiveSessionIds
        getActiveSessionInformation getBlockDeviceBusType getBlockDeviceContollerInfo
        getCountAndSize getDefaultNetworkInterfaceName getDHCPDRestartCommand getDHCPResult
        getDHCPServiceName getDirectorySize getDiskSpaceUsage getEthernetDevices getFQDN
        getHarddisks getHostname getKernelParams getNetworkDeviceConfig getNetworkInterfaces
        getSambaServiceName getServiceNames getSessionInformation getSize getSystemProxySetting
        get_subprocess_environment halt Harddisk hardwareExtendedInventory hardwareInventory hooks
        ifconfig isCentOS isDebian isOpenSUSE isRHEL isSLES isUbuntu isUCS locateDHCPDConfig
        locateDHCPDInit mkdir mount NetworkPerformanceCounter reboot removeSystemHook
        runCommandInSession setLocalSystemTime shutdown SysInfo SystemHook SystemSpecificHook
        terminateProcess umount which cd""",
    "text UI": """UI SnackUI UIFactory MessageBox ProgressBox CopyProgressBox DualProgressBox
        CopyDualProgressBox SnackMessageBox SnackProgressBox SnackCopyProgressBox
        SnackDualProgressBox SnackCopyDualProgressBox encoding SnackScreen GridForm Grid Textbox
        Entry Button Label Listbox CheckboxTree Scale""",
    "general utilities": """BLOWFISH_IV blowfishDecrypt blowfishEncrypt BlowfishError chunk
        compareVersions CryptoError deserialize findFiles findFilesGenerator formatFileSize
        fromJson getfqdn ipAddressInNetwork md5sum objectToBash objectToBeautifiedText objectToHtml
        PickleString RANDOM_DEVICE randomString removeDirectory removeUnit
        replaceSpecialHTMLCharacters toJson UNIT_REGEX generateZorvHostKey
        prepare_proxy_environment Singleton""",
    "subjects and observers": """ChoiceObserver ChoiceSubject ChoiceSubjectProxy MessageObserver
        MessageSubject MessageSubjectProxy ProgressObserver ProgressSubject ProgressSubjectProxy
        Subject SubjectsObserver""",
    "file formats": """File LockableFile TextFile ChangelogFile ConfigFile IniFile InfFile
        PciidsFile UsbidsFile TxtSetupOemFile DHCPDConfFile DHCPDConf_Block DHCPDConf_Comment
        DHCPDConf_Component DHCPDConf_EmptyLine DHCPDConf_GlobalBlock DHCPDConf_Option
        DHCPDConf_Parameter ZsyncFile PackageContentFile requiresParsing create_zsync_file""",
    "depot access": """Repository RepositoryHook FileRepository HTTPRepository WebDAVRepository
        CIFSRepository DepotToLocalDirectorySychronizer FileProgessWrapper SpeedLimiter
        TimeoutHTTPAdapter getFileInfosFromDavXML getRepository""",
    "legacy driver integration": """getOemPnpDriversPath integrateAdditionalWindowsDrivers
        integrateWindowsDrivers integrateWindowsHardwareDrivers integrateWindowsTextmodeDrivers
        searchWindowsDrivers""",
    "Windows installation": """Architecture integrate_windows_drivers get_efi_nvram_stats
        zorv_system_version""",
    # The script environment's error classes plus the three service errors that
    # belong to the same family.
    "errors": """ZorvError BackendAuthenticationError BackendBadValueError
        BackendConfigurationError BackendError BackendIOError BackendMissingDataError
        BackendPermissionDeniedError BackendReferentialIntegrityError BackendTemporaryError
        BackendUnableToConnectError BackendUnaccomplishableError LicenseConfigurationError
        LicenseMissingError RepositoryError ZorvBackupBackendNotFound ZorvBackupFileError
        ZorvBackupFileNotFound ZorvBadRpcError ZorvProductOrderingError ZorvRpcError
        ZorvServiceAuthenticationError ZorvServiceClientCertificateError
        ZorvServiceConnectionError ZorvServiceConnectionRefusedError ZorvServiceTimeoutError
        ZorvServiceVerificationError CanceledException CommandNotFoundException
        ZorvServiceError ZorvServicePermissionError ZorvServiceUnavailableError""",
    "object model": """AuditHardware AuditHardwareOnHost AuditSoftware AuditSoftwareOnClient
        AuditSoftwareToLicensePool BaseObject BoolConfig BoolProductProperty
        ConcurrentSoftwareLicense Config ConfigState Entity Group Host HostGroup LicenseContract
        LicenseOnClient LicensePool LocalbootProduct NetbootProduct Object ObjectToGroup
        OEMSoftwareLicense OBJECT_CLASSES Product ProductDependency ProductGroup ProductOnClient
        ProductOnDepot ProductProperty ProductPropertyState Relationship RetailSoftwareLicense
        SoftwareLicense SoftwareLicenseToLicensePool UnicodeConfig UnicodeProductProperty
        VolumeSoftwareLicense ZorvClient ZorvConfigserver ZorvDepotserver decode_ident
        get_backend_method_prefix get_foreign_id_attributes get_ident_attributes
        get_possible_class_attributes mandatory_constructor_args objects_differ serialize""",
    "coercion": """args forceActionProgress forceActionRequest forceActionRequestList
        forceActionResult forceArchitecture forceArchitectureList forceAuditState forceBool
        forceBoolList forceConfigId forceDict forceDictList forceDomain forceEmailAddress
        forceFilename forceFloat forceFqdn forceGroupId forceGroupIdList forceGroupType
        forceGroupTypeList forceHardwareAddress forceHardwareDeviceId forceHardwareVendorId
        forceHostAddress forceHostId forceHostIdList forceHostname forceInstallationStatus
        forceInt forceIntList forceIPAddress forceIpAddress forceLanguageCode
        forceLanguageCodeList forceLicenseContractId forceLicenseContractIdList
        forceLicensePoolId forceLicensePoolIdList forceList forceNetmask forceNetworkAddress
        forceObjectClass forceObjectClassList forceObjectId forceObjectIdList forceOct
        forcePackageCustomName forcePackageVersion forcePackageVersionList forceProductId
        forceProductIdList forceProductPriority forceProductPropertyId forceProductPropertyType
        forceProductTargetConfiguration forceProductType forceProductVersion
        forceProductVersionList forceRequirementType forceSoftwareLicenseId
        forceSoftwareLicenseIdList forceTime forceUnicode forceUnicodeList forceUnicodeLower
        forceUnicodeLowerList forceUnicodeUpper forceUniqueList forceUnsignedInt forceUrl
        forceZorvHostKey forceZorvTimestamp""",
    "service connection": """ServiceClient ServiceVerificationFlags Messagebus MessagebusListener
        Message Error GeneralErrorMessage ChannelSubscriptionEventMessage JSONRPCRequestMessage
        JSONRPCResponseMessage TerminalMessage TraceRequestMessage TraceResponseMessage timestamp
        process_terminal_message stop_running_terminals""",
    "logging and system facts": """get_logger log_context logging_config secret_filter LOG_DEBUG
        LOG_ERROR LOG_NONE ZORV_LEVEL_TO_LEVEL get_kernel_params get_system_uuid get_domain
        get_network_info zorv_common_version""",
}
LIBRARY_NAMES = {group: names.split() for group, names in LIBRARY_NAMES.items()}

# Names whose library lives under another name in the package.
LIBRARY_ALIASES = {"process_terminal_message": "process_messagebus_message"}

# ---------------------------------------------------------------------------
# NAMES NOT IN THE PACKAGE YET. Every name listed here is absent from the
# namespace today; tests/python/test_script_namespace.py fails as soon as one
# of them appears (or another goes missing), so this table is kept exact.
# Remove a name here once its binding exists.
MISSING_LIBRARY_NAMES = frozenset()
# ---------------------------------------------------------------------------

# Standard modules the flow itself uses, present by name in every namespace;
# scripts import whatever else they need.
STANDARD_MODULES = ("codecs", "datetime", "gettext", "glob", "json", "locale", "os", "platform",
                    "re", "shutil", "signal", "socket", "subprocess", "sys", "tempfile",
                    "threading", "time", "traceback")


def add_library_names(ns):
    """Puts the standard modules and the library's names into `ns`."""
    for module in STANDARD_MODULES:
        ns[module] = _importlib.import_module(module)
    for names in LIBRARY_NAMES.values():
        for name in names:
            value = getattr(_zorv, LIBRARY_ALIASES.get(name, name), _absent)
            if value is not _absent:
                ns[name] = value
    for name in ("BootimageMessagebusListener", "BootimageUIHook"):
        if hasattr(_zorv, name):
            ns[name] = getattr(_zorv, name)
    ns["ScriptMessageObserver"] = ScriptMessageObserver
    ns["Context"] = Context
    ns["context"] = Context(ns)
    for override in _driver_overrides(ns):
        ns[override.__name__] = override


class _MessageBoxWriter:
    """Standard output and error of a setup script while the text UI owns
    the screen: what the script prints goes into the message box, as a
    terminal shows it (a line written without its end is completed by the
    next write), instead of onto the screen under the windows."""

    encoding = "utf-8"
    errors = "replace"

    def __init__(self, ns):
        self._ns = ns

    def write(self, text):
        box = self._ns.get("messageBox")
        if box is not None:
            box.addText(str(text))
        return len(text)

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def flush(self):
        pass

    def isatty(self):
        return False

    def writable(self):
        return True


def before_script(ns, path):
    """What the flow does right before the setup script `path` runs (a
    pre-script gets none of it): under the flag "new_driver_integration" the
    legacy driver-integration names call the new integration, and the
    script's message channel to the message box is set up."""
    if path != ns.get("actionScript"):
        return
    flags = ns.get("feature_flags") or ()
    if "new_driver_integration" in flags:
        ns["logger"].info("New driver integration feature enabled")
        ns["integrateWindowsHardwareDrivers"] = ns["integrateWindowsHardwareDriversOverride"]
        ns["integrateAdditionalWindowsDrivers"] = ns["integrateAdditionalWindowsDriversOverride"]
    observer = ScriptMessageObserver(ns)
    product = ns.get("product") or {}
    subject = _zorv.MessageSubject(id="script", title=product.get("name", "") if isinstance(product, dict) else "")
    subject.attachObserver(observer)
    ns["scriptMessageObserver"] = observer
    ns["scriptMessageSubject"] = subject
    # A UI without a screen size (a script's own stand-in) keeps stdout as it is.
    width = getattr(ns.get("ui"), "getWidth", None)
    if width is not None and width() > 0:
        writer = _MessageBoxWriter(ns)
        _sys.stdout = writer
        _sys.stderr = writer
