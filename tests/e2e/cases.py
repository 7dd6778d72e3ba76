"""The end-to-end cases: one entry per scenario, read by runner.py.

A case says how the program is started and what the machine looks like, and
what must be seen afterwards. Fields (all optional but `name`):

  name        CTest name is "e2e_<name>"
  argv0       name the program is started under (a link to zorvmain)
  args        its arguments
  cmdline     the fake kernel command line
  env         extra environment variables
  version     content of "/version"
  files       {path: text} written into the root before the run (mode 0755)
  efi         None: no "/sys/firmware/efi"; a dict: "/sys/firmware/efi" exists,
              with "efivars": None (no variable store) or a dict
              {"size": tmpfs size, "files": {name: bytes}, "fill": True to fill
              the rest of the store}
  tool_rc     {tool: exit status} for the stand-in tools
  tool_out    {tool: text} printed by the stand-in tools
  tool_scripts {tool: shell text}: a stand-in of its own for the tool (it
              records its call first, as the others do)
  signals     [(tool, signal name)]: when the stand-in tool is running, the
              signal is sent to the program; the tool goes on afterwards
  pauses      [(tool, seconds)]: the stand-in tool waits that long (the screen
              of that moment stays for the terminal to be read)
  terminal    (columns, lines): run inside tmux with a terminal of that size
  keys        [(text, [tmux key names])]: once a screen shows the text, the
              keys are typed (in list order)
  network     None: the case has no network but loopback (and ends with a
              local setup script that does nothing); a dict: a veth pair to a
              service namespace on 192.0.2.0/24 (runner.py ServiceNetwork),
              {"dhcp": True} for an address from dnsmasq, else the static
              "address" (default 192.0.2.10/24) the kernel would have set;
              "trust_test_ca": False leaves the test CA out of the trust store
  serve       {path: text}: files of the service side below "tftp/" (TFTP on
              ports 69 and 1069) or "www/" (HTTP port 80, HTTPS port 443)
  bus         records the stand-in service sends on its message bus once the
              setup script wrote /zorv-e2e/bus-ready ("pause": seconds after)
  expect      what must hold afterwards:
    status      process exit status
    stdout      exact standard output;  stdout_has: substrings
    stderr_has  substrings of standard error; stderr_empty: True
    log_has     substrings of /tmp/log (in this order); log_lacks: substrings
    log_count   {text: number of times /tmp/log holds it}
    log_order   True: log_has must appear in the given order
    calls_has   stand-in calls ("tool<TAB>arg...") that must be there
    calls_lack  tools that must not have been called
    calls_count {call: number of times}
    calls_never_hold  texts in no argument of any stand-in call
    files_has   {path below the case directory: text it holds}; files_lack
    bus_has     patterns each matched by a record the stand-in received
    exitcode    content of /tmp/exitcode (None: the file must not exist)
    marks_absent  files that must not exist in /zorv-e2e afterwards
    screen_has  texts some screen of the run showed; screen_lacks: none did
"""

PCKEY = "0123456789abcdef0123456789abcdef"
EFI_GUID = "8be4df61-93ca-11d2-aa0d-00e098032b8c"



def _efi(size, fill=False, paranoia=False, name=None):
    """A run on a UEFI machine whose variable store is a tmpfs of `size`."""
    return {
        "name": name,
        "cmdline": "hn=client1" + (" efi_no_storage_paranoia" if paranoia else ""),
        "efi": {"efivars": {"size": size, "fill": fill,
                            "files": {f"Boot0000-{EFI_GUID}": 6, f"BootOrder-{EFI_GUID}": 6}}},
    }


# ---- Network identity, pre-scripts, configuration dialog, local scripts and
# the message bus (a veth pair into a service namespace).

NET = {}  # a static address from the kernel command line
PRE_SH = "#!/bin/sh\necho \"pre-script output\"\necho {tag} > /tmp/pre-ran\n"
PRE_PY = ("open('/tmp/pre-ran', 'w').write('{tag} ' + ipaddress + ' ' + str(bool(cmdline)) + '\\n')\n")
SETUP_SH = "#!/bin/sh\necho setup-sh-ran > /tmp/setup-ran\n"
SETUP_PY = ("open('/tmp/setup-ran', 'w').write('setup-py-ran ' + productId + ' ' + product['name'] + '\\n')\n"
            "rebootWanted = True\n")
BUS_PY = """import os, time
import zorv
client = zorv.ServiceClient("https://192.0.2.1:4447", username="pc7.example.org",
                            password="0123456789abcdef0123456789abcdef",
                            ca_cert_file="/zorv-e2e/ca.pem", connect_timeout=10)
client.connect()
listener = zorv.BootimageMessagebusListener(client.messagebus, globals())
client.connect_messagebus()
open("/zorv-e2e/bus-ready", "w").close()
for _ in range(600):
    if os.path.exists("/zorv-e2e/bus-done"):
        break
    time.sleep(0.1)
calls = open("/zorv-e2e/calls").read()
with open("/tmp/bus-script", "w") as f:
    f.write(f"rebootWanted={rebootWanted} shutdownWanted={shutdownWanted} "
            f"reboot-during-script={'shutdown' + chr(9) + '-r' in calls}\\n")
listener.stop()
client.stop()
"""
STATIC = "nodhcp hn=pc7 dn=example.org service=https://192.0.2.1"


def _pre(name, key, url, serve, tag, log_has, ran=True, **extra):
    return {"name": name, "network": dict(NET),
            "cmdline": f"{STATIC} {key}={url} script=/zorv-e2e/noop.sh",
            "files": {"/zorv-e2e/noop.sh": "#!/bin/sh\nexit 0\n", **extra.pop("files", {})},
            "serve": serve, **extra,
            "expect": {"status": 0, "exitcode": "0", "log_has": [f"PreExecute-Script: '{url}' was given.", *log_has],
                       **({"files_has": {"tmp/pre-ran": tag}} if ran else {"files_lack": ["tmp/pre-ran", "tmp/pre-execute-script"]})}}


# ---- What the person at the screen sees, at the smallest screen the program
# takes (40x24) and at the console's 80x25, in English and in German: every
# window whole and between the first root-text line and the help line, help
# lines whole, every text in the screen's language.

SCREEN_SCRIPT = """import time
print("Partitioning the disk ...", end="")
time.sleep(0.5)
print(" done")
messageBox.addText("Next message\\n")
time.sleep(2)
"""
SCREEN_TEXTS = {
    "en": {"config": "Edit configuration", "error": "An error occurred", "connect": "Connection to service",
           "box": "Local script", "label": "Clients hostname:"},
    "de": {"config": "Konfiguration bearbeiten", "error": "Ein Fehler ist aufgetreten",
           "connect": "Verbindung zum Dienst", "box": "Lokales Skript", "label": "Hostname des Clients:"},
}


def _screen_cases():
    for language, texts in SCREEN_TEXTS.items():
        for columns, lines in ((40, 24), (80, 25)):
            size = f"{columns}x{lines}_{language}"
            screens = {"windows_whole": True, "help_lines_whole": True,
                       "root_text": "zorv linux bootimage 20261218",
                       **({"no_english": True} if language == "de" else {})}
            env = {"LANGUAGE": language}
            # A setup script's print() goes into its box, a line written
            # without its end completed by the next write; the box's next
            # line starts at the box's edge.
            yield {"name": f"screen_script_output_{size}", "network": dict(NET), "terminal": (columns, lines),
                   "env": env, "version": "20261218\n", "cmdline": "nodhcp script=/zorv-e2e/setup.py",
                   "files": {"/zorv-e2e/setup.py": SCREEN_SCRIPT},
                   "expect": {"status": 0, "exitcode": "0", "screen_has": [texts["box"], "Partitioning the"],
                              "screen_matches": [r"│ ?Partitioning the disk ?\.\.\. ?done",
                                                 r"│ ?Next message"],
                              **screens}}
            # The configuration dialog, then a long error that is shown
            # whole (wrapped; a longer one scrolls) and answered.
            yield {"name": f"screen_dialogs_and_long_error_{size}", "network": dict(NET),
                   "terminal": (columns, lines), "env": env, "version": "20261218\n",
                   "cmdline": f"{STATIC} ask_conf pckey={PCKEY}",
                   "keys": [(texts["config"], ["F12"]), (texts["connect"], ["F12"])],
                   "expect": {"status": 0, "exitcode": "1",
                              "screen_has": [texts["label"], texts["error"], texts["connect"],
                                             "192.0.2.1:4447"],
                              "screen_lacks": [PCKEY], **screens}}


SCREEN_CASES = list(_screen_cases())

