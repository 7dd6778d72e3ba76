"""The end-to-end cases: one entry per scenario, read by runner.py.

A case says how the program is started and what the machine looks like, and
what must be seen afterwards. Fields (all optional but `name`):

  name        CTest name is "e2e_<name>"
  argv0       name the program is started under (a link to zorvmain)
  args        its arguments
  cmdline     the fake kernel command line
  env         extra environment variables
  version     content of "/version"
  files       {path: text} written into the root before the run
  efi         None: no "/sys/firmware/efi"; a dict: "/sys/firmware/efi" exists,
              with "efivars": None (no variable store) or a dict
              {"size": tmpfs size, "files": {name: bytes}, "fill": True to fill
              the rest of the store}
  tool_rc     {tool: exit status} for the stand-in tools
  tool_out    {tool: text} printed by the stand-in tools
  signals     [(tool, signal name)]: when the stand-in tool is running, the
              signal is sent to the program; the tool goes on afterwards
  terminal    (columns, lines): run inside tmux with a terminal of that size
  keys        [(text, [tmux key names])]: once a screen shows the text, the
              keys are typed (in list order)
  expect      what must hold afterwards:
    status      process exit status
    stdout      exact standard output;  stdout_has: substrings
    stderr_has  substrings of standard error; stderr_empty: True
    log_has     substrings of /tmp/log (in this order); log_lacks: substrings
    log_order   True: log_has must appear in the given order
    calls_has   stand-in calls ("tool<TAB>arg...") that must be there
    calls_lack  tools that must not have been called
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


CASES = [
    # Personalities by the name the program was started under.
    *[{"name": f"personality_{label}", "argv0": argv0,
       "expect": {"status": 1, "stderr_has": ["zorvbootdebug: the diagnostics collector is not built yet"],
                  "exitcode": None}}
      for label, argv0 in [("zorv_boot_debug", "zorv-boot-debug"), ("ZorvBootDebug", "ZorvBootDebug"),
                           ("zorvbootdebug_bin", "zorvbootdebug.bin")]],
    {"name": "personality_pelkin", "argv0": "pelkin",
     "expect": {"status": 1, "stderr_has": ["pelkin: the file patcher is not built yet"],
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
]