NETWORK_CASES = [
    {"name": "dhcp_lease_from_dnsmasq", "network": {"dhcp": True},
     "cmdline": "service=https://192.0.2.1",
     # No service runs: the run fails connecting after the client id.
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Found leases files: {'eth0': '/var/lib/dhcp/dhclient.eth0.leases'}",
                            "Using first entry from search domains: example.test",
                            "Current network config:",
                            "   device          : eth0",
                            "   ipaddress       : 192.0.2.55",
                            "   netmask         : 255.255.255.0",
                            "   gateway         : 192.0.2.1",
                            "   nameserver      : 192.0.2.1",
                            "   hostname        : client1",
                            "   domain          : example.test",
                            "Using FQDN 'client1.example.test'"],
                "log_order": True,
                "log_lacks": ["No ethernet device configured by DHCP", "Getting values from user"]}},
    {"name": "nodhcp_kernel_addresses", "network": dict(NET), "cmdline": STATIC,
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Found leases files: {}", "DHCP disabled by kernel cmdline",
                            "   device          : eth0", "   ipaddress       : 192.0.2.10",
                            "   gateway         : 192.0.2.1", "   hostname        : pc7",
                            "   domain          : example.org", "Using FQDN 'pc7.example.org'"],
                "log_order": True,
                "log_lacks": ["No ethernet device configured by DHCP", "Getting values from user"]}},
    {"name": "incomplete_configuration_without_screen_fails", "network": dict(NET),
     "cmdline": "nodhcp hn=pc7 dn=example.org",
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Getting values from user", "Configuration incomplete"],
                "calls_has": ["plymouth\tdisplay-message\t--text\tERROR: Configuration incomplete"]}},

    _pre("pre_execute_tftp_program", "pre-execute", "tftp://192.0.2.1/scripts/pre.sh",
         {"tftp/scripts/pre.sh": PRE_SH.format(tag="tftp-69")}, "tftp-69",
         ["Connecting to tftpserver '192.0.2.1:69'",
          "Trying to load 'scripts/pre.sh' to '/tmp/pre-execute-script'"]),
    _pre("pre_script_tftp_port_python", "pre-script", "tftp://192.0.2.1:1069/scripts/pre.py",
         {"tftp/scripts/pre.py": PRE_PY.format(tag="tftp-1069-py")}, "tftp-1069-py 192.0.2.10 True",
         ["Connecting to tftpserver '192.0.2.1:1069'"]),
    _pre("pre_execute_python_name_runs_as_program", "pre-execute", "http://192.0.2.1/pre.py",
         {"www/pre.py": PRE_SH.format(tag="py-name-as-program")}, "py-name-as-program",
         ["Trying to download preExecuteScript Script: 'http://192.0.2.1/pre.py'"]),
    _pre("pre_execute_http_program", "pre-execute", "http://192.0.2.1/pre.sh",
         {"www/pre.sh": PRE_SH.format(tag="http")}, "http",
         ["Trying to download preExecuteScript Script: 'http://192.0.2.1/pre.sh'"]),
    _pre("pre_script_https_python", "pre-script", "https://192.0.2.1/pre.py",
         {"www/pre.py": PRE_PY.format(tag="https-py")}, "https-py 192.0.2.10",
         ["Trying to download preExecuteScript Script: 'https://192.0.2.1/pre.py'"]),
    _pre("pre_execute_https_program", "pre-execute", "https://192.0.2.1/pre.sh",
         {"www/pre.sh": PRE_SH.format(tag="https")}, "https", []),
    # A 404 leaves nothing to run, not even a script of an earlier run.
    _pre("pre_execute_404_runs_nothing", "pre-execute", "http://192.0.2.1/missing.sh", {}, "", 
         ["Failed to fetch pre-script 'http://192.0.2.1/missing.sh': Command '['wget'"], ran=False,
         files={"/tmp/pre-execute-script": "#!/bin/sh\necho stale > /tmp/pre-ran\n"}),
    {**_pre("pre_execute_https_unknown_ca_runs_nothing", "pre-execute", "https://192.0.2.1/pre.sh",
            {"www/pre.sh": PRE_SH.format(tag="https")}, "", ["Failed to fetch pre-script"], ran=False),
     "network": {"trust_test_ca": False}},
    _pre("pre_execute_tftp_one_path_part_refused", "pre-execute", "tftp://192.0.2.1/pre.sh",
         {"tftp/pre.sh": PRE_SH.format(tag="x")}, "",
         ["preExecuteScript: given url is not correct, please check your settings."], ran=False),
    _pre("pre_execute_unsupported_scheme", "pre-execute", "ftp://192.0.2.1/pre.sh", {}, "",
         ["Not Supported pre-execute attribute: 'ftp://192.0.2.1/pre.sh', supported modes are: "
          "tftp://... or http://..."], ran=False),

    # Local setup scripts named on the kernel command line: no dialog, no service.
    {"name": "local_shell_script", "network": dict(NET),
     "cmdline": "nodhcp script=/zorv-e2e/setup.sh", "files": {"/zorv-e2e/setup.sh": SETUP_SH},
     "expect": {"status": 0, "exitcode": "0", "files_has": {"tmp/setup-ran": "setup-sh-ran"},
                "log_has": ["Script execution successful"],
                "log_lacks": ["Getting values from user", "Using FQDN"], "calls_lack": ["shutdown"]}},
    {"name": "local_python_script_wants_reboot", "network": dict(NET),
     "cmdline": "nodhcp script=/zorv-e2e/setup.py", "files": {"/zorv-e2e/setup.py": SETUP_PY},
     "expect": {"status": 0, "exitcode": "0",
                "files_has": {"tmp/setup-ran": "setup-py-ran script Local script"},
                "log_has": ["Script execution successful"], "log_lacks": ["Getting values from user"],
                "calls_count": {"shutdown\t-r\tnow": 1}}},

    # The same on a real terminal: the reboot at the end comes after the UI
    # was closed, and its message-box line must not fail the sequence.
    {"name": "local_python_script_wants_reboot_on_screen", "network": dict(NET), "terminal": (80, 25),
     "cmdline": "nodhcp script=/zorv-e2e/setup.py", "files": {"/zorv-e2e/setup.py": SETUP_PY},
     "expect": {"status": 0, "exitcode": "0", "screen_has": ["Local script"],
                "files_has": {"tmp/setup-ran": "setup-py-ran"},
                "calls_count": {"shutdown\t-r\tnow": 1}}},

    # The configuration dialog on a real terminal: a wrong address is asked
    # again, the service address is normalised and shown.
    {"name": "config_dialog_normalises_the_service_address", "network": dict(NET),
     "terminal": (80, 25), "cmdline": f"nodhcp hn=pc7 dn=example.org service=https://192.0.2.1 ask_conf pckey={PCKEY}",
     "files": {"/etc/hosts": "127.0.0.1 localhost\n192.0.2.1 cfg.example.org\n"},
     "keys": [("Edit configuration (ask_conf set)",
               ["C-u", "192.0.2.300", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "C-u",
                "http://cfg.example.org/rpc", "F12"]),
              ("Invalid ip address 192.0.2.300", ["F12"]),
              ("Edit configuration (ask_conf set)", ["C-u", "192.0.2.10", "F12"]),
              # No service runs at that address: the run fails connecting.
              ("Connection to service", ["F12"])],
     "expect": {"status": 0, "exitcode": "1",
                "screen_has": ["Clients ip address:", "Config-server (zorvconfd):",
                               "Invalid ip address 192.0.2.300",
                               "zorv config server: https://cfg.example.org:4447/rpc",
                               "client id: pc7.example.org"],
                "log_has": ["Getting values from user", "Invalid ip address 192.0.2.300",
                            "Getting values from user", "Using FQDN 'pc7.example.org'"],
                "log_order": True,
                "calls_has": ["plymouth\tdisplay-message\t--text\t3 % - Configuration is incomplete",
                              "chvt\t2"]}},

    # What changed in the dialog is applied: the interface address and mask,
    # the default route (with nodhcp the old one stays) and the resolver.
    {"name": "config_dialog_applies_changes", "network": dict(NET), "terminal": (80, 25),
     "cmdline": f"{STATIC} ask_conf pckey={PCKEY}",
     "keys": [("Edit configuration (ask_conf set)",
               ["Tab", "C-u", "255.255.0.0", "Tab", "Tab", "Tab", "C-u", "192.0.2.2", "Tab", "C-u",
                "192.0.2.1", "F12"]),
              # No service runs: the run fails connecting.
              ("Connection to service", ["F12"])],
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Method 'ifconfig' is deprecated. Use 'configureInterface' instead!",
                            "Executing: ['/usr/sbin/ifconfig', 'eth0', '192.0.2.10', 'netmask', '255.255.0.0']",
                            "Executing: ['route', 'add', 'default', 'gw', '192.0.2.2']",
                            "Using FQDN 'pc7.example.org'"],
                "log_order": True, "log_lacks": ["'route', 'del'"]}},
    {"name": "config_dialog_cancel_cancels_the_run", "network": dict(NET), "terminal": (80, 25),
     "cmdline": f"{STATIC} ask_conf", "keys": [("Edit configuration (ask_conf set)", ["Escape"])],
     "expect": {"status": 0, "exitcode": "1", "log_has": ["CanceledException: Canceled"],
                "log_lacks": ["Using FQDN"], "screen_lacks": ["An error occurred"]}},
    {"name": "ask_conf_zero_shows_no_dialog", "network": dict(NET), "cmdline": f"{STATIC} ask_conf=0 pckey={PCKEY}",
     "expect": {"status": 0, "exitcode": "1", "log_has": ["Using FQDN 'pc7.example.org'"],
                "log_lacks": ["Getting values from user"]}},

    # Requests of the service over the message bus while a setup script runs.
    {"name": "bus_requests_during_a_script", "network": dict(NET),
     "cmdline": "nodhcp script=/zorv-e2e/bus.py", "files": {"/zorv-e2e/bus.py": BUS_PY},
     "bus": [
         {"type": "jsonrpc_request", "rpc_id": "reboot-1", "method": "reboot", "params": []},
         {"type": "jsonrpc_request", "rpc_id": "halt-1", "method": "shutdown", "params": []},
         {"type": "jsonrpc_request", "rpc_id": "exec-1", "method": "execute",
          "params": ["echo exec-output-$((6*7))"]},
         {"type": "jsonrpc_request", "rpc_id": "exec-2", "method": "execute",
          "params": ["echo failing-output; exit 3"]},
         {"type": "jsonrpc_request", "rpc_id": "exec-3", "method": "execute",
          "params": ["sleep 30", False, True]},
         {"type": "jsonrpc_request", "rpc_id": "exec-4", "method": "execute", "params": []},
         {"type": "jsonrpc_request", "rpc_id": "bad-1", "method": "foo", "params": []},
         {"type": "trace_request", "trace": {"start": 17}, "payload": {"__bytes__": "010203"}},
         {"type": "terminal_open_request", "terminal_id": "term-1", "rows": 24, "cols": 80,
          "shell": "/bin/sh", "back_channel": "service:terminal", "pause": 1.5},
         {"type": "terminal_data_write", "terminal_id": "term-1",
          "data": {"__bytes__": "echo term-out-$((6*7))\n".encode().hex()}, "pause": 1.5},
         {"type": "terminal_close_request", "terminal_id": "term-1"},
     ],
     "expect": {"status": 0, "exitcode": "0",
                "files_has": {"tmp/bus-script": "rebootWanted=True shutdownWanted=True reboot-during-script=True"},
                "calls_has": ["shutdown\t-r\tnow", "shutdown\t-h\tnow"],
                "calls_count": {"shutdown\t-r\tnow": 2, "shutdown\t-h\tnow": 1},
                "log_has": ["Permanent service connection started",
                            "JSON-RPC request 'reboot' from 'service:messagebus'",
                            "exec-output-42", "JSON-RPC request 'foo' from 'service:messagebus'"],
                "bus_has": [
                    {"type": "jsonrpc_response", "rpc_id": "reboot-1", "sender": "@",
                     "channel": "service:messagebus", "error": None, "result": None},
                    {"type": "jsonrpc_response", "rpc_id": "halt-1", "error": None},
                    {"type": "jsonrpc_response", "rpc_id": "exec-1", "error": None},
                    {"type": "jsonrpc_response", "rpc_id": "exec-2",
                     "error": {"code": 0, "message": "Command 'echo failing-output; exit 3' failed (3):\nfailing-output\n",
                               "data": {"class": "RuntimeError"}}},
                    {"type": "jsonrpc_response", "rpc_id": "exec-3",
                     "error": {"message_has": "nowait or getHandle", "data": {"class": "ValueError"}}},
                    {"type": "jsonrpc_response", "rpc_id": "exec-4",
                     "error": {"data": {"class": "TypeError"}}},
                    {"type": "jsonrpc_response", "rpc_id": "bad-1",
                     "error": {"code": 0, "message": "Invalid method", "data": {"class": "ValueError"}}},
                    {"type": "trace_response", "req_trace": {"start": 17},
                     "payload": {"__bytes__": "010203"}, "sender": "@"},
                    {"type": "terminal_open_event", "terminal_id": "term-1", "channel": "service:terminal"},
                    {"type": "terminal_data_read", "terminal_id": "term-1", "data_has": "term-out-42"},
                    {"type": "terminal_close_event", "terminal_id": "term-1"},
                ]}},
]


CASES = [
    # Personalities by the name the program was started under.
    *[{"name": f"personality_{label}", "argv0": argv0, "args": ["--help"],
       "expect": {"status": 0, "stdout_has": ["usage: zorvbootdebug", "--copy-to-usb"],
                  "exitcode": None}}
      for label, argv0 in [("zorv_boot_debug", "zorv-boot-debug"), ("ZorvBootDebug", "ZorvBootDebug"),
                           ("zorvbootdebug_bin", "zorvbootdebug.bin")]],
    {"name": "personality_pelkin", "argv0": "pelkin",
     "expect": {"status": 2, "stderr_has": ["the following arguments are required: file"],
                "exitcode": None}},
    {"name": "personality_other_name_is_netboot", "argv0": "netboot-client", "args": ["--version"],
     "expect": {"status": 0, "stdout": "4.3.14.1\n"}},

    # The flow's own command line.
    {"name": "version", "args": ["--version"],
     "expect": {"status": 0, "stdout": "4.3.14.1\n", "stderr_empty": True, "exitcode": None}},
    {"name": "invalid_argument", "args": ["--x"],
     "expect": {"status": 1, "stdout": "",
                "stderr_has": ["Traceback (most recent call last):", "ValueError: Invalid argument: --x"],
                "exitcode": None}},
    # The usage on --help and -h, before any step of the run.
    *({"name": f"usage_{name}", "args": [arg],
       "expect": {"status": 0, "stdout_has": ["usage: zorvmain [--version | --test-translation TEXT | --help]",
                                              "name zorvbootdebug it collects a diagnostics report"],
                  "stderr_empty": True, "exitcode": None, "calls_lack": ["setterm"]}}
      for name, arg in (("long_help", "--help"), ("short_help", "-h"))),
    {"name": "test_translation_german", "args": ["--test-translation", "Failed!"],
     "env": {"LANGUAGE": "de"},
     "expect": {"status": 0, "stdout": "Fehlgeschlagen!\n"}},
    {"name": "test_translation_english", "args": ["--test-translation", "Failed!"],
     "env": {"LANGUAGE": "C"},
     "expect": {"status": 0, "stdout": "Failed!\n"}},
    {"name": "test_translation_without_text", "args": ["--test-translation"],
     "expect": {"status": 1, "stderr_has": ["ValueError"]}},

    # A whole start-up with the real diagnostics (lsmod, env, locale) and
    # secrets on the kernel command line; an interpreter steered by PYTHON*
    # variables would not start, and one that reads the user site directory
    # would run the usercustomize module planted there.
    {"name": "startup_diagnostics",
     "cmdline": f"quiet hn=client1 dn=example.org service=https://cfg.example.org pckey={PCKEY} "
                "otp=0ne-time-pass pwh=pwhash-value ff=new_driver_integration",
     "version": "20261217\n",
     "env": {"http_proxy": "http://proxyuser:pr0xy-passw0rd@proxy.example.org:3128",
             "PYTHONHOME": "/nonexistent", "PYTHONPATH": "/nonexistent", "PYTHONSTARTUP": "/nonexistent"},
     "files": {"/root/.local/lib/python3.11/site-packages/usercustomize.py":
               "open('/zorv-e2e/usercustomize-ran', 'w').close()\n"},
     "expect": {"status": 0, "exitcode": "0", "stdout": "", "stderr_empty": True,
                "log_has": [
                    "zorvmain version 4.3.14.1 [zorv-common=4.3.41.3, zorv-system=4.3.6.0]",
                    "Starting UI",
                    "Using one-time password: ***secret***",
                    "Kernel commandline: {'quiet': '', 'hn': 'client1'",
                    "'pckey': '***secret***', 'otp': '***secret***', 'pwh': '***secret***'",
                    "Executing: ['lsmod']",
                    "Executing: ['env']",
                    "proxyuser:***secret***@proxy.example.org",
                    "Executing: ['locale']",
                    "LC_MESSAGES=",
                    "Executing: ['timedatectl', 'status']",
                    "checking if /sys/firmware/efi exists",
                    "Executing: ['swapoff', '-a']",
                ],
                "log_order": True,
                "log_lacks": [PCKEY, "0ne-time-pass", "pwhash-value", "pr0xy-passw0rd",
                              "EFI NVRAM stats"],
                "marks_absent": ["usercustomize-ran"],
                "calls_has": ["setterm\t-msg\toff\t-blank\t0\t-powersave\toff",
                              "timedatectl\tstatus", "swapoff\t-a"]}},
    {"name": "failing_diagnostic_fails_the_run", "tool_rc": {"timedatectl": 1},
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Command '['timedatectl', 'status']' failed (1)"],
                "calls_has": ["plymouth\tdisplay-message\t--text\tERROR: Command '['timedatectl', 'status']' failed (1):"],
                "calls_lack": ["swapoff"]}},
    {"name": "log_level_from_kernel", "cmdline": "zorv_loglevel=4", "tool_rc": {"swapoff": 1},
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Reading /proc/cmdline", "Command '['swapoff', '-a']' failed (1)"],
                "log_lacks": ["zorvmain version", "Starting UI", "Executing: "]}},
    {"name": "bad_log_level_fails_the_run", "cmdline": "zorv_loglevel=loud",
     "expect": {"status": 0, "exitcode": "1", "calls_lack": ["setterm"]}},

    # The variable-store check on a size-limited store.
    {**_efi("16k", fill=True, paranoia=True), "name": "efi_paranoia_off_store_full",
     "expect": {"status": 0, "exitcode": "0",
                "log_has": ["EFI NVRAM stats: EFINVRAMStats(block_size=4096, blocks_total=4, blocks_free=0, blocks_available=0)",
                            "EFI storage paranoia is disabled",
                            "Failed to get EFI NVRAM stats: EFI NVRAM free space is critically low: "
                            "EFINVRAMStats(block_size=4096, blocks_total=4, blocks_free=0, blocks_available=0)",
                            "Available EFI vars:"],
                "log_lacks": ["available space is low"]}},
    {**_efi("64k", paranoia=True), "name": "efi_paranoia_off_store_roomy",
     "expect": {"status": 0, "exitcode": "0",
                "log_has": ["EFI storage paranoia is disabled", "Available EFI vars:",
                            f"  Boot0000-{EFI_GUID} (6)", f"  BootOrder-{EFI_GUID} (6)"],
                "log_order": True,
                "log_lacks": ["critically low", "available space is low"]}},
    {**_efi("16k", fill=True), "name": "efi_store_full",
     "expect": {"status": 0, "exitcode": "0",
                "log_has": ["EFI NVRAM available space is low: 0"],
                "log_lacks": ["paranoia", "critically low"]}},
    {**_efi("64k"), "name": "efi_store_roomy",
     "expect": {"status": 0, "exitcode": "0", "log_has": ["EFI NVRAM stats: EFINVRAMStats(block_size=4096"],
                "log_lacks": ["paranoia", "critically low", "available space is low"]}},
    {"name": "efi_without_variable_store", "efi": {"efivars": None},
     "expect": {"status": 0, "exitcode": "0",
                "log_has": ["Failed to get EFI NVRAM stats: EFI variables filesystem not found at /sys/firmware/efi/efivars",
                            "Failed to list EFI vars: "]}},

    # Signals during a run are logged and the run goes on to its end.
    {"name": "sigterm_during_run", "signals": [("timedatectl", "SIGTERM")],
     "expect": {"status": 0, "exitcode": "0",
                "log_has": ["Received signal 15", "Need to terminate", "Executing: ['swapoff', '-a']"],
                "log_order": True}},
    {"name": "sigint_and_sighup_during_run", "signals": [("timedatectl", "SIGINT"), ("swapoff", "SIGHUP")],
     "expect": {"status": 0, "exitcode": "0", "stderr_empty": True,
                "log_has": ["Received signal 2", "Need to terminate", "Executing: ['swapoff', '-a']",
                            "Received signal 1"],
                "log_order": True}},

    # The text UI on a real terminal.
    {"name": "terminal_too_small_falls_back", "terminal": (39, 30),
     "expect": {"status": 0, "exitcode": "0",
                "log_has": ["Failed to create SnackUI: Display to small (at least 24 lines by 40 columns needed)",
                            "Executing: ['swapoff', '-a']"],
                "log_order": True}},
    {"name": "terminal_shows_root_text", "terminal": (80, 25), "version": "20261217\n",
     "pauses": [("timedatectl", 1.5)],
     "expect": {"status": 0, "exitcode": "0", "screen_has": ["zorv linux bootimage 20261217"],
                "log_lacks": ["Failed to create SnackUI"]}},
    {"name": "failed_run_shows_the_error_masked", "terminal": (80, 25),
     "cmdline": f"hn=client1 pckey={PCKEY}",
     "tool_rc": {"timedatectl": 1}, "tool_out": {"timedatectl": f"key {PCKEY} refused\n"},
     "keys": [("An error occurred", ["F12"])],
     "expect": {"status": 0, "exitcode": "1",
                "screen_has": ["An error occurred", "key *** confidential *** refused"],
                "screen_lacks": [PCKEY],
                "log_has": ["key ***secret*** refused"], "log_lacks": [PCKEY],
                "calls_has": ["plymouth\thide-splash", "chvt\t2"]}},

    *NETWORK_CASES,
    *SCREEN_CASES,
]


# ---- The whole netboot run on the service path: host key, service
# connection, product, parameter files, WebDAV depot (rclone serve webdav
# with TLS in the service namespace, mounted by the program's rclone), setup
# script, product states, log upload and the final sequence.

CLIENT = "pc7.example.org"
DEPOT = "depot1.example.org"
OTP = "0neTimeP4ssw0rd"
LICENSE_KEY = "LICKEY-7731-9981"
PROPERTY_SECRET = "Pr0pertySecretValue"
CONFIG_SECRET = "C0nfigSecretToken"
ADMIN_PASSWORD = "Adm1nPassw0rd"
SERVICE_CMDLINE = "nodhcp hn=pc7 dn=example.org service=https://192.0.2.1:4447"


def _rpc(name, args=(), defaults=(), keywords=None):
    """An interface record of the stand-in service for `name(args)`; the
    last len(defaults) arguments have defaults."""
    first_default = len(args) - len(defaults)
    params = [("*" if i >= first_default else "") + a for i, a in enumerate(args)]
    if keywords:
        params.append("**" + keywords)
    return {"name": name, "params": params, "args": ["self", *args], "varargs": None,
            "keywords": keywords, "defaults": list(defaults) or None}


INTERFACE = [
    _rpc("host_getIdents", ["returnType"], ["str"], "filter"),
    _rpc("host_getObjects", ["attributes"], [[]], "filter"),
    _rpc("host_updateObjects", ["hosts"]),
    _rpc("createClient", ["clientName", "domain", "description", "notes", "ipAddress", "hardwareAddress"],
         [None, None, None, None]),
    _rpc("host_createZorvClient", ["id", "zorvHostKey", "description", "notes", "hardwareAddress"],
         [None, None, None, None]),
    _rpc("configState_getClientToDepotserver", ["depotIds", "clientIds", "masterOnly", "productIds"],
         [[], [], True, []]),
    _rpc("productOnDepot_getIdents", ["returnType"], ["unicode"], "filter"),
    _rpc("product_getObjects", ["attributes"], [[]], "filter"),
    _rpc("productOnClient_getIdents", ["returnType"], ["unicode"], "filter"),
    _rpc("productPropertyState_getValues", ["product_ids", "property_ids", "object_ids", "with_defaults"],
         [[], [], [], True]),
    _rpc("configState_getValues", ["config_ids", "object_ids", "with_defaults"], [[], [], True]),
    _rpc("licenseOnClient_getOrCreateObject", ["clientId", "productId", "licensePoolId", "windowsSoftwareId"],
         [None, None, None]),
    _rpc("user_getCredentials", ["username", "hostId"], ["pcpatch", None]),
    _rpc("productOnClient_updateObjects", ["productOnClients"]),
    _rpc("configState_updateObjects", ["configStates"]),
    _rpc("log_write", ["logType", "data", "objectId", "append"], [None, False]),
    _rpc("backend_exit"),
]

WIN10 = {"type": "NetbootProduct", "id": "win10", "productVersion": "1.0", "packageVersion": "2",
         "name": "Windows 10", "setupScript": "setup.py", "licenseRequired": True,
         "description": "line one\nclient_key=injected"}
SETUP_INSTALLED_PY = (
    "import shutil\n"
    "shutil.copy('/mnt/zorv/win10/data.txt', '/tmp/copied-from-depot')\n"
    "productOnClient.installationStatus = 'installed'\n"
    "productOnClient.actionResult = 'successful'\n"
    "print('setup script ran for', productId)\n")
SETUP_FAILING_SH = "#!/bin/sh\necho shell-script-output\nexit 3\n"


def _service(product=WIN10, properties=None, configs=None, users=None, extra=None, server="zorvconfd 4.3.20.1"):
    scenario = {
        "server": server,
        "interface": INTERFACE,
        "users": users if users is not None else {CLIENT: PCKEY},
        "rpc_results": {
            "configState_getClientToDepotserver": [{"clientId": CLIENT, "depotId": DEPOT}],
            "productOnDepot_getIdents": [{"productId": product["id"], "productVersion": product["productVersion"],
                                          "packageVersion": product["packageVersion"], "depotId": DEPOT}],
            "productOnClient_getIdents": [{"productId": product["id"], "clientId": CLIENT}],
            "productPropertyState_getValues": {CLIENT: {product["id"]: properties if properties is not None else {
                "askbeforeinst": [False], "admin_password": [PROPERTY_SECRET], "productkey": [LICENSE_KEY]}}},
            "configState_getValues": {CLIENT: configs if configs is not None else {
                "clientconfig.depot.protocol.netboot": ["webdav"], "license-management.use": [False],
                "clientconfig.db.Secret_Token": [CONFIG_SECRET],
                "netboot.linux-bootimage.cmdline.foo": ["x"]}},
            "host_getIdents": [CLIENT],
        },
        "rpc_table": {
            "host_getObjects": [
                [{"type": "ZorvDepotserver"}, [{"type": "ZorvDepotserver", "id": DEPOT,
                                               "depotWebdavUrl": "webdavs://192.0.2.1:4448",
                                               "depotRemoteUrl": "smb://192.0.2.1/zorv_depot"}]],
                [{"id": CLIENT}, [{"type": "ZorvClient", "id": CLIENT, "zorvHostKey": PCKEY}]],
            ],
            "product_getObjects": [[{}, [product]]],
        },
    }
    scenario.update(extra or {})
    return scenario


def _netboot(name, cmdline, depot=None, service=None, expect=None, **extra):
    return {"name": name, "network": dict(NET), "cmdline": f"{SERVICE_CMDLINE} {cmdline}",
            "service": service or _service(),
            "depot": depot if depot is not None else {"win10/setup.py": SETUP_INSTALLED_PY,
                                                      "win10/data.txt": "depot-data\n"},
            "depot_login": [CLIENT, PCKEY], **extra, "expect": expect}


SECRETS = [PCKEY, OTP, LICENSE_KEY, PROPERTY_SECRET, CONFIG_SECRET, ADMIN_PASSWORD]
FAILED_STATE = ["productOnClient_updateObjects", {"actionResult": "failed", "actionRequest": "none",
                                                  "actionProgress": ""}]

SERVICE_CASES = [
    _netboot("service_webdav_python_script_installed", f"pckey={PCKEY} product=win10 foo=a,b",
             expect={"status": 0, "exitcode": "0",
                     "files_has": {"tmp/copied-from-depot": "depot-data"},
                     "rpc_order": [
                         ["configState_getClientToDepotserver", {}],
                         ["productOnDepot_getIdents", {"productId": "win10"}],
                         ["product_getObjects", {"id": "win10"}],
                         ["productPropertyState_getValues", {}],
                         ["configState_getValues", {}],
                         ["host_getObjects", {"type": "ZorvDepotserver", "id": DEPOT}],
                         ["productOnClient_updateObjects", {"actionProgress": "running", "actionResult": "none",
                                                            "installationStatus": "unknown"}],
                         ["productOnClient_updateObjects", {"installationStatus": "installed",
                                                            "actionResult": "successful", "actionRequest": "none"}],
                         ["configState_updateObjects", {"configId": "netboot.linux-bootimage.cmdline.foo"}],
                         ["log_write", {}],
                     ],
                     "rpc_lacks": ["user_getCredentials", "licenseOnClient_getOrCreateObject"],
                     "uploaded_log_has": ["***secret***", "Script execution successful",
                                          "Found product property: admin_password=", "description=line one",
                                          "productkey=***secret***",
                                          "description=line one\\\\nclient_key=injected"],
                     "never_sent": SECRETS,
                     "log_has": ["Product-id is 'win10'", "Product license key: ***secret***",
                                 "depotUrl is now: webdavs://192.0.2.1:4448",
                                 "Copying action script 'win10/setup.py' from depot to '/tmp/setup.py'",
                                 "Script execution successful", "Writing log to service"],
                     "log_order": True,
                     "log_lacks": SECRETS,
                     "calls_lack": ["shutdown"]}),
]
CASES += SERVICE_CASES

# A setup script that reaches the depot through the rclone remote the run
# configured, and looks through every process's arguments for the host key
# (the mount daemon is running then).
SETUP_RCLONE_PY = (
    "import os, subprocess\n"
    "listing = subprocess.run(['rclone', 'lsf', 'zorv_depot:win10'], capture_output=True, text=True)\n"
    "names = ','.join(sorted(listing.stdout.split()))\n"
    "open('/tmp/rclone-lsf', 'w').write('rc=%d files=%s' % (listing.returncode, names))\n"
    "holding, mounts = 0, 0\n"
    "for pid in filter(str.isdigit, os.listdir('/proc')):\n"
    "    try:\n"
    "        argv = open('/proc/%s/cmdline' % pid, 'rb').read()\n"
    "    except OSError:\n"
    "        continue\n"
    "    holding += pckey.encode() in argv\n"
    "    words = argv.split(b'\\0')\n"
    "    mounts += words[0].endswith(b'rclone') and b'mount' in words\n"
    "open('/tmp/argv-check', 'w').write('key in argv: %d, mount daemons: %d' % (holding, mounts))\n"
    "productOnClient.installationStatus = 'installed'\n")

SETUP_TWICE_PY = (
    "import os\n"
    "if os.path.exists('/tmp/ran-once'):\n"
    "    raise RuntimeError('the second run fails')\n"
    "open('/tmp/ran-once', 'w').close()\n"
    "productOnClient.installationStatus = 'installed'\n")
SH_PRODUCT = dict(WIN10, setupScript="setup.sh")
UNREACHABLE_DEPOT = dict(_service()["rpc_table"], host_getObjects=[
    [{"type": "ZorvDepotserver"}, [{"type": "ZorvDepotserver", "id": DEPOT,
                                   "depotWebdavUrl": "webdavs://192.0.2.1:4450"}]],
    [{"id": CLIENT}, [{"type": "ZorvClient", "id": CLIENT, "zorvHostKey": PCKEY}]]])


def _failed(name, cmdline, uploaded=("***secret***",), **extra):
    """A run that must end as failed: state "failed" sent, log uploaded."""
    expect = extra.pop("expect", {})
    return _netboot(name, cmdline, **extra, expect={
        "status": 0, "exitcode": "1", "rpc_order": [FAILED_STATE, ["log_write", {}]],
        "uploaded_log_has": list(uploaded), "never_sent": SECRETS, "log_lacks": SECRETS, **expect})


SERVICE_CASES += [
    _netboot("service_webdav_remote_usable_by_scripts", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": SETUP_RCLONE_PY, "win10/data.txt": "depot-data\n"},
             expect={"status": 0, "exitcode": "0",
                     "files_has": {"tmp/rclone-lsf": "rc=0 files=data.txt,setup.py",
                                   "tmp/argv-check": "key in argv: 0, mount daemons: 1"},
                     "never_sent": SECRETS, "log_lacks": SECRETS}),
    _failed("service_shell_script_failing", f"pckey={PCKEY} product=win10",
            service=_service(product=SH_PRODUCT),
            depot={"win10/setup.sh": SETUP_FAILING_SH},
            expect={"rpc_order": [["productOnClient_updateObjects", {"actionProgress": "running"}],
                                  FAILED_STATE, ["log_write", {}]],
                    "rpc_lacks": ["configState_updateObjects"],
                    "log_has": ["Failed!"], "calls_has": ["plymouth\tdisplay-message\t--text\tERROR: Failed!"]}),
    _netboot("service_one_time_password", f"otp={OTP} product=win10",
             service=_service(users={CLIENT: [OTP, PCKEY]}),
             expect={"status": 0, "exitcode": "0",
                     "rpc_order": [["host_getObjects", {"type": "ZorvClient", "id": CLIENT}],
                                   ["configState_getClientToDepotserver", {}],
                                   ["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "log_has": ["Using one-time password: ***secret***", "Creating onetime backend",
                                 "Creating onetime ServiceClient instance", "Creating ServiceClient instance"],
                     "log_order": True,
                     "uploaded_log_has": ["***secret***"], "never_sent": SECRETS, "log_lacks": SECRETS}),
    _netboot("service_two_runs_in_one_boot", f"pckey={PCKEY} product=win10", runs=2,
             depot={"win10/setup.py": SETUP_TWICE_PY},
             expect={"status": 0, "exitcode": "01",
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}], FAILED_STATE, ["log_write", {}]],
                     "rpc_count": {"log_write": 2}, "never_sent": SECRETS}),
    _netboot("service_wrong_host_key_leads_to_admin_login", "pckey=0000wrongkey0000 product=win10",
             service=_service(users={CLIENT: PCKEY, "admin": ADMIN_PASSWORD}),
             terminal=(80, 25),
             keys=[("Authentication failure", ["F12"]),
                   ("Admin login", ["Tab", "admin", "Tab", ADMIN_PASSWORD, "F12"])],
             expect={"status": 0, "exitcode": "0",
                     "screen_has": ["Authentication failure", "Create client", "Admin login"],
                     "screen_lacks": [ADMIN_PASSWORD],
                     "rpc_order": [["host_getObjects", {"type": "ZorvClient", "id": CLIENT}],
                                   ["configState_getClientToDepotserver", {}],
                                   ["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "rpc_lacks": ["host_createZorvClient"],
                     "log_has": ["Connecting to service (attempt #1)", "Connecting to service (attempt #2)",
                                 "Connecting to service (attempt #3)", "Creating admin backend",
                                 "Creating admin ServiceClient instance"],
                     "log_order": True,
                     "uploaded_log_has": ["***secret***"], "never_sent": SECRETS, "log_lacks": SECRETS}),
    _netboot("service_wrong_host_key_without_screen_fails_clearly", "pckey=0000wrongkey0000 product=win10",
             expect={"status": 0, "exitcode": "1",
                     "log_has": ["Admin login: the user interface cannot ask for the values"],
                     "rpc_lacks": ["productOnClient_updateObjects"]}),
    # Faults: each ends as a failed run with the log uploaded where the
    # service can still be reached.
    _failed("fault_service_down_at_connect", f"pckey={PCKEY} product=win10",
            service=_service(extra={"responses": {"HEAD /rpc": {"status": 503, "times": 3, "body": "down",
                                                                "headers": {"Retry-After": "1"}}}}),
            uploaded=("failed: Zorv service unavailable error: 503",),
            expect={"rpc_lacks": ["configState_getClientToDepotserver"]}),
    _failed("fault_503_storm_during_the_run", f"pckey={PCKEY} product=win10",
            service=_service(extra={"rpc_fail": {
                "productPropertyState_getValues": {"status": 503, "times": 20, "headers": {"Retry-After": "1"}},
                "productOnClient_updateObjects": {"status": 503, "times": 1, "headers": {"Retry-After": "1"}},
                "log_write": {"status": 503, "times": 1, "headers": {"Retry-After": "1"}}}}),
            uploaded=("503",)),
    _failed("fault_depot_unreachable", f"pckey={PCKEY} product=win10",
            service=_service(extra={"rpc_table": UNREACHABLE_DEPOT})),
    _netboot("fault_unknown_tls_certificate", f"pckey={PCKEY} product=win10",
             network={"trust_test_ca": False},
             expect={"status": 0, "exitcode": "1",
                     "log_has": ["Connecting to service (attempt #3)", "SSL certificate problem"],
                     "rpc_lacks": ["productOnClient_updateObjects", "log_write"]}),
]
CASES += SERVICE_CASES[1:]

BUS_WAIT_PY = (
    "import os, time\n"
    "open('/zorv-e2e/bus-ready', 'w').close()\n"
    "for _ in range(400):\n"
    "    if os.path.exists('/zorv-e2e/bus-done'):\n"
    "        break\n"
    "    time.sleep(0.1)\n"
    "productOnClient.installationStatus = 'installed'\n")
ASK_PROPERTIES = {"askbeforeinst": [True]}

SERVICE_CASES_MORE = [
    # The product asks before the start; the splash is active, so plymouth
    # asks, and the answer "no" cancels the run.
    _netboot("service_askbeforeinst_declined_at_the_splash", f"pckey={PCKEY} product=win10",
             service=_service(properties=ASK_PROPERTIES), tool_out={"plymouth": "no\n"},
             expect={"status": 0, "exitcode": "1",
                     "rpc_order": [["productOnClient_updateObjects", {"actionProgress": "waiting for start"}],
                                   ["productOnClient_updateObjects", {"actionProgress": "canceled by user",
                                                                      "actionResult": "failed",
                                                                      "actionRequest": "none"}],
                                   ["log_write", {}]],
                     "calls_has": ["plymouth\task-question\t--prompt\tDo you want to start the installation? (yes/no)"],
                     "log_has": ["Plymouth ask-question result: no", "CanceledException: Canceled"],
                     "files_lack": ["tmp/copied-from-depot"], "never_sent": SECRETS}),
    # With host_id on the kernel command line no config state is written back.
    _netboot("service_host_id_writes_no_config_states", f"pckey={PCKEY} product=win10 foo=a,b host_id=1",
             expect={"status": 0, "exitcode": "0",
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "rpc_lacks": ["configState_updateObjects"]}),
    # A reboot asked for over the message bus during the setup script: at
    # once, and at the end of the run after the network cards were reset.
    _netboot("service_bus_reboot_during_the_script", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": BUS_WAIT_PY},
             bus=[{"type": "jsonrpc_request", "rpc_id": "reboot-1", "method": "reboot", "params": []}],
             expect={"status": 0, "exitcode": "0",
                     "bus_has": [{"type": "jsonrpc_response", "rpc_id": "reboot-1", "error": None}],
                     "calls_has": ["shutdown\t-r\tnow", "mii-tool\t-R\teth0", "modprobe\t-r\tveth"],
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "log_has": ["Connecting to message bus (attempt #1)",
                                 "JSON-RPC request 'reboot' from 'service:messagebus'"]}),
]
SERVICE_CASES_MORE.append(
    # The service drops the bus in the middle of the script: the run goes on
    # and ends as the script left it, with its state and log at the service.
    _netboot("fault_bus_dropped_mid_script", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": BUS_WAIT_PY}, bus=[{"close": 1011, "pause": 1.0}],
             expect={"status": 0, "exitcode": "0",
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "uploaded_log_has": ["***secret***"], "never_sent": SECRETS,
                     "calls_lack": ["shutdown"]}))
CASES += SERVICE_CASES_MORE


# ---- More of the service path: the product choice, the administrator login
# that creates the client, a CIFS depot, the config-state write-back, the
# script's message subject and the do-nothing UI on a small terminal.

DEBIAN = {"type": "NetbootProduct", "id": "debian11", "productVersion": "11", "packageVersion": "1",
          "name": "Debian 11", "setupScript": "setup.py", "licenseRequired": False}
# Its depot entry has another package version: never offered.
UBUNTU = {"type": "NetbootProduct", "id": "ubuntu", "productVersion": "22.04", "packageVersion": "3",
          "name": "Ubuntu", "setupScript": "setup.py", "licenseRequired": False}


def _choice_service(properties=None):
    """Three netboot products on the depot; only win10 and debian11 have a
    product record of the same versions. The client has pending actions on
    ubuntu (not installable) and win10."""
    scenario = _service(properties=properties)
    scenario["rpc_results"]["productOnDepot_getIdents"] = [
        {"productId": p["id"], "productVersion": p["productVersion"],
         "packageVersion": "1" if p is UBUNTU else p["packageVersion"], "depotId": DEPOT}
        for p in (WIN10, DEBIAN, UBUNTU)]
    scenario["rpc_results"]["productOnClient_getIdents"] = [
        {"productId": "ubuntu", "clientId": CLIENT}, {"productId": "win10", "clientId": CLIENT}]
    scenario["rpc_table"]["product_getObjects"] = [[{}, [WIN10, DEBIAN, UBUNTU]]]
    return scenario


SHARE_PASSWORD = "Sh4reP4ssw0rd!"
# The share password as the service keeps it: Blowfish-CBC under the host
# key, IV "KWTZ5087", zero padding (made with `openssl enc -bf-cbc -nopad`).
SHARE_PASSWORD_CRYPT = "645ae05ab03015c7cb3c38fa694d7b01"
# This kernel has no CIFS client: `mount -t cifs` keeps what it was given
# (the credentials file's mode and text) and bind-mounts a local share.
CIFS_MOUNT = r"""
prev=""; for a in "$@"; do [ "$prev" = "-o" ] && opts="$a"; prev="$a"; last="$a"; done
cred=$(printf '%s' "$opts" | tr ',' '\n' | sed -n 's/^credentials=//p')
{ stat -c '%a' "$cred"; cat "$cred"; } > /zorv-e2e/cifs-credentials
exec /usr/bin/mount --bind /srv/cifs-share "$last"
"""
CIFS_UMOUNT = 'exec /usr/bin/umount "$@"\n'


def _missing_client_service():
    scenario = _service(users={CLIENT: PCKEY, "admin": ADMIN_PASSWORD})
    scenario["rpc_results"]["host_getIdents"] = ["other.example.org"]
    return scenario


def _cifs_service():
    scenario = _service(configs={"clientconfig.depot.protocol": ["cifs"], "license-management.use": [False]})
    scenario["rpc_table"]["host_getObjects"][0][1][0]["depotRemoteUrl"] = "cifs://depot1.example.org/zorv_depot/sub"
    scenario["rpc_results"]["user_getCredentials"] = {"password": SHARE_PASSWORD_CRYPT}
    return scenario


SCRIPT_MESSAGES_PY = (
    "import time\n"
    "scriptMessageSubject.setMessage('Partitioning disk 1 of 2')\n"
    "scriptMessageSubject.setMessage('Restoring image 2 of 2')\n"
    "open('/tmp/script-subject', 'w').write(scriptMessageSubject.getId() + ' ' + scriptMessageSubject.getTitle()\n"
    "                                       + ' ' + type(scriptMessageObserver).__name__)\n"
    "time.sleep(1.5)\n"
    "productOnClient.installationStatus = 'installed'\n")

SERVICE_CASES_CHOICE = [
    # No product on the kernel command line: the choice list offers what the
    # depot can install, preselects the first pending action among them, and
    # the product asks before the start in the text UI, where Escape cancels.
    _netboot("service_product_choice_and_start_declined_in_the_text_ui", f"pckey={PCKEY}",
             service=_choice_service(properties=ASK_PROPERTIES), terminal=(80, 25),
             keys=[("Please select netboot-product to install", ["F12"]),
                   ("Start installation of 'Windows 10'?", ["Escape"])],
             expect={"status": 0, "exitcode": "1",
                     "screen_has": ["debian11", "win10", "Start installation of 'Windows 10'?"],
                     "screen_lacks": ["ubuntu", "An error occurred"],
                     "rpc_order": [["productOnDepot_getIdents", {"productType": "NetbootProduct"}],
                                   ["product_getObjects", {"type": "NetbootProduct"}],
                                   ["productOnClient_getIdents", {"clientId": CLIENT}],
                                   ["productOnClient_updateObjects", {"productId": "win10",
                                                                      "actionProgress": "waiting for start"}],
                                   ["productOnClient_updateObjects", {"productId": "win10",
                                                                      "actionProgress": "canceled by user",
                                                                      "actionResult": "failed"}],
                                   ["log_write", {}]],
                     "log_has": ["Fetching product actions...", "Product-id is 'win10'",
                                 "CanceledException: Canceled"],
                     "log_order": True,
                     "calls_lack": ["shutdown"], "files_lack": ["tmp/copied-from-depot"],
                     "never_sent": SECRETS}),
    # With ask_conf=1 the list is shown although the kernel names a product,
    # with that one selected; the user takes another.
    _netboot("service_ask_conf_shows_the_product_choice", f"pckey={PCKEY} product=win10 ask_conf=1",
             service=_choice_service(), terminal=(80, 25),
             depot={"debian11/setup.py": SETUP_INSTALLED_PY.replace("win10", "debian11"),
                    "debian11/data.txt": "debian-data\n"},
             keys=[("Edit configuration (ask_conf set)", ["F12"]),
                   ("Please select netboot-product to install", ["Up", "F12"]),
                   ("Start installation of 'Debian 11'?", ["F12"])],
             expect={"status": 0, "exitcode": "0",
                     "screen_has": ["Edit configuration (ask_conf set)", "debian11", "win10",
                                    "Start installation of 'Debian 11'?"],
                     "screen_lacks": ["ubuntu"],
                     "files_has": {"tmp/copied-from-depot": "debian-data"},
                     "rpc_order": [["productOnClient_updateObjects", {"productId": "debian11",
                                                                      "actionProgress": "running"}],
                                   ["productOnClient_updateObjects", {"productId": "debian11",
                                                                      "installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "rpc_lacks": ["productOnClient_getIdents"],
                     "rpc_count": {"productOnDepot_getIdents": 1},
                     "log_has": ["Product-id is 'debian11'"], "never_sent": SECRETS}),
    # No host key and no one-time password: the administrator account is
    # chosen, the client does not exist yet and is created.
    _netboot("service_admin_login_creates_the_missing_client", "product=win10",
             service=_missing_client_service(), terminal=(80, 25),
             keys=[("Host key not available", ["F12"]),
                   ("Admin login", ["Tab", "admin", "Tab", ADMIN_PASSWORD, "F12"])],
             expect={"status": 0, "exitcode": "0",
                     "screen_has": ["How to get host key?", "Admin account", "Onetime password"],
                     "screen_lacks": [ADMIN_PASSWORD, PCKEY],
                     "rpc_order": [["host_getIdents", {"#0": "str", "type": "ZorvClient"}],
                                   ["createClient", {"#0": "pc7", "#1": "example.org",
                                                     "#3": "Automatically created by linux bootimage"}],
                                   ["host_getObjects", {"type": "ZorvClient", "id": CLIENT}],
                                   ["configState_getClientToDepotserver", {}],
                                   ["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]],
                     "rpc_lacks": ["host_createZorvClient"],
                     "log_has": ["Creating admin backend", "Creating admin ServiceClient instance",
                                 "Client 'pc7.example.org' does not exist, creating...",
                                 "Creating ServiceClient instance"],
                     "log_order": True,
                     "uploaded_log_has": ["***secret***"], "never_sent": SECRETS, "log_lacks": SECRETS}),
    # A CIFS depot: the system layer mounts the share (user and domain from
    # the depot's host name, the decrypted password in a 0600 credentials
    # file, never in an argument) and unmounts it at the end.
    {**_netboot("service_cifs_depot_through_the_system_layer", f"pckey={PCKEY} product=win10",
                service=_cifs_service(),
                files={"/srv/cifs-share/sub/win10/setup.py":
                       SETUP_INSTALLED_PY.replace("/mnt/zorv/win10", "/mnt/zorv/sub/win10"),
                       "/srv/cifs-share/sub/win10/data.txt": "depot-data\n"},
                tool_scripts={"mount": CIFS_MOUNT, "umount": CIFS_UMOUNT},
                expect={"status": 0, "exitcode": "0",
                        "files_has": {"tmp/copied-from-depot": "depot-data",
                                      "e2e/cifs-credentials": f"600\nusername=kovrant\npassword={SHARE_PASSWORD}\n"},
                        "calls_has": ["mount\t-t\tcifs\t-o\tiocharset=utf8,vers=3,noserverino,domain=depot1,credentials=",
                                      "umount\t/mnt/zorv"],
                        "calls_never_hold": [SHARE_PASSWORD, PCKEY],
                        "rpc_order": [["user_getCredentials", {"#0": "kovrant", "#1": CLIENT}],
                                      ["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                      ["log_write", {}]],
                        "log_has": ["clientconfig.depot.protocol.netboot is not available, falling back to "
                                    "clientconfig.depot.protocol",
                                    "depotUrl is now: cifs://depot1.example.org/zorv_depot/sub",
                                    "Fetching kovrant password...", "Decrypting password...",
                                    "Depot mounted with CIFS options: ",
                                    "Copying action script 'win10/setup.py' from depot to '/tmp/setup.py'"],
                        "log_order": True,
                        "uploaded_log_has": ["***secret***", "depoturl=cifs://depot1.example.org/zorv_depot/sub"],
                        "never_sent": SECRETS + [SHARE_PASSWORD], "log_lacks": SECRETS + [SHARE_PASSWORD]}),
     "depot": None},
    # Kernel parameters go back as config states only where the config
    # exists, is not excluded and differs; a bare key of a flag config is
    # written as true.
    _netboot("service_config_state_write_back",
             f"pckey={PCKEY} product=win10 same=a,b changed=c,d flagkey quiet unknown=1",
             service=_service(configs={
                 "clientconfig.depot.protocol.netboot": ["webdav"], "license-management.use": [False],
                 "netboot.linux-bootimage.cmdline.same": ["a", "b"],
                 "netboot.linux-bootimage.cmdline.changed": ["x"],
                 "netboot.linux-bootimage.cmdline.flagkey": [False],
                 "netboot.linux-bootimage.cmdline.quiet": ["y"]}),
             expect={"status": 0, "exitcode": "0",
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["configState_updateObjects", {"configId": "netboot.linux-bootimage.cmdline.changed",
                                                                  "objectId": CLIENT, "values": ["c", "d"]}],
                                   ["log_write", {}]],
                     "rpc_count": {"configState_updateObjects": 1},
                     # The two states go in the one call; the others never.
                     "never_sent": ["cmdline.same\"", "cmdline.quiet\"", "cmdline.unknown"],
                     "log_has": ["Updating config states from cmdline",
                                 "Updating config state netboot.linux-bootimage.cmdline.changed: ['x'] -> ['c', 'd']",
                                 "Updating config state netboot.linux-bootimage.cmdline.flagkey: [False] -> [True]",
                                 "Skipping cmdline param 'quiet'", "Skipping unhandled param 'unknown'"],
                     "log_order": True,
                     "log_lacks": ["Updating config state netboot.linux-bootimage.cmdline.same"]}),
    # Messages a setup script sets on its subject show in the message box.
    _netboot("service_script_messages_show_in_the_message_box", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": SCRIPT_MESSAGES_PY}, terminal=(80, 25),
             expect={"status": 0, "exitcode": "0",
                     "screen_has": ["Partitioning disk 1 of 2", "Restoring image 2 of 2"],
                     "files_has": {"tmp/script-subject": "script Windows 10 ScriptMessageObserver"},
                     "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                                   ["log_write", {}]]}),
    # Too small a terminal for the text UI: the do-nothing UI cannot ask for
    # the missing service address, and the run fails instead of asking for
    # ever.
    {"name": "terminal_too_small_incomplete_configuration_fails", "network": dict(NET),
     "terminal": (39, 30), "cmdline": "nodhcp hn=pc7 dn=example.org",
     "expect": {"status": 0, "exitcode": "1",
                "log_has": ["Failed to create SnackUI: Display to small (at least 24 lines by 40 columns needed)",
                            "Getting values from user", "Configuration incomplete"],
                "log_order": True}},
]
CASES += SERVICE_CASES_CHOICE

SERVICE_CASES_ENDINGS = [
    # A Python setup script that raises the cancel error cancels the run.
    _netboot("service_python_script_cancels", f"pckey={PCKEY} product=win10",
             depot={"win10/setup.py": "import zorv\nraise zorv.CanceledException('stopped by the script')\n"},
             expect={"status": 0, "exitcode": "1",
                     "rpc_order": [["productOnClient_updateObjects", {"actionProgress": "running"}],
                                   ["productOnClient_updateObjects", {"actionProgress": "canceled by user",
                                                                      "actionResult": "failed",
                                                                      "actionRequest": "none"}],
                                   ["log_write", {}]],
                     "rpc_lacks": ["configState_updateObjects"],
                     "log_has": ["stopped by the script"],
                     "calls_lack": ["shutdown"], "never_sent": SECRETS}),
    # A setup script that is neither shell nor Python fails the run before
    # any "running" state.
    _netboot("service_unknown_script_type_fails", f"pckey={PCKEY} product=win10",
             service=_service(product=dict(WIN10, setupScript="setup.bat")),
             depot={"win10/setup.bat": "@echo off\n"},
             expect={"status": 0, "exitcode": "1",
                     "rpc_order": [FAILED_STATE, ["log_write", {}]],
                     "rpc_count": {"productOnClient_updateObjects": 1},
                     "log_has": ["Unknown script type!"],
                     "calls_has": ["plymouth\tdisplay-message\t--text\tERROR: Unknown script type!"],
                     "never_sent": SECRETS}),
]
CASES += SERVICE_CASES_ENDINGS


# ---- A service that answers with shapes the flow does not expect: each run
# fails with a message naming the method, sends the failed state, uploads its
# log and writes the exit code (never a crash, never a silent default).

def _answering(method, answer, **service):
    """The stand-in service, with `method` answering `answer`."""
    scenario = _service(**service)
    if method in scenario["rpc_table"]:
        scenario["rpc_table"] = dict(scenario["rpc_table"], **{method: [[{}, answer]]})
    else:
        scenario["rpc_results"] = dict(scenario["rpc_results"], **{method: answer})
    return scenario


_UNTYPED_WIN10 = {k: v for k, v in WIN10.items() if k != "type"}  # stays a plain record
_DEPOT_RECORD = {"id": DEPOT, "depotWebdavUrl": 4448}
ANSWER_SHAPE_FAULTS = [
    # (case name, method, answer, what the message says after the method)
    ("depot_entry_without_versions", "productOnDepot_getIdents", [{"productId": "win10"}],
     "'productVersion' missing"),
    ("depot_entry_not_a_record", "productOnDepot_getIdents", [1], "a record is int, expected a dict"),
    ("depot_entries_not_a_list", "productOnDepot_getIdents", {"productId": "win10"},
     "the answer is dict, expected a list"),
    ("product_setup_script_a_list", "product_getObjects", [dict(_UNTYPED_WIN10, setupScript=["setup.py"])],
     "'setupScript' is list, expected str"),
    ("product_license_flag_a_text", "product_getObjects", [dict(_UNTYPED_WIN10, licenseRequired="no")],
     "'licenseRequired' is str, expected bool"),
    ("depot_assignment_of_another_kind", "configState_getClientToDepotserver",
     [{"clientId": CLIENT, "depotId": [DEPOT]}], "'depotId' is list, expected str"),
    ("properties_a_list", "productPropertyState_getValues", [["askbeforeinst", [False]]],
     "the answer is list, expected a dict"),
    ("properties_of_the_client_a_text", "productPropertyState_getValues", {CLIENT: "askbeforeinst"},
     "the entry of the client is str, expected a dict"),
    ("properties_of_the_product_a_list", "productPropertyState_getValues", {CLIENT: {"win10": [1, 2]}},
     "the entry of the product is list, expected a dict"),
    ("configs_of_the_client_a_list", "configState_getValues", {CLIENT: ["webdav"]},
     "the entry of the client is list, expected a dict"),
    ("depot_url_a_number", "host_getObjects", [_DEPOT_RECORD], "'depotWebdavUrl' is int, expected str"),
]
SERVICE_CASES_SHAPES = [
    _failed(f"fault_answer_{name}", f"pckey={PCKEY} product=win10", service=_answering(method, answer),
            uploaded=(f"Invalid answer of {method}: ",),
            expect={"log_has": [f"Invalid answer of {method}: {message}"]})
    for name, method, answer, message in ANSWER_SHAPE_FAULTS]
# The depot record is looked up by type: its table keeps the client's record.
SERVICE_CASES_SHAPES[-1]["service"]["rpc_table"]["host_getObjects"] = [
    [{"type": "ZorvDepotserver"}, [_DEPOT_RECORD]], _service()["rpc_table"]["host_getObjects"][1]]
CASES += SERVICE_CASES_SHAPES

# Secret-named values of any shape (a bare text, a map, a number) are masked
# in the log, in the parameter files shown there and in the upload.
OTHER_SECRET = "0therS3cretInAMap"
NUMBER_SECRET = "918273645"
SECRET_SHAPES = SECRETS + [OTHER_SECRET, NUMBER_SECRET]
CASES.append(_netboot(
    "service_secret_values_of_any_shape_are_masked", f"pckey={PCKEY} product=win10",
    service=_service(
        properties={"askbeforeinst": [False], "admin_password": PROPERTY_SECRET,
                    "Root_Passphrase": {"old": OTHER_SECRET}, "productkey": [LICENSE_KEY]},
        configs={"clientconfig.depot.protocol.netboot": ["webdav"], "license-management.use": [False],
                 "clientconfig.db.Secret_Token": {"tok": [CONFIG_SECRET]},
                 "clientconfig.wlan.PASSWORD": int(NUMBER_SECRET)}),
    expect={"status": 0, "exitcode": "0",
            "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                          ["log_write", {}]],
            "log_has": ["Found product property: admin_password='***secret***'",
                        "Found config state: clientconfig.wlan.PASSWORD=***secret***",
                        "admin_password=***secret***"],
            "uploaded_log_has": ["Found product property: admin_password=", "***secret***"],
            "never_sent": SECRET_SHAPES, "log_lacks": SECRET_SHAPES}))

# A plain-http WebDAV depot keeps working, with one error-level warning in
# the log and in the message window that the host key travels unencrypted.
PLAIN_DEPOT_URL = "webdav://192.0.2.1:4451"
PLAIN_WARNING = (f"The host key travels unencrypted to the depot {PLAIN_DEPOT_URL} over plain http: "
                 "use a webdavs:// URL")
_plain_service = _service()
_plain_service["rpc_table"]["host_getObjects"][0][1][0]["depotWebdavUrl"] = PLAIN_DEPOT_URL
CASES.append(_netboot(
    "service_plain_http_webdav_depot_warns_once", f"pckey={PCKEY} product=win10",
    service=_plain_service, depot_http=True, terminal=(100, 30),
    expect={"status": 0, "exitcode": "0",
            "files_has": {"tmp/copied-from-depot": "depot-data"},
            "log_count": {PLAIN_WARNING: 1},
            "screen_has": ["The host key travels unencrypted"],
            "uploaded_log_has": [PLAIN_WARNING],
            "rpc_order": [["productOnClient_updateObjects", {"installationStatus": "installed"}],
                          ["log_write", {}]],
            "never_sent": SECRETS, "log_lacks": SECRETS}))
